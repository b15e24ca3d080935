#include "app/HeadlessMain.h"

#include "app/SettingsFile.h"
#include "app/SettingsPlace.h"
#include "device/network/OutputMap.h"
#include "platform/Clock.h"
#include "platform/LosslessText.h"
#include "platform/MediaOpener.h"
#include "run/HeadlessRun.h"
#include "run/RunLock.h"
#include "service/RunService.h"
#include "service/broker/BrokerReport.h"
#include "service/SystemdNotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <optional>
#include <utility>
#include <sys/socket.h>
#include <unistd.h>

namespace cantrel {

namespace {

// How often a run that waits for the window tries the lock again.
constexpr int kLockRetryMs = 1000;

// The write end of the pipe the signal handler wakes the event loop through,
// one byte per signal: its number.
int signalPipe[2] = {-1, -1};

extern "C" void onSignal(int signal) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

void writeLine(const QString& line) {
    std::fputs((readableLossless(line) + u'\n').toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

} // namespace

std::optional<HeadlessSettings> readRunSettingsFile(const QString& path, QString* why) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read the settings file %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const SettingsFile list = SettingsFile::parse(file.readAll());
    if (const QString problem = runSettingsProblem(list); !problem.isEmpty()) {
        *why = QStringLiteral("cannot use the settings file %1: %2").arg(path, problem);
        return std::nullopt;
    }
    return readRunSettings(list);
}

QString runSettingsPath(const QString& settingsFile) {
    // Without a file to read, the message names the one the window would read.
    const QString found = settingsPlace(QCoreApplication::applicationDirPath()).readFrom;
    return !settingsFile.isEmpty() ? settingsFile : !found.isEmpty() ? found : kSettingsName;
}

int runHeadless(int& argc, char** argv, const QString& settingsFile) {
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Cantrel"));

    const QString path = runSettingsPath(settingsFile);
    QString why;
    const std::optional<HeadlessSettings> settings = readRunSettingsFile(path, &why);
    if (!settings) {
        writeLine(QStringLiteral("cantrel: ") + why);
        return kExitSettings;
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        writeLine(QStringLiteral("cantrel: cannot set up signal handling"));
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Read once the event loop runs, as are the other two.
    sigaction(SIGHUP, &action, nullptr);

    SystemClock clock;
    const auto stamped = [&clock](const QString& text) {
        writeLine(clock.now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + text);
    };
    // One run of the schedule per user: a second one would open each file
    // twice and contradict the first in the log they share.
    RunLock lock;
    RunLock::Holder holder;
    QString lockWhy;
    const bool locked = lock.take(RunLock::Who::Service, &holder, &lockWhy);
    if (!locked && lockWhy.isEmpty() && holder.who == RunLock::Who::Service) {
        writeLine(QStringLiteral("cantrel: %1 runs this user's schedule already; this one ends")
                      .arg(RunLock::describe(holder)));
        return kExitAnotherRun;
    }
    if (!lockWhy.isEmpty())
        stamped(QStringLiteral("cantrel: cannot make sure that no other run of this user's "
                               "schedule is under way: %1")
                    .arg(lockWhy));
    DesktopMediaOpener opener;
    // Said once at start, rather than by every media row that fails later.
    if (const QString problem = DesktopMediaOpener::problem(); !problem.isEmpty())
        stamped(QStringLiteral("cantrel: ") + problem);
    HeadlessRun run(*settings, clock, opener, writeLine);
    // Before the start, so the run's first events are told too (a link
    // found down at once).
    RunService service(run, QFileInfo(path).absoluteFilePath(), clock.now());
    service.publish(QDBusConnection::sessionBus());
    // The broker the output map names, if any, hears what the bus hears.
    const OutputMap map = readOutputMap(outputMapPath());
    // The file refused as a whole (readable by others) is said too: its
    // station line would be left out without a word.
    for (const OutputMapProblem& problem : map.problems)
        if (problem.station || problem.line == 0)
            stamped(QStringLiteral("cantrel: %1; this run tells no broker")
                        .arg(problemText(QFileInfo(outputMapPath()).fileName(), problem)));
    std::optional<BrokerReport> broker;
    if (map.station)
        broker.emplace(service, *map.station,
                       [&stamped](const QString& line) { stamped(QStringLiteral("cantrel: ") + line); });
    QObject::connect(&run, &HeadlessRun::endedByItself, &app, [] { QCoreApplication::exit(1); });
    SystemdNotifier notifier(run);
    QSocketNotifier signalled(signalPipe[0], QSocketNotifier::Read);
    // Settings read again while the run waits to begin are taken as it begins.
    bool begun = false;
    std::optional<HeadlessSettings> readWhileWaiting;
    QObject::connect(&signalled, &QSocketNotifier::activated, &app, [&] {
        char received[16];
        const ssize_t count = ::read(signalPipe[0], received, sizeof received);
        for (ssize_t i = 0; i < count; ++i) {
            if (received[i] != SIGHUP) {
                QCoreApplication::exit(0);
                return;
            }
            QString unread;
            if (std::optional<HeadlessSettings> again = readRunSettingsFile(path, &unread)) {
                if (begun)
                    run.takeSettings(*again);
                else
                    readWhileWaiting = std::move(again);
            } else {
                run.keepSettings(unread);
            }
        }
    });
    const auto begin = [&] {
        if (!run.start())
            return false;
        begun = true;
        notifier.ready();
        if (readWhileWaiting)
            run.takeSettings(*std::exchange(readWhileWaiting, std::nullopt));
        return true;
    };
    // The window runs the schedule in Run mode: this run waits until it
    // leaves Run mode, and takes over then.
    QTimer waitForWindow;
    if (!locked && lockWhy.isEmpty()) {
        const QString waits =
            QStringLiteral("%1 runs this user's schedule; this run waits and takes over when it "
                           "leaves Run mode")
                .arg(RunLock::describe(holder));
        stamped(QStringLiteral("cantrel: ") + waits);
        notifier.waiting(waits);
        waitForWindow.setInterval(kLockRetryMs);
        QObject::connect(&waitForWindow, &QTimer::timeout, &app, [&] {
            notifier.stillWaiting();
            if (!lock.take(RunLock::Who::Service, &holder))
                return;
            waitForWindow.stop();
            stamped(QStringLiteral("cantrel: the window has left Run mode; this run takes over"));
            if (!begin())
                QCoreApplication::exit(1);
        });
        waitForWindow.start();
    } else if (!begin()) {
        return 1;
    }
    const int status = app.exec();
    notifier.stopping();
    // An opener still deciding is left to itself: the end must not wait for it.
    opener.stopWaiting();
    run.stop();
    service.finish(status == 1);
    if (broker)
        broker->runEnded();
    return status;
}

} // namespace cantrel
