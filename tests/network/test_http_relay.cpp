// The HTTP relay against a small HTTP server of its own (http_relay_server.py),
// called as the relay worker calls it: from one plain std::thread, the relay
// made on another.

#include "device/network/NetworkRelay.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace cantrel;

namespace {

// QFINDTESTDATA looks for the script beside the test's source and binary; an empty string means it
// was not found, which initTestCase checks before any test runs.
QString serverScript() {
    return QFINDTESTDATA("http_relay_server.py");
}

// One server process on 127.0.0.1, its request log and its connections.
class RelayServer {
  public:
    // Starts the script on port 0 and reads the port it actually bound from its first output line;
    // if anything fails, port_ stays 0, which tests catch with port() > 0. The static counter
    // gives each server in the process its own name stem (server1, server2 ...), so servers
    // sharing the folder never share log, connection or control files.
    RelayServer(const QString& dir, const QStringList& args) : dir_(dir) {
        static int count = 0;
        const QString name = QStringLiteral("server%1").arg(++count);
        log_ = dir + u'/' + name + QStringLiteral(".log");
        connections_ = dir + u'/' + name + QStringLiteral(".connections");
        control_ = dir + u'/' + name + QStringLiteral(".mode");
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("python3"),
                       QStringList{serverScript(), QStringLiteral("--port"), QStringLiteral("0"),
                                   QStringLiteral("--log"), log_, QStringLiteral("--connections"),
                                   connections_, QStringLiteral("--control"), control_} +
                           args);
        // Blocks until a whole line is buffered; waitForReadyRead returning false (ten seconds
        // with nothing, or the process gone) ends the loop with whatever is there, possibly
        // nothing.
        while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {
        }
        const QByteArray line = process_.readLine().trimmed();
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)$"))
                .match(QString::fromUtf8(line));
        if (m.hasMatch())
            port_ = m.captured(1).toInt();
    }
    // Killed outright and reaped, so each test row ends with its server gone; its log files stay
    // in the folder.
    ~RelayServer() {
        process_.kill();
        process_.waitForFinished(5000);
    }

    int port() const { return port_; }
    QByteArray url(const QString& scheme, const QString& host, const QString& path) const {
        return QStringLiteral("%1://%2:%3%4").arg(scheme, host).arg(port_).arg(path).toUtf8();
    }
    QByteArray url(const QString& path) const {
        return url(QStringLiteral("http"), QStringLiteral("127.0.0.1"), path);
    }
    // How the server answers from now on (called on the worker thread).
    void setMode(const QByteArray& mode) const {
        // The control file is rewritten whole, so the server only ever sees the latest mode; if
        // the open fails, the mode silently stays as it was.
        QFile file(control_);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(mode);
    }
    // The requests as "METHOD PATH body=... [type=...]", without time and client.
    QStringList requests() const { return lines(log_, true); }
    // The clients' ports, in the order the requests came.
    QStringList requestClients() const {
        // The last space-separated field of each raw log line is taken as the client, in the same
        // form as the connection file's lines, which openReadiesTheConnection compares directly.
        QStringList clients;
        for (const QString& line : lines(log_, false))
            clients << line.section(u' ', -1);
        return clients;
    }
    QStringList connections() const { return lines(connections_, false); }

  private:
    // Reads the whole file as UTF-8 lines and skips empty ones, such as the one after the final
    // newline. A missing file gives an empty list, so a server that logged nothing compares equal
    // to {}. When stripped is set, the leading time field and everything from the last " client="
    // on are removed.
    static QStringList lines(const QString& path, bool stripped) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList out;
        for (const QByteArray& raw : file.readAll().split('\n')) {
            if (raw.isEmpty())
                continue;
            QString line = QString::fromUtf8(raw);
            if (stripped) {
                line = line.section(u' ', 1); // the time
                // lastIndexOf gives -1 when " client=" is absent, and left(-1) returns the whole
                // string, so such a line is kept unshortened.
                line = line.left(line.lastIndexOf(QStringLiteral(" client=")));
            }
            out << line;
        }
        return out;
    }

    QString dir_, log_, connections_, control_;
    QProcess process_;
    int port_ = 0;
};

