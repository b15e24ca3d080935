#include "service/AlertCommand.h"

#include "platform/LosslessText.h"
#include "platform/SpawnChild.h"
#include "run/AsRunLog.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

// Why not QProcess: it kills its child when it is destroyed, and the alert
// for a run that ended by itself is started just before the program ends;
// startDetached in turn would tell nothing of how the command ended.

namespace cantrel {

namespace {

QString reason(int error) {
    switch (error) {
    case ENOENT:
        return QStringLiteral("no such file");
    case EACCES:
        return QStringLiteral("no permission");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

QByteArray argument(const QString& field) {
    if (field.size() <= AlertCommand::kArgumentChars)
        return encodeLossless(field);
    return encodeLossless(QStringView(field).left(AlertCommand::kArgumentChars)) + "…";
}

// A file only we and the command see, holding the fields whole, read from
// its start: the command's standard input. -1 and error set on failure.
int fieldsInput(const QStringList& fields, int* error) {
    QByteArray bytes;
    for (const QString& field : fields)
        bytes += encodeLossless(field) + '\0';
    const int fd = ::memfd_create("cantrel-alert", MFD_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = errno;
            ::close(fd);
            return -1;
        }
        done += n;
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// "1 alert was not sent", "5 alerts were not sent".
QString notSentText(int count) {
    return count == 1 ? QStringLiteral("1 alert was not sent")
                      : QStringLiteral("%1 alerts were not sent").arg(count);
}

} // namespace

AlertCommand::AlertCommand(QString program, LineWriter say, QObject* parent,
                           std::chrono::milliseconds timeLimit)
    : QObject(parent), program_(std::move(program)), say_(std::move(say)), timeLimit_(timeLimit) {
    collector_.setInterval(200);
    connect(&collector_, &QTimer::timeout, this, &AlertCommand::collect);
}

AlertCommand::~AlertCommand() {
    const int left = int(waiting_.size()) + notSent_.count;
    if (left > 0)
        say_(notSentText(left) +
             QStringLiteral(": the run ended (the first for %1)")
                 .arg(waiting_.empty() ? notSent_.first : eventLabel(waiting_.front().event)));
}

QString AlertCommand::fromEnvironment() {
    return qEnvironmentVariable("CANTREL_ALERT");
}

void AlertCommand::run(const ServiceEvent& event) {
    if (waiting_.size() >= std::size_t(kMostWaiting)) {
        const QString label = eventLabel(event.event);
        if (notSent_.count++ == 0)
            notSent_.first = label;
        notSent_.last = label;
        return;
    }
    waiting_.push_back(event);
    startWaiting();
}

void AlertCommand::startWaiting() {
    while (running() < kMostRunning && !waiting_.empty()) {
        const ServiceEvent event = std::move(waiting_.front());
        waiting_.pop_front();
        start(event);
    }
    // Told in turn, after what waited before them.
    if (notSent_.count > 0 && waiting_.size() < std::size_t(kMostWaiting)) {
        const NotSent missing = std::exchange(notSent_, {});
        const QString text =
            notSentText(missing.count) +
            QStringLiteral(": %1 were waiting already (the first for %2, the last for %3)")
                .arg(QString::number(kMostWaiting), missing.first, missing.last);
        say_(text);
        waiting_.push_back({AsRunLog::formatTime(QDateTime::currentDateTime()),
                            {QStringLiteral("alerts not sent"), {}, {}, {}, {}, std::nullopt, text}});
        startWaiting();
    }
}

void AlertCommand::start(const ServiceEvent& event) {
    const QString label = eventLabel(event.event);
    const QStringList fields = event.fields();
    QList<QByteArray> argv{QFile::encodeName(program_)};
    for (const QString& field : fields)
        argv << argument(field);
    int error = 0;
    pid_t pid = 0;
    if (const int input = fieldsInput(fields, &error); input >= 0) {
        pid = spawnChild(argv, &error, {.standardInput = input, .ownProcessGroup = true});
        ::close(input);
    }
    if (!pid) {
        say_(QStringLiteral("Can't run the alert command: %1: %2 (for %3)")
                 .arg(program_, reason(error), label));
        return;
    }
    running_.push_back({pid, label, QDeadlineTimer(timeLimit_)});
    collector_.start();
}

void AlertCommand::collect() {
    std::erase_if(running_, [this](Running& command) {
        int status = 0;
        // WNOHANG never blocks, so it is never interrupted: -1 is a child
        // that is not ours to wait for any more, and is let go.
        const pid_t r = ::waitpid(command.pid, &status, WNOHANG);
        if (r == 0) {
            if (!command.stopped && command.deadline.hasExpired()) {
                command.stopped = true;
                // With what it started: a script waiting on a child would
                // otherwise keep the child running.
                if (::kill(-command.pid, SIGKILL) != 0)
                    ::kill(command.pid, SIGKILL);
                say_(QStringLiteral("The alert command took too long: %1 was stopped after %2 s "
                                    "(for %3)")
                         .arg(program_, QString::number(timeLimit_.count() / 1000.0),
                              command.label));
            }
            return false;
        }
        if (r == command.pid && !command.stopped &&
            !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            say_(QStringLiteral("The alert command failed: %1 %2 (for %3)")
                     .arg(program_,
                          WIFEXITED(status)
                              ? QStringLiteral("exited with status %1").arg(WEXITSTATUS(status))
                              : QStringLiteral("ended by signal %1").arg(WTERMSIG(status)),
                          command.label));
        return true;
    });
    startWaiting();
    if (running_.empty())
        collector_.stop();
}

} // namespace cantrel
