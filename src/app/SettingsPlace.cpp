/*
 * Decides where the settings file is read and written, by whether a marker file beside the program
 * makes it an installed copy. It also turns the settings list into what Run mode needs, or into
 * the first reason the run without a window cannot use it.
 */
#include "app/SettingsPlace.h"

#include "app/SettingsFile.h"
#include "device/DeviceLink.h"
#include "platform/UserConfigFolder.h"
#include "run/ShiftedClock.h"

#include <QDir>
#include <QFileInfo>

namespace cantrel {

namespace {

// A path counts only when something exists there and it is not a folder, so a folder named
// Cantrel.ini is never read.
bool isFile(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

} // namespace

bool isInstalledCopy(const QString& programFolder) {
    return isFile(QDir(programFolder).filePath(kInstalledMarkerName));
}

SettingsPlace settingsPlace(const QString& programFolder) {
    const QString here = QDir::current().absoluteFilePath(kSettingsName);
    if (!isInstalledCopy(programFolder))
        return {isFile(here) ? here : QString(), programFolder};

    const QString config = userConfigFolder();
    const QString configured = QDir(config).filePath(kSettingsName);
    // An installed copy still reads a Cantrel.ini in the current folder before the configuration
    // folder's, but it writes to the configuration folder in both cases.
    if (isFile(here))
        return {here, config};
    return {isFile(configured) ? configured : QString(), config};
}

HeadlessSettings readRunSettings(const SettingsFile& list) {
    HeadlessSettings settings;
    settings.monthCalendar = list.value(QStringLiteral("file31d")).value_or(QString());
    settings.connection = list.number(QStringLiteral("Port")).value_or(0);
    settings.deviceId = list.number(QStringLiteral("DeviceID")).value_or(0);
    // An absent or non-numeric value falls back to 0, and the run advance is passed through
    // clampRunAdvance.
    settings.runAdvance = clampRunAdvance(list.number(QStringLiteral("RunAdvance")).value_or(0));
    return settings;
}

QString runSettingsProblem(const SettingsFile& list) {
    for (const QString& key : {QStringLiteral("Port"), QStringLiteral("DeviceID"),
                              QStringLiteral("RunAdvance")}) {
        // Only a key that is present but not a whole number is reported here, e.g. "Port=abc is
        // not a whole number"; an absent key is checked below as 0. The checks stop at the first
        // problem.
        if (const std::optional<QString> text = list.value(key); text && !list.number(key))
            return QStringLiteral("%1=%2 is not a whole number").arg(key, *text);
    }
    if (const int port = list.number(QStringLiteral("Port")).value_or(0);
        port < 0 && port != DeviceLink::kNetworkConnection)
        return QStringLiteral("Port=%1 names no connection").arg(port);
    if (const int id = list.number(QStringLiteral("DeviceID")).value_or(0); id < 0 || id > 127)
        return QStringLiteral("DeviceID=%1 is not a device ID from 0 to 127").arg(id);
    if (list.value(QStringLiteral("file31d")).value_or(QString()).isEmpty())
        return QStringLiteral("it names no month calendar (file31d)");
    return {};
}

} // namespace cantrel