// Fills in only what these tests need: output 9, the HTTP kind, the pulse URL with its host and
// port parsed from it, and the time limit.
RelayTarget httpTarget(const QByteArray& pulseUrl, int timeoutMs = 5000) {
    RelayTarget target;
    target.output = 9;
    target.kind = RelayKind::Http;
    target.pulse = pulseUrl;
    const QUrl url(QString::fromUtf8(pulseUrl));
    target.host = url.host();
    target.port = url.port(80);
    target.timeoutMs = timeoutMs;
    return target;
}

// Runs the calls on one thread of their own, as the relay worker does, the
// relay having been made here.
QStringList onWorker(NetworkRelay& relay, const std::function<QStringList(NetworkRelay&)>& calls) {
    QStringList answers;
    // The lambda captures by reference, and join() lets the worker finish before answers is read,
    // so no lock is needed; the relay itself was made on the test's thread.
    std::thread worker([&] { answers = calls(relay); });
    worker.join();
    return answers;
}

QString pulse(NetworkRelay& relay, const RelayTarget& target) {
    return relay.switchOutput(target, RelaySwitch::Pulse);
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Waits on the worker thread until the server has taken n connections.
void awaitConnections(const RelayServer& server, int n) {
    // Polls at most 500 times, 10 ms apart, so about five seconds, then returns even if fewer than
    // n connections were seen; the caller's comparisons then fail instead of the test hanging.
    for (int i = 0; i < 500 && server.connections().size() < n; ++i)
        sleepMs(10);
}

// The probe closes when it leaves scope, so the port ends up with nobody listening on it, and
// serverDown counts on connects to it being refused. The result is 0 if listen failed.
int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A timeout or a non-zero exit logs the command with its merged output and stderr, then gives
// false, which the caller's QVERIFY turns into a failure.
bool runOpenssl(const QStringList& args, const QString& dir) {
    QProcess openssl;
    openssl.setWorkingDirectory(dir);
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), args);
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        qWarning("openssl %s: %s", qPrintable(args.join(u' ')), openssl.readAll().constData());
        return false;
    }
    return true;
}

} // namespace

// Each test starts its own RelayServer in the shared temporary folder, makes the relay on the
// test's thread and drives it through onWorker. It then compares the relay's answers (an empty
// string means success) with the requests the server logged.
class TestHttpRelay : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void switching_data();
    void switching();
    void onThenOffOverOneConnection();
    void droppedRequestIsNotSentAgain_data();
    void droppedRequestIsNotSentAgain();
    void closedKeptAliveConnectionIsOpenedAgain();
    void timeLimit_data();
    void timeLimit();
    void auth_data();
    void auth();
    void tls_data();
    void tls();
    void openReadiesTheConnection_data();
    void openReadiesTheConnection();
    void check_data();
    void check();
    void serverDown();

  private:
    QTemporaryDir dir_;
};

// Runs once before every test; the certificates made here are found through dir_ by tls and
// openReadiesTheConnection.
void TestHttpRelay::initTestCase() {
    QVERIFY(dir_.isValid());
    QVERIFY(!serverScript().isEmpty());
    // A throw-away authority, and two relays' certificates it signs: one for
    // 127.0.0.1, one for another name.
    const QString d = dir_.path();
    // The authority's key and self-signed certificate, valid two days; -nodes leaves the keys
    // unencrypted so the server script can load them without a passphrase.
    QVERIFY(runOpenssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
                        "-out", "ca.pem", "-days", "2", "-subj", "/CN=Cantrel test authority"},
                       d));
    for (const QString& name : {QStringLiteral("relay"), QStringLiteral("other")}) {
        const QString san = name == QLatin1String("relay")
                                ? QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")
                                : QStringLiteral("subjectAltName=DNS:relay.invalid");
        QFile ext(d + u'/' + name + QStringLiteral(".ext"));
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write(san.toUtf8() + '\n');
        ext.close();
        // A key and signing request for each name, then the request is signed by the authority
        // with that name's extension file; -CAcreateserial makes the serial file on the first
        // signing and reuses it on the second.
        QVERIFY(runOpenssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key",
                            "-out", name + ".csr", "-subj", "/CN=" + name},
                           d));
        QVERIFY(runOpenssl({"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey",
                            "ca.key", "-CAcreateserial", "-out", name + ".pem", "-days", "2",
                            "-extfile", name + ".ext"},
                           d));
    }
}

