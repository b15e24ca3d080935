#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace cantrel {

// Who holds a serial line that would not open, when it is another process
// of this program and this user: every opener here takes a lock on the
// device, and the system lists the locks with the process that took them.
struct OwnPortHolder {
    qint64 processId = 0;
    // cantrel --run, or else a window.
    bool service = false;

    // "cantrel --run (process 1234)", "the Cantrel window (process 1234)".
    QString describe() const;
};

// The holder of devicePath's lock, if it is another process that runs this
// same program as this user; nothing for any other holder, or none.
std::optional<OwnPortHolder> ownProgramHolding(const QString& devicePath);

// The processes with a whole-file lock (flock) on the file of this device
// number and inode, as /proc/locks lists them; waiters are left out.
QList<qint64> flockHolders(const QByteArray& procLocks, quint32 major, quint32 minor,
                           quint64 inode);

} // namespace cantrel
