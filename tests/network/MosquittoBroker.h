#pragma once

// A real mosquitto broker for tests: started on 127.0.0.1 on a free port with
// a configuration of its own in a temporary folder, and stopped, paused
// (SIGSTOP) or resumed (SIGCONT) as a test needs.

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QThread>

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

class MosquittoBroker {
  public:
    MosquittoBroker() = default;
    ~MosquittoBroker() { stop(); }
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // The folder for the configuration, the broker's log and any files a
    // test makes for it (password file, certificates).
    QString dir() const { return dir_.path(); }
    QString path(const QString& name) const { return dir_.filePath(name); }
    int port() const { return port_; }
    QString log() const {
        QFile file(path(QStringLiteral("broker.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Listener lines for a broker that keeps its clients' sessions (their
    // subscriptions and the messages meant for them) over a restart, as
    // Debian's mosquitto does by default; anonymous clients allowed.
    QStringList persistentLines() const {
        return {QStringLiteral("allow_anonymous true"), QStringLiteral("persistence true"),
                QStringLiteral("persistence_location ") + dir() + QLatin1Char('/')};
    }

    // Adds a user to the broker's password file (mosquitto_passwd); false
    // when the tool failed.
    bool addUser(const QString& user, const QString& password) {
        const QString file = path(QStringLiteral("passwords"));
        QStringList args{QStringLiteral("-b")};
        if (!QFile::exists(file))
            args << QStringLiteral("-c");
        args << file << user << password;
        return QProcess::execute(QStringLiteral("mosquitto_passwd"), args) == 0;
    }

    // Starts mosquitto with the listener and extra lines for its listener
    // (allow_anonymous, password_file, cafile...); on the port it had before
    // when it ran already, else on a free one. False, with the log, when it
    // did not come up.
    bool start(const QStringList& listenerLines = {QStringLiteral("allow_anonymous true")}) {
        stop();
        if (port_ == 0)
            port_ = freePort();
        QFile conf(path(QStringLiteral("mosquitto.conf")));
        if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        QStringList all{QStringLiteral("per_listener_settings true"),
                        QStringLiteral("persistence false"),
                        // Run as root it would switch to the user mosquitto,
                        // which cannot read the test's folder.
                        QStringLiteral("user ") + userName(),
                        QStringLiteral("log_dest stderr"),
                        QStringLiteral("log_type all"),
                        QStringLiteral("listener %1 127.0.0.1").arg(port_)};
        all << listenerLines;
        conf.write(all.join(QLatin1Char('\n')).toUtf8() + '\n');
        conf.close();

        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardOutputFile(path(QStringLiteral("broker.log")), QIODevice::Append);
        process_.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), conf.fileName()});
        if (!process_.waitForStarted(5000))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            if (accepts())
                return true;
            if (process_.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(20);
        }
        return false;
    }

    // Ends the broker (resumed first, so that SIGTERM can reach it).
    void stop() {
        if (process_.state() == QProcess::NotRunning)
            return;
        resume();
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Ends it at once, as it stands: a paused broker never reads what was
    // sent to it.
    void kill() {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished(5000);
    }

    void pause() { signal(SIGSTOP); }
    void resume() { signal(SIGCONT); }

  private:
    void signal(int sig) {
        if (process_.state() != QProcess::NotRunning)
            ::kill(pid_t(process_.processId()), sig);
    }

    static QString userName() {
        const passwd* pw = getpwuid(geteuid());
        return pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("root");
    }

    // A port nobody listens on now: bound to port 0, then let go.
    static int freePort() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        close(fd);
        return port;
    }

    bool accepts() const {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(quint16(port_));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return ok;
    }

    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
};