// The pattern "." matches any non-empty message, so a warning logged during any test row makes
// that row fail.
void TestHttpRelay::init() {
    // Above all the relay made on one thread and used and dropped on others.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
}

// Each row sets how the server answers, the relay's method and body, and the expected answer
// (empty for success) and logged request. The pulse URL's query string is sent unchanged whatever
// the body is.
void TestHttpRelay::switching_data() {
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("body"); // none when null
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("request");

    QTest::newRow("pulse") << QByteArray("ok") << QByteArray("GET") << QByteArray() << QString()
                           << "GET /relay/0?turn=on&timer=1 body=";
    QTest::newRow("post json")
        << QByteArray("ok") << QByteArray("POST") << QByteArray(R"({"on":true})") << QString()
        << R"(POST /relay/0?turn=on&timer=1 body={"on":true} type=application/json)";
    QTest::newRow("put form") << QByteArray("ok") << QByteArray("PUT")
                              << QByteArray("turn=on&timer=5") << QString()
                              << "PUT /relay/0?turn=on&timer=1 body=turn=on&timer=5 "
                                 "type=application/x-www-form-urlencoded";
    QTest::newRow("post text") << QByteArray("ok") << QByteArray("POST") << QByteArray("ring 3")
                               << QString()
                               << "POST /relay/0?turn=on&timer=1 body=ring 3 type=text/plain";
    // Statuses that are not successes come back as "HTTP <code> <reason>", and the request still
    // reached the server exactly once.
    QTest::newRow("error") << QByteArray("error") << QByteArray("GET") << QByteArray()
                           << "HTTP 500 Internal Server Error"
                           << "GET /relay/0?turn=on&timer=1 body=";
    QTest::newRow("not found") << QByteArray("notfound") << QByteArray("POST") << QByteArray("{}")
                               << "HTTP 404 Not Found"
                               << "POST /relay/0?turn=on&timer=1 body={} type=application/json";
    // A 302 is reported rather than followed: the log holds only the one GET.
    QTest::newRow("redirect not followed")
        << QByteArray("redirect") << QByteArray("GET") << QByteArray() << "HTTP 302 Found"
        << "GET /relay/0?turn=on&timer=1 body=";
}

void TestHttpRelay::switching() {
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, body);
    QFETCH(QString, reason);
    QFETCH(QString, request);

    // A fresh server for each row, so requests() holds only this row's traffic.
    RelayServer server(dir_.path(), {"--mode", QString::fromLatin1(mode)});
    QVERIFY(server.port() > 0);
    RelayTarget target = httpTarget(server.url("/relay/0?turn=on&timer=1"));
    target.method = method;
    // Only non-null bodies are set; the null in the GET rows leaves the body as httpTarget made
    // it, and those rows log "body=" with no type.
    if (!body.isNull())
        target.body = body;
    auto relay = makeHttpRelay(target);
    const QStringList answers =
        onWorker(*relay, [&](NetworkRelay& r) { return QStringList{pulse(r, target)}; });
    QCOMPARE(answers, QStringList{reason});
    QCOMPARE(server.requests(), QStringList{request});
}

void TestHttpRelay::onThenOffOverOneConnection() {
    RelayServer server(dir_.path(), {});
    // Built from an empty URL with its pulse cleared, so only the on and off URLs exist; a pulse
    // then answers "the output has no pulse url" and sends nothing.
    RelayTarget target = httpTarget({});
    target.pulse.reset();
    target.on = server.url("/on");
    target.off = server.url("/off");
    auto relay = makeHttpRelay(target);
    const QStringList answers = onWorker(*relay, [&](NetworkRelay& r) {
        // open(), On, Off and a pulse, in that order, all on the same worker thread.
        return QStringList{r.open(), r.switchOutput(target, RelaySwitch::On),
                           r.switchOutput(target, RelaySwitch::Off), pulse(r, target)};
    });
    QCOMPARE(answers, (QStringList{"", "", "", "the output has no pulse url"}));
    QCOMPARE(server.requests(), (QStringList{"GET /on body=", "GET /off body="}));
    const QStringList clients = server.requestClients();
    QCOMPARE(clients.size(), 2);
    // Both requests show the same client, so On and Off went over one kept-alive connection.
    QCOMPARE(clients.at(0), clients.at(1));
}

