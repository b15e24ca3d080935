#pragma once

// A throw-away authority and a server certificate from it, for brokers and
// servers under test that speak TLS.

#include <QFile>
#include <QProcess>
#include <QStringList>

namespace cantrel::test {

// Standard output goes to the null device while errors go to the test's own stderr, so openssl's
// complaints still show but its normal output never piles up unread.
inline bool runTool(const QString& program, const QStringList& args, const QString& dir) {
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, args);
    // A timeout, a crash or a non-zero exit code each give false; waitForFinished also returns
    // false when the program could not be started at all.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// A throw-away authority and a server certificate from it for 127.0.0.1 only.
inline bool makeCertificates(const QString& dir) {
    const QString openssl = QStringLiteral("openssl");
    QFile ext(dir + QStringLiteral("/server.ext"));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    // Key options shared by both requests: a new P-256 EC key, written unencrypted (-nodes) so a
    // broker or server can load it without a passphrase.
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // The order matters: first the self-signed authority, then the server's key and signing
    // request, then that request signed by the authority with the extension file; both
    // certificates last two days.
    return runTool(openssl,
               QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                   QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                               QStringLiteral("-out"), QStringLiteral("ca.crt"),
                               QStringLiteral("-days"), QStringLiteral("2"),
                               QStringLiteral("-subj"), QStringLiteral("/CN=cantrel test ca")},
               dir) &&
           runTool(openssl,
               QStringList{QStringLiteral("req")} + ec +
                   QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                               QStringLiteral("-out"), QStringLiteral("server.csr"),
                               QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
               dir) &&
           runTool(openssl,
               {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                QStringLiteral("-out"), QStringLiteral("server.crt"), QStringLiteral("-days"),
                QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")},
               dir);
}

} // namespace cantrel::test
