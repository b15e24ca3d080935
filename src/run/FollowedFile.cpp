#include "run/FollowedFile.h"

#include <QFile>

#include <sys/stat.h>

namespace cantrel {

// Read twice a second for months: one stat, and no local-time conversion
// (each of which would read the time zone anew).
FollowedFile::Stamp FollowedFile::stampOf(const QByteArray& path) {
    struct stat st {};
    if (path.isEmpty() || ::stat(path.constData(), &st) != 0)
        return {};
    const auto ns = [](const timespec& t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return {true, ns(st.st_mtim), ns(st.st_ctim), qint64(st.st_size), st.st_ino};
}

void FollowedFile::start(const QString& name) {
    name_ = name;
    path_ = QFile::encodeName(name);
    inForce_ = seen_ = stampOf(path_);
    seenFor_.invalidate();
}

bool FollowedFile::savedAnew() {
    const Stamp stamp = stampOf(path_);
    if (stamp == inForce_) {
        seen_ = stamp;
        seenFor_.invalidate();
        return false;
    }
    // Still changing: wait until it has been quiet for a moment.
    if (stamp != seen_ || !seenFor_.isValid()) {
        seen_ = stamp;
        seenFor_.start();
        return false;
    }
    if (seenFor_.elapsed() < kSettleMs)
        return false;
    inForce_ = stamp;
    seenFor_.invalidate();
    return true;
}

} // namespace cantrel