void TestHttpRelay::droppedRequestIsNotSentAgain_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("request");
    QTest::newRow("get") << QByteArray("GET") << "GET /pulse body=";
    QTest::newRow("post") << QByteArray("POST")
                          << "POST /pulse body={\"x\":1} type=application/json";
}

// Qt Network would send it again on a new connection by itself: the server
// got it and switched, and must not switch twice.
void TestHttpRelay::droppedRequestIsNotSentAgain() {
    QFETCH(QByteArray, method);
    QFETCH(QString, request);
    // In this mode each request is logged and its connection then closes with no reply, as the
    // expected answers show.
    RelayServer server(dir_.path(), {"--mode", "drop"});
    RelayTarget target = httpTarget(server.url("/pulse"));
    target.method = method;
    if (method == "POST")
        target.body = QByteArray(R"({"x":1})");
    auto relay = makeHttpRelay(target);
    // The first on the connection open() made, the second on a new one.
    const QStringList answers = onWorker(*relay, [&](NetworkRelay& r) {
        // open() readies a connection and the first pulse goes on it; the second needs a new one;
        // the third goes out after the server is switched to answer ok.
        QStringList out{r.open(), pulse(r, target), pulse(r, target)};
        server.setMode("ok");
        out << pulse(r, target);
        return out;
    });
    const QString closed = QStringLiteral("the relay closed the connection without an answer");
    // Each dropped pulse is reported once with the same reason, and the next pulse is not held
    // back by it.
    QCOMPARE(answers, (QStringList{"", closed, closed, ""}));
    // Three requests and three connections for three pulses: neither dropped request was sent a
    // second time, and each pulse after a drop opened a fresh connection.
    QCOMPARE(server.requests(), (QStringList{request, request, request}));
    QCOMPARE(server.connections().size(), 3);
}

// A server closes idle kept-alive connections: the next pulse goes out once,
// on a new connection, and is answered.
void TestHttpRelay::closedKeptAliveConnectionIsOpenedAgain() {
    // The server closes a connection once it has been idle for 200 ms; the 800 ms sleep lets that
    // happen well before the second pulse.
    RelayServer server(dir_.path(), {"--idle-close-ms", "200"});
    const RelayTarget target = httpTarget(server.url("/pulse"));
    auto relay = makeHttpRelay(target);
    const QStringList answers = onWorker(*relay, [&](NetworkRelay& r) {
        QStringList out{pulse(r, target)};
        sleepMs(800);
        out << pulse(r, target);
        return out;
    });
    QCOMPARE(answers, (QStringList{"", ""}));
    QCOMPARE(server.requests(), (QStringList{"GET /pulse body=", "GET /pulse body="}));
    // Two connections for two pulses, and only two logged requests: the second pulse went out
    // once, on a new connection.
    QCOMPARE(server.connections().size(), 2);
}

void TestHttpRelay::timeLimit_data() {
    QTest::addColumn<QByteArray>("mode");
    QTest::newRow("slow") << QByteArray("slow");
    QTest::newRow("silent") << QByteArray("silent");
}

void TestHttpRelay::timeLimit() {
    QFETCH(QByteArray, mode);
    // The reply is held back for 3000 ms, far beyond the relay's 300 ms limit, so the first pulse
    // has to give up; the second runs after the mode is switched to ok.
    RelayServer server(dir_.path(), {"--mode", QString::fromLatin1(mode), "--delay-ms", "3000"});
    const RelayTarget target = httpTarget(server.url("/pulse"), 300);
    auto relay = makeHttpRelay(target);
    const QStringList answers = onWorker(*relay, [&](NetworkRelay& r) {
        QStringList out{pulse(r, target)};
        server.setMode("ok");
        out << pulse(r, target);
        return out;
    });
    // The timeout answer names the limit, and the late request is still in the log: the relay
    // stopped waiting, but the server had already received it.
    QCOMPARE(answers, (QStringList{"no answer within 300 ms", ""}));
    QCOMPARE(server.requests(), (QStringList{"GET /pulse body=", "GET /pulse body="}));
}

