#include "device/PortHolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace cantrel {

namespace {

// The program a process runs; a file replaced since it started (an update
// of the package) is still the same program.
QString programOf(const QString& process) {
    QString target = QFileInfo(QStringLiteral("/proc/%1/exe").arg(process)).symLinkTarget();
    const QLatin1StringView replaced(" (deleted)");
    if (target.endsWith(replaced))
        target.chop(replaced.size());
    return target;
}

bool runsAsService(qint64 processId) {
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(processId));
    if (!cmdline.open(QIODevice::ReadOnly))
        return false;
    return cmdline.readAll().split('\0').contains(QByteArrayLiteral("--run"));
}

} // namespace

QString OwnPortHolder::describe() const {
    return service ? QStringLiteral("cantrel --run (process %1)").arg(processId)
                   : QStringLiteral("the Cantrel window (process %1)").arg(processId);
}

QList<qint64> flockHolders(const QByteArray& procLocks, quint32 major, quint32 minor,
                           quint64 inode) {
    // "1: FLOCK  ADVISORY  WRITE 7589 00:1b:3 0 EOF": the device in hex, the
    // inode in decimal; a waiter's line has "->" after the number.
    const QByteArray file = QByteArray::number(major, 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(minor, 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(inode);
    QList<qint64> holders;
    for (const QByteArray& line : procLocks.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[5] == file) {
            bool number = false;
            const qint64 process = fields[4].toLongLong(&number);
            if (number)
                holders << process;
        }
    }
    return holders;
}

std::optional<OwnPortHolder> ownProgramHolding(const QString& devicePath) {
    struct stat device {};
    if (::stat(QFile::encodeName(devicePath).constData(), &device) != 0)
        return std::nullopt;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Read once: it is asked at every failed reopen, every few seconds.
    static const QString ours = programOf(QStringLiteral("self"));
    const qint64 self = QCoreApplication::applicationPid();
    for (const qint64 process : flockHolders(locks.readAll(), ::major(device.st_dev),
                                             ::minor(device.st_dev), device.st_ino)) {
        // Another process's program can be read only when it is this user's.
        if (process != self && !ours.isEmpty() &&
            programOf(QString::number(process)) == ours)
            return OwnPortHolder{process, runsAsService(process)};
    }
    return std::nullopt;
}

} // namespace cantrel
