/*
 * Runs the station watch without a window. It reads the output map's station line to find the
 * broker and settles the topic prefix. A StationWatcher then feeds each message into a
 * StationBoard, and the board is redrawn whenever it changes. SIGINT or SIGTERM ends the event
 * loop through a socket pair, and the exit status comes from what the board heard.
 */
#include "app/WatchMain.h"

#include "device/network/OutputMap.h"
#include "service/broker/StationBoard.h"
#include "service/broker/StationWatcher.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace cantrel {

namespace {

constexpr int kAllWell = 0;
constexpr int kNotWell = 1;
constexpr int kCannotWatch = 2;

// Both ends of the socket pair that carries a stop signal from the handler into the event loop;
// each is -1 until socketpair succeeds.
int stopPipe[2] = {-1, -1};

// Runs in signal context, so it only writes one byte; the notifier on the other end quits the
// application. A failed write is ignored.
void stopOnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], &byte, 1);
}

void printLine(const QString& line, std::FILE* to) {
    std::fputs((line + u'\n').toLocal8Bit().constData(), to);
    std::fflush(to);
}

} // namespace

int watchStations(int& argc, char** argv, const QString& prefixAsked) {
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Cantrel"));
    const QString path = outputMapPath();
    const OutputMap map = readOutputMap(path);
    if (!map.station) {
        printLine(QStringLiteral("cantrel: %1 has no station line to name the broker "
                                 "(station broker=mqtt://HOST topic=PREFIX/NAME)")
                      .arg(path),
                  stderr);
        for (const OutputMapProblem& problem : map.problems)
            if (problem.station || problem.line == 0)
                printLine(QStringLiteral("cantrel: ") +
                              problemText(QFileInfo(path).fileName(), problem),
                          stderr);
        return kCannotWatch;
    }
    QString prefix = prefixAsked;
    // Trailing slashes are dropped, so "site/" and "site" are the same prefix. With no prefix
    // asked, the station's own topic minus its last level is used, e.g. "site/hall/st1" gives
    // "site/hall"; a topic with no slash gives no prefix.
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    if (prefix.isEmpty())
        prefix = map.station->target.topic.section(u'/', 0, -2);
    // An empty prefix, or one holding the MQTT wildcards + or #, is refused with status 2.
    if (prefix.isEmpty() || prefix.contains(u'+') || prefix.contains(u'#')) {
        printLine(QStringLiteral("cantrel: name the topic the stations report under: "
                                 "cantrel --watch PREFIX"),
                  stderr);
        return kCannotWatch;
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stopPipe) != 0)
        return kCannotWatch;
    struct sigaction action {};
    action.sa_handler = stopOnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    QSocketNotifier stop(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });

    // On a terminal the board is drawn over itself; elsewhere (a log, a
    // pipe) each change is printed whole, after a blank line.
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    StationBoard board(prefix);
    const auto draw = [&board, terminal, &prefix] {
        QString text = terminal ? QStringLiteral("\x1b[H\x1b[2J") : QStringLiteral("\n");
        text += QStringLiteral("Stations under %1 (Ctrl+C ends)\n").arg(prefix);
        text += board.lines().join(u'\n');
        std::fputs((text + u'\n').toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    };
    StationWatcher watcher(
        *map.station, prefix,
        [&app, &board, &draw](const QString& topic, const QByteArray& payload) {
            // Each message is handed to the application's event loop as a queued call, so the
            // board is changed and drawn only there; topic and payload are captured by value.
            QMetaObject::invokeMethod(
                &app, [&board, &draw, topic, payload] {
                    if (board.take(topic, payload))
                        draw();
                },
                Qt::QueuedConnection);
        },
        [&app](const QString& line) {
            QMetaObject::invokeMethod(
                &app, [line] { printLine(QStringLiteral("cantrel: ") + line, stderr); },
                Qt::QueuedConnection);
        });
    if (!watcher.failure().isEmpty()) {
        printLine(QStringLiteral("cantrel: cannot watch: %1").arg(watcher.failure()), stderr);
        return kCannotWatch;
    }
    draw();
    app.exec();
    // Reached once a signal ends the loop. A board that heard no station counts as not well and
    // gives status 1.
    if (board.stations() == 0) {
        printLine(QStringLiteral("cantrel: no station was heard under %1").arg(prefix), stderr);
        return kNotWell;
    }
    return board.allWell() ? kAllWell : kNotWell;
}

} // namespace cantrel
