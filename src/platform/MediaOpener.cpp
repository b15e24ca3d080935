#include "platform/MediaOpener.h"
#include "platform/LosslessText.h"
#include "platform/SpawnChild.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QDeadlineTimer>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Why not QProcess: it kills its child when it is destroyed, and an opener
// that is still running when we stop waiting (xdg-open stays with the player
// on some desktops) must be left alone; startDetached in turn tells us nothing
// about how the opener ended. So the opener is started with posix_spawnp (an
// argument vector, no shell, no event loop needed on the worker thread), its
// end is polled with waitpid up to the bound, and one that outlives the bound
// is handed to a reaper thread that collects it whenever it ends, so no
// zombie stays behind.

namespace cantrel {

namespace {

using namespace std::chrono_literals;

// "mailto:x@y" and "https://..." are links, not files; a Windows-looking
// drive letter never reaches us here, so two letters or more make a scheme.
bool isLink(const QString& target)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return scheme.match(target).hasMatch();
}

// Collects openers that outlived the wait. One thread for the whole program,
// started on first need; it sleeps while there is nothing to collect. It is
// never stopped and its state never freed, so a program that exits while it
// runs finds nothing destroyed under it.
class LateReaper {
public:
    static void adopt(pid_t pid)
    {
        static LateReaper* const reaper = new LateReaper;
        reaper->add(pid);
    }

private:
    LateReaper() { std::thread([this] { run(); }).detach(); }

    void add(pid_t pid)
    {
        {
            std::lock_guard lock(mutex_);
            pids_.push_back(pid);
        }
        added_.notify_one();
    }

    [[noreturn]] void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (pids_.empty())
                added_.wait(lock, [this] { return !pids_.empty(); });
            else
                added_.wait_for(lock, 200ms);
            std::erase_if(pids_, [](pid_t pid) {
                const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
                return r == pid || (r == -1 && errno != EINTR);
            });
        }
    }

    std::mutex mutex_;
    std::condition_variable added_;
    std::vector<pid_t> pids_;
};

// Starts the opener; the child's pid, or 0 when it could not be started
// (error then holds why).
pid_t spawnOpener(const QByteArray& program, const QByteArray& target, int* error)
{
    return spawnChild({program, target}, error);
}

bool isDesktopOpener()
{
    return qEnvironmentVariableIsEmpty("CANTREL_OPENER");
}

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

const QString noDisplayRemedy =
    QStringLiteral("set CANTREL_OPENER to a player that needs no display, such as /usr/bin/mpv");

// The opener's verdict by the deadline: empty when it opened, else why not;
// nothing when it is still running then, or when the waiting is called off.
std::optional<QString> verdictBy(pid_t pid, const QDeadlineTimer& deadline,
                                 const std::atomic<bool>& calledOff, const QString& program)
{
    // Most openers answer within some tens of milliseconds: look often at
    // first, then less often.
    std::chrono::milliseconds pause = 1ms;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return QString();
            QString why = WIFEXITED(status)
                              ? QStringLiteral("%1 exited with status %2")
                                    .arg(program)
                                    .arg(WEXITSTATUS(status))
                              : QStringLiteral("%1 ended by signal %2")
                                    .arg(program)
                                    .arg(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            if (isDesktopOpener() && !hasDisplay())
                why += QStringLiteral(" (no display; %1)").arg(noDisplayRemedy);
            return why;
        }
        // Someone else collected it: it did start, and that is all we know.
        if (r == -1 && errno != EINTR)
            return QString();
        const qint64 leftNs = deadline.remainingTimeNSecs();
        if (leftNs <= 0 || calledOff)
            return std::nullopt;
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(pause,
                                                                       std::chrono::nanoseconds(leftNs)));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

