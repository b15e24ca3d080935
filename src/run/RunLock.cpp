/*
 * Keeps one run per user at a time with an exclusive, non-blocking flock on a file, and writes
 * into that file who holds it and its process id. A process that finds the file already locked
 * reads that text back to report the holder. take opens or creates the file, locks it and keeps
 * the descriptor in fd_. release, also called by the destructor, empties the file and closes the
 * descriptor, which frees the lock.
 */
#include "run/RunLock.h"

#include "run/AsRunLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <tuple>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace cantrel {

namespace {

constexpr char kService[] = "service";
constexpr char kWindow[] = "window";

// Reads at most 63 bytes, so the zeroed buffer stays terminated, and a failed read gives empty
// text. Only a first word of "window" gives Window; "window 4321\n" gives Window and 4321. A
// missing or non-numeric second word gives process id 0.
RunLock::Holder holderSaid(int fd) {
    char text[64] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    const QList<QByteArray> words = QByteArray(text, got > 0 ? int(got) : 0).trimmed().split(' ');
    RunLock::Holder holder;
    holder.who = words.value(0) == kWindow ? RunLock::Who::Window : RunLock::Who::Service;
    holder.processId = words.value(1).toLongLong();
    return holder;
}

QString systemWhy(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

RunLock::RunLock(QString path) : path_(std::move(path)) {}

RunLock::~RunLock() {
    release();
}

QString RunLock::defaultPath() {
    // Beside the as-run log that the runs of one user share.
    return AsRunLog::defaultFolder() + QLatin1String("/run.lock");
}

bool RunLock::take(Who me, Holder* holder, QString* why) {
    if (fd_ >= 0)
        return true;
    const auto fail = [&](const QString& reason) {
        if (why)
            *why = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path_), reason);
        return false;
    };
    if (!QDir().mkpath(QFileInfo(path_).absolutePath()))
        return fail(QStringLiteral("cannot make its folder"));
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(systemWhy(errno));
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK. That case returns false
    // without setting why, which tells the caller the lock is held rather than broken.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK && holder)
            *holder = holderSaid(fd);
        ::close(fd);
        return error == EWOULDBLOCK ? false : fail(systemWhy(error));
    }
    const QByteArray said =
        QByteArray(me == Who::Window ? kWindow : kService) + ' ' + QByteArray::number(::getpid()) + '\n';
    // Only what it says of its holder; the lock holds whether or not it is said.
    if (::ftruncate(fd, 0) == 0)
        std::ignore = ::pwrite(fd, said.constData(), size_t(said.size()), 0);
    fd_ = fd;
    return true;
}

void RunLock::release() {
    if (fd_ < 0)
        return;
    // Emptying the file before closing it leaves no holder named in it once the lock is free.
    std::ignore = ::ftruncate(fd_, 0);
    ::close(fd_);
    fd_ = -1;
}

QString RunLock::describe(const Holder& holder) {
    const QString who = holder.who == Who::Window ? QStringLiteral("the window in Run mode")
                                                  : QStringLiteral("cantrel --run");
    // A process id of 0 drops the "(process N)" part.
    return holder.processId > 0 ? QStringLiteral("%1 (process %2)").arg(who).arg(holder.processId)
                                : who;
}

} // namespace cantrel