void TestHttpRelay::auth_data() {
    QTest::addColumn<QStringList>("serverArgs");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("bearer");
    QTest::addColumn<QString>("reason");

    // The password holds a space, so the row checks that credentials are passed through unchanged.
    const QStringList basic{"--user", "cantrel", "--password", "s3cret pass"};
    const QStringList bearer{"--bearer", "t0ken-abc"};
    QTest::newRow("basic") << basic << "cantrel"
                           << "s3cret pass"
                           << ""
                           << "";
    QTest::newRow("basic wrong password") << basic << "cantrel"
                                          << "wrong-s3cret"
                                          << ""
                                          << "HTTP 401 Unauthorized";
    // No user and no token against a server that requires basic auth: it still logs the request
    // and answers 401.
    QTest::newRow("basic none") << basic << ""
                                << ""
                                << ""
                                << "HTTP 401 Unauthorized";
    QTest::newRow("bearer") << bearer << ""
                            << ""
                            << "t0ken-abc"
                            << "";
    QTest::newRow("bearer wrong") << bearer << ""
                                  << ""
                                  << "t0ken-xyz"
                                  << "HTTP 401 Unauthorized";
}

void TestHttpRelay::auth() {
    QFETCH(QStringList, serverArgs);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, bearer);
    QFETCH(QString, reason);
    RelayServer server(dir_.path(), serverArgs);
    RelayTarget target = httpTarget(server.url("/pulse"));
    target.user = user;
    target.password = password;
    target.bearer = bearer;
    auto relay = makeHttpRelay(target);
    const QStringList answers =
        onWorker(*relay, [&](NetworkRelay& r) { return QStringList{pulse(r, target)}; });
    QCOMPARE(answers, QStringList{reason});
    // Every row logs exactly one request, wrong credentials included: a 401 is reported, not tried
    // again.
    QCOMPARE(server.requests(), QStringList{"GET /pulse body="});
}

// In the rows that fail on trust, the text after the colon is the TLS layer's own error message,
// and the relay's prefix comes before it.
void TestHttpRelay::tls_data() {
    QTest::addColumn<QString>("cert");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("reason");

    const QString ca = dir_.path() + QStringLiteral("/ca.pem");
    QTest::newRow("trusted by the map's authority") << "relay" << ca << "";
    QTest::newRow("no authority")
        << "relay"
        << ""
        << "the relay's certificate is not trusted: the issuer certificate of a locally looked "
           "up certificate could not be found";
    QTest::newRow("another host's certificate")
        << "other" << ca
        << "the relay's certificate is not trusted: the host name did not match any of the valid "
           "hosts for this certificate";
    // Problems with the authority file are reported with its path: here the file is missing; in
    // the next row, relay.ext is readable but holds no certificate.
    QTest::newRow("authority file missing")
        << "relay" << dir_.path() + "/none.pem"
        << "cannot read the authority file " + dir_.path() + "/none.pem";
    QTest::newRow("authority file without a certificate")
        << "relay" << dir_.path() + "/relay.ext"
        << "the authority file " + dir_.path() + "/relay.ext holds no certificate";
}

void TestHttpRelay::tls() {
    QFETCH(QString, cert);
    QFETCH(QString, caFile);
    QFETCH(QString, reason);
    const QString d = dir_.path() + u'/';
    // The server speaks TLS with the chosen certificate and key made in initTestCase.
    RelayServer server(dir_.path(), {"--tls", d + cert + ".pem", d + cert + ".key"});
    RelayTarget target = httpTarget(
        server.url(QStringLiteral("https"), QStringLiteral("127.0.0.1"), QStringLiteral("/pulse")));
    target.caFile = caFile;
    auto relay = makeHttpRelay(target);
    const QStringList answers =
        onWorker(*relay, [&](NetworkRelay& r) { return QStringList{pulse(r, target)}; });
    QCOMPARE(answers, QStringList{reason});
    // A failed handshake or an unusable authority file must leave the server's log empty; only the
    // trusted row gets as far as the GET.
    QCOMPARE(server.requests(), reason.isEmpty() ? QStringList{"GET /pulse body="} : QStringList{});
}

void TestHttpRelay::openReadiesTheConnection_data() {
    QTest::addColumn<bool>("tls");
    QTest::newRow("http") << false;
    QTest::newRow("https") << true;
}