// An opener whose verdict is still to come. One that nobody waits for any
// more is left to the reaper, as is one still running at its bound.
class PendingVerdict {
public:
    PendingVerdict(pid_t pid, QDeadlineTimer bound, const std::atomic<bool>& calledOff,
                   QString program)
        : pid_(pid), bound_(bound), calledOff_(calledOff), program_(std::move(program))
    {
    }
    ~PendingVerdict()
    {
        if (pid_ != 0)
            LateReaper::adopt(pid_);
    }
    // Why it failed, or nothing when it opened or is still running at its bound.
    std::optional<QString> rest()
    {
        if (pid_ == 0)
            return std::nullopt;
        std::optional<QString> verdict = verdictBy(pid_, bound_, calledOff_, program_);
        if (!verdict)
            LateReaper::adopt(pid_);
        pid_ = 0;
        if (verdict && verdict->isEmpty())
            return std::nullopt;
        return verdict;
    }

private:
    pid_t pid_;
    const QDeadlineTimer bound_;
    const std::atomic<bool>& calledOff_;
    const QString program_;
};

} // namespace

QString DesktopMediaOpener::openerProgram()
{
    const QString chosen = qEnvironmentVariable("CANTREL_OPENER");
    return chosen.isEmpty() ? QStringLiteral("xdg-open") : chosen;
}

QString DesktopMediaOpener::problem()
{
    const QString program = openerProgram();
    const QString found = program.contains(u'/') ? (QFileInfo(program).isExecutable() ? program
                                                                                     : QString())
                                                 : QStandardPaths::findExecutable(program);
    if (found.isEmpty())
        return QStringLiteral("the media opener %1 was not found, so no media file will open; %2")
            .arg(program, isDesktopOpener() ? QStringLiteral("install xdg-utils, or ") +
                                                  noDisplayRemedy
                                            : QStringLiteral("set CANTREL_OPENER to a program "
                                                             "that is installed"));
    if (isDesktopOpener() && !hasDisplay())
        return QStringLiteral("no display for the desktop's opener %1, so media files may not "
                              "open; %2")
            .arg(program, noDisplayRemedy);
    return {};
}

bool DesktopMediaOpener::open(const QString& target, QString* why)
{
    Opening opening = openBy(target, QDeadlineTimer(QDeadlineTimer::Forever));
    if (why)
        *why = opening.why;
    return opening.opened;
}

MediaOpener::Opening MediaOpener::openBy(const QString& target, const QDeadlineTimer&)
{
    Opening opening;
    opening.opened = open(target, &opening.why);
    return opening;
}

MediaOpener::Opening DesktopMediaOpener::openBy(const QString& target,
                                                const QDeadlineTimer& decideBy)
{
    const auto fail = [](const QString& reason) { return Opening{false, reason, {}}; };
    if (target.isEmpty())
        return fail(QStringLiteral("no file name"));
    // The name's bytes as the file gave them, those that are not UTF-8 too.
    const QByteArray name = encodeLossless(target);
    struct stat st {};
    if (!isLink(target) && ::stat(name.constData(), &st) != 0)
        return fail(QStringLiteral("no such file"));
    const QString program = openerProgram();
    int error = 0;
    const QDeadlineTimer bound(waitMs_, Qt::PreciseTimer);
    const pid_t pid = spawnOpener(QFile::encodeName(program), name, &error);
    if (pid == 0)
        return fail(error == ENOENT ? QStringLiteral("the opener %1 was not found").arg(program)
                                    : QStringLiteral("the opener %1 could not start: %2")
                                          .arg(program, QString::fromLocal8Bit(strerror(error))));
    const bool callerFirst = decideBy.deadlineNSecs() < bound.deadlineNSecs();
    const std::optional<QString> verdict =
        verdictBy(pid, callerFirst ? decideBy : bound, calledOff_, program);
    if (verdict)
        return verdict->isEmpty() ? Opening{true, {}, {}} : fail(*verdict);
    if (!callerFirst || calledOff_) {
        LateReaper::adopt(pid);
        return Opening{true, {}, {}};
    }
    auto pending = std::make_shared<PendingVerdict>(pid, bound, calledOff_, program);
    return Opening{true, {}, [pending] { return pending->rest(); }};
}

} // namespace cantrel
