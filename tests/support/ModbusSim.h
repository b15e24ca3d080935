#pragma once

// cantrel-devsim --modbus on a free port of 127.0.0.1, for the tests that
// need a real Modbus TCP server: its answers set through its control file,
// what reached it read back from its log.
#include "support/EndWithUs.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace cantrel::test {

class ModbusSim {
  public:
    bool start(const QStringList& extra = {}) {
        setModes("normal");
        endWithUs(process_);
        process_.start(qEnvironmentVariable("CANTREL_TEST_BIN") + "/cantrel-devsim",
                       QStringList{"--modbus", "0", "--log", dir_.filePath("log"), "--control",
                                   dir_.filePath("modes"), "--micro"} +
                           extra);
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(5000))
                return false;
        const QString first = QString::fromLatin1(process_.readLine()).trimmed();
        const QRegularExpressionMatch m =
            QRegularExpression("^listening on 127\\.0\\.0\\.1:(\\d+)$").match(first);
        port = m.hasMatch() ? m.captured(1).toInt() : 0;
        return port != 0;
    }
    void stop() {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    ~ModbusSim() { stop(); }

    // The answers to the next requests, one each; the last one stays.
    void setModes(const QByteArray& modes) {
        QFile file(dir_.filePath("modes"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(modes + "\n");
    }
    // The log without its time stamps.
    QStringList log() const {
        QFile file(dir_.filePath("log"));
        QStringList lines;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    lines << QString::fromLatin1(line).section(u' ', 2);
        return lines;
    }
    // The requests logged, each with its client's port put as A, B, C... in
    // the order the clients first came.
    QStringList requests() const {
        QStringList out;
        QStringList peers;
        static const QRegularExpression from(" from 127\\.0\\.0\\.1:(\\d+)");
        for (QString line : log()) {
            if (!line.startsWith("coil ") && !line.startsWith("read coils "))
                continue;
            const QRegularExpressionMatch m = from.match(line);
            if (!m.hasMatch())
                continue;
            if (!peers.contains(m.captured(1)))
                peers << m.captured(1);
            line.replace(m.capturedStart(), m.capturedLength(),
                         QStringLiteral(" from ") + QChar(char16_t(u'A' + peers.indexOf(m.captured(1)))));
            out << line;
        }
        return out;
    }

    // The coil writes logged, without who sent them: "coil 4 on unit 1".
    QStringList writes() const {
        QStringList out;
        static const QRegularExpression from(" from \\S+$");
        for (QString line : log())
            if (line.startsWith("coil "))
                out << line.remove(from);
        return out;
    }

    int port = 0;

  private:
    QTemporaryDir dir_;
    QProcess process_;
};

} // namespace cantrel::test