// The pulse rides on the connection open() made, not paying for a connect.
void TestHttpRelay::openReadiesTheConnection() {
    QFETCH(bool, tls);
    const QString d = dir_.path() + u'/';
    // The same check runs over plain HTTP and over TLS that is trusted through ca.pem.
    RelayServer server(dir_.path(), tls ? QStringList{"--tls", d + "relay.pem", d + "relay.key"}
                                        : QStringList{});
    RelayTarget target =
        httpTarget(server.url(tls ? QStringLiteral("https") : QStringLiteral("http"),
                              QStringLiteral("127.0.0.1"), QStringLiteral("/pulse")));
    if (tls)
        target.caFile = d + "ca.pem";
    auto relay = makeHttpRelay(target);
    QStringList ready;
    const QStringList answers = onWorker(*relay, [&](NetworkRelay& r) {
        QStringList out{r.open()};
        // Waits until the server has counted the connection open() made, so that ready, taken
        // before the pulse, holds exactly that one.
        awaitConnections(server, 1);
        ready = server.connections();
        out << pulse(r, target);
        return out;
    });
    QCOMPARE(answers, (QStringList{"", ""}));
    QCOMPARE(ready.size(), 1);
    QCOMPARE(server.connections(), ready);
    // The connection list did not grow, and the pulse's client equals that first connection, so
    // the pulse reused the connection open() made.
    QCOMPARE(server.requestClients(), ready);
}

void TestHttpRelay::check_data() {
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<bool>("statusUrl");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("request");

    // With a status URL, the check GETs it and reports any status that is not a success, redirects
    // included. Without one, it sends HEAD / to the host and accepts any answer, even a 404,
    // failing only when no answer comes.
    QTest::newRow("status") << QByteArray("ok") << true << ""
                            << "GET /status body=";
    QTest::newRow("status error") << QByteArray("error") << true << "HTTP 500 Internal Server Error"
                                  << "GET /status body=";
    QTest::newRow("status redirect") << QByteArray("redirect") << true << "HTTP 302 Found"
                                     << "GET /status body=";
    QTest::newRow("host answers") << QByteArray("ok") << false << ""
                                  << "HEAD / body=";
    QTest::newRow("host answers 404") << QByteArray("notfound") << false << ""
                                      << "HEAD / body=";
    QTest::newRow("host answers nothing")
        << QByteArray("drop") << false << "the relay closed the connection without an answer"
        << "HEAD / body=";
}

void TestHttpRelay::check() {
    QFETCH(QByteArray, mode);
    QFETCH(bool, statusUrl);
    QFETCH(QString, reason);
    QFETCH(QString, request);
    RelayServer server(dir_.path(), {"--mode", QString::fromLatin1(mode)});
    // check never requests the pulse URL; every row expects only /status or HEAD / in the log.
    RelayTarget target = httpTarget(server.url("/relay/0?turn=on"));
    if (statusUrl)
        target.status = QUrl(QString::fromUtf8(server.url("/status")));
    auto relay = makeHttpRelay(target);
    const QStringList answers =
        onWorker(*relay, [&](NetworkRelay& r) { return QStringList{r.check(target)}; });
    QCOMPARE(answers, QStringList{reason});
    // A check may be asked again by Qt itself: it switches nothing.
    const QStringList requests = server.requests();
    // There must be at least one request, and each one must equal the row's; a repeated check is
    // allowed because it switches nothing.
    QVERIFY(!requests.isEmpty());
    for (const QString& line : requests)
        QCOMPARE(line, request);
}

void TestHttpRelay::serverDown() {
    // Nothing listens on this port, so every call should fail when it tries to connect.
    const int port = freePort();
    const QByteArray url = QStringLiteral("http://127.0.0.1:%1/pulse").arg(port).toUtf8();
    RelayTarget target = httpTarget(url);
    RelayTarget withStatus = target;
    withStatus.status = QUrl(QString::fromUtf8(url));
    auto relay = makeHttpRelay(target);
    const QStringList answers = onWorker(*relay, [&](NetworkRelay& r) {
        // open, pulse and both kinds of check each report the same "connection refused".
        return QStringList{r.open(), pulse(r, target), r.check(target), r.check(withStatus)};
    });
    const QString refused = QStringLiteral("connection refused");
    QCOMPARE(answers, (QStringList{refused, refused, refused, refused}));
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestHttpRelay)
#include "test_http_relay.moc"
