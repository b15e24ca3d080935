// The parts of the service that tell a person: desktop notifications against
// a stand-in server on the test's private bus, the alert command against
// scripts, and the status text.
#include "NotificationServer.h"
#include "service/AlertCommand.h"
#include "service/DesktopNotifier.h"
#include "service/LinkFold.h"
#include "service/StatusText.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

using namespace cantrel;
using namespace cantrel::test;

namespace {

AsRunEvent rowEvent(const QString& what, const QString& detail, std::optional<qint64> late = {}) {
    return {what, "12:00:00", "3", "News jingle", "/srv/news.mp3", late, detail};
}

AsRunEvent plainEvent(const QString& what, const QString& detail) {
    return {what, {}, {}, {}, {}, std::nullopt, detail};
}

// A literal's bytes, the NULs in it included.
template <std::size_t N>
QByteArray bytes(const char (&text)[N]) {
    return QByteArray(text, N - 1);
}

ServiceEvent at(const AsRunEvent& event) {
    return {"2026-12-10 12:00:00.003 +01:00", event};
}

} // namespace

class TestServiceParts : public QObject {
    Q_OBJECT
  private:
    QTemporaryDir dir_;
    QStringList said_;
    // A script in the test's folder.
    QString script(const QString& name, const QByteArray& body) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + body) < 0)
            qFatal("cannot write %s", qPrintable(path));
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner);
        return path;
    }
    QByteArray read(const QString& name) {
        QFile file(dir_.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    AlertCommand::LineWriter collect() {
        return [this](const QString& line) { said_ << line; };
    }

  private slots:
    void init() { said_.clear(); }

    void notificationsSayWhatHappened();
    void rowsMissedTogetherMakeOne();
    void rowsTakeEachOthersPlace();
    void linkBackWaitsForLinkDownsAnswer();
    void noNotificationServer();
    void alertCommandGetsTheFields();
    void alertCommandFailures_data();
    void alertCommandFailures();
    void alertCommandIsNotWaitedFor();
    void alertsWaitTheirTurn();
    void alertCommandWithoutDescriptors();
    void alertsThatFindNoRoomAreCounted();
    void linkDropsAreFolded_data();
    void linkDropsAreFolded();
    void statusForAPerson();
};

// Failures stay until dismissed and take each other's place, counting the
// rows before; link back goes by itself and takes link down's place; every
// one is the program's, with its icon.
void TestServiceParts::notificationsSayWhatHappened() {
    NotificationServer server;
    QVERIFY(server.start());
    DesktopNotifier notifier(QDBusConnection::sessionBus());
    notifier.post(rowEvent("failed", "Can't execute file: /srv/news.mp3: no such file"));
    notifier.post(rowEvent("missed", "the ticks were 0.9 s apart while the clock moved on 3600.9 s",
                           3600000));
    notifier.post(plainEvent("link down", "No link"));
    QTRY_VERIFY(notifier.idle());
    notifier.post(plainEvent("link back", "Link OK"));
    notifier.post(plainEvent("link down", "Link error"));
    notifier.post({"failed", {}, "5", {}, {}, std::nullopt, "Can't write to port"});
    notifier.post(plainEvent("run left", "'xx' in row 2 of /srv/day.24h is not a valid time"));
    QTRY_VERIFY(notifier.idle());
    QCOMPARE(server.seen(),
             QStringList({
                 "Failed: 12:00:00  P3  News jingle  Can't execute file: /srv/news.mp3: no such "
                 "file  replaces 0  stays",
                 // The row waits for the server's answer to the row before.
                 "Link down  No link  replaces 0  stays",
                 "Missed: 12:00:00  P3  News jingle  the ticks were 0.9 s apart while the clock "
                 "moved on 3600.9 s\n1 earlier row too, from 12:00:00  P3  News jingle  replaces 1  "
                 "stays",
                 "Link back  Link OK  replaces 2  goes",
                 "Failed: P5  Can't write to port\n2 earlier rows too, from 12:00:00  P3  News "
                 "jingle  replaces 1  stays",
                 "Run ended  'xx' in row 2 of /srv/day.24h is not a valid time  replaces 0  stays",
                 // After link back's answer.
                 "Link down  Link error  replaces 2  stays",
             }));
    for (const NotificationServer::Notification& n : server.received) {
        QCOMPARE(n.appName, QStringLiteral("Cantrel"));
        QCOMPARE(n.icon, QStringLiteral("cantrel"));
    }
}

// A suspend passes over many rows in one tick: one notification lists
// them (ten, then how many more), not one each; a row missed alone, later,
// takes its place.
void TestServiceParts::rowsMissedTogetherMakeOne() {
    NotificationServer server;
    QVERIFY(server.start());
    DesktopNotifier notifier(QDBusConnection::sessionBus());
    const QString why = QStringLiteral("the ticks were 95.0 s apart, more than 60 s");
    for (int second = 0; second < 12; ++second)
        notifier.post({"missed", QStringLiteral("12:00:%1").arg(second, 2, 10, QLatin1Char('0')),
                       "3", "Bell", {}, std::nullopt, why});
    QVERIFY(!notifier.idle());
    QTRY_VERIFY(notifier.idle());
    notifier.post(rowEvent("missed", why));
    notifier.post(plainEvent("link down", "No link"));
    QTRY_VERIFY(notifier.idle());
    QCOMPARE(server.seen(),
             QStringList({"Missed: 12 rows, 12:00:00 to 12:00:11  " + why +
                              "\n12:00:00  P3  Bell\n12:00:01  P3  Bell\n12:00:02  P3  Bell"
                              "\n12:00:03  P3  Bell\n12:00:04  P3  Bell\n12:00:05  P3  Bell"
                              "\n12:00:06  P3  Bell\n12:00:07  P3  Bell\n12:00:08  P3  Bell"
                              "\n12:00:09  P3  Bell\nand 2 more  replaces 0  stays",
                          "Missed: 12:00:00  P3  News jingle  " + why +
                              "\n12 earlier rows too, from 12:00:00  P3  Bell  replaces 1  stays",
                          "Link down  No link  replaces 0  stays"}));
}

// Twelve rows that fail one after another leave one notification; once the
// person dismissed it, the next row's is a new one. A server slow to answer
// is sent only the newest of the rows that came meanwhile.
void TestServiceParts::rowsTakeEachOthersPlace() {
    NotificationServer server;
    QVERIFY(server.start());
    DesktopNotifier notifier(QDBusConnection::sessionBus());
    for (int output = 1; output <= 12; ++output)
        notifier.post({"failed", "12:00:00", QString::number(output), "Bell", {}, std::nullopt,
                       "Can't write to port"});
    QTRY_VERIFY(notifier.idle());
    QCOMPARE(server.seen(),
             QStringList({"Failed: 12:00:00  P1  Bell  Can't write to port  replaces 0  stays",
                          "Failed: 12:00:00  P12  Bell  Can't write to port\n11 earlier rows too, "
                          "from 12:00:00  P1  Bell  replaces 1  stays"}));
    server.dismiss(1);
    QTest::qWait(100);
    notifier.post(rowEvent("failed", "Can't write to port"));
    QTRY_VERIFY(notifier.idle());
    QCOMPARE(server.seen().last(),
             "Failed: 12:00:00  P3  News jingle  Can't write to port  replaces 0  stays");
}

// A server slow to answer link down: link back is held until it knows
// which notification to replace.
void TestServiceParts::linkBackWaitsForLinkDownsAnswer() {
    NotificationServer server;
    QVERIFY(server.start());
    server.holdAnswers = true;
    DesktopNotifier notifier(QDBusConnection::sessionBus());
    notifier.post(plainEvent("link down", "No link"));
    QTRY_COMPARE(server.received.size(), 1);
    notifier.post(plainEvent("link back", "Link OK"));
    QTest::qWait(200);
    QCOMPARE(server.received.size(), 1);
    QVERIFY(!notifier.idle());
    server.holdAnswers = false;
    server.answerHeld();
    QTRY_VERIFY(notifier.idle());
    QCOMPARE(server.seen(), QStringList({"Link down  No link  replaces 0  stays",
                                         "Link back  Link OK  replaces 1  goes"}));
}

// A machine without a desktop: nothing answers, nothing is started for it,
// and nothing waits.
void TestServiceParts::noNotificationServer() {
    DesktopNotifier notifier(QDBusConnection::sessionBus());
    QElapsedTimer timer;
    timer.start();
    notifier.post(plainEvent("link down", "No link"));
    notifier.post(plainEvent("link back", "Link OK"));
    QTRY_VERIFY_WITH_TIMEOUT(notifier.idle(), 2000);
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
}

// The eight fields of the log line, as they are: empty ones, blanks and a
// line break included, with no shell in between.
// A comment of 200 KB is cut in the arguments (the command still starts)
// and comes whole on the standard input.
void TestServiceParts::alertCommandGetsTheFields() {
    const QString recorder = script(
        "record.sh", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$0.$2\"\n"
                     "cat > \"$0.$2.in\"\n");
    AlertCommand alert(recorder, collect());
    alert.run(at(rowEvent("failed", "Can't execute file: /srv/$HOME `x`.mp3\nno such file")));
    alert.run(at(plainEvent("link down", "No link")));
    AsRunEvent longComment = rowEvent("missed", "more than a minute late");
    longComment.comment = QString(200 * 1024, QLatin1Char('c'));
    alert.run(at(longComment));
    QTRY_COMPARE(alert.running(), 0);
    QCOMPARE(read("record.sh.failed"),
             QByteArray("[2026-12-10 12:00:00.003 +01:00][failed][12:00:00][3][News jingle]"
                        "[/srv/news.mp3][][Can't execute file: /srv/$HOME `x`.mp3\nno such file]"));
    QCOMPARE(read("record.sh.failed.in"),
             bytes("2026-12-10 12:00:00.003 +01:00\0failed\0" "12:00:00\0" "3\0News jingle\0"
                   "/srv/news.mp3\0\0Can't execute file: /srv/$HOME `x`.mp3\nno such file\0"));
    QCOMPARE(read("record.sh.link down"),
             QByteArray("[2026-12-10 12:00:00.003 +01:00][link down][][][][][][No link]"));
    QCOMPARE(read("record.sh.missed"),
             "[2026-12-10 12:00:00.003 +01:00][missed][12:00:00][3][" + QByteArray(4000, 'c') +
                 "…][/srv/news.mp3][][more than a minute late]");
    QCOMPARE(read("record.sh.missed.in"),
             bytes("2026-12-10 12:00:00.003 +01:00\0missed\0" "12:00:00\0" "3\0") +
                 QByteArray(200 * 1024, 'c') + bytes("\0/srv/news.mp3\0\0more than a minute late\0"));
    QCOMPARE(said_, QStringList());
}

void TestServiceParts::alertCommandFailures_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("said");
    QTest::newRow("exit status") << QByteArray("exit 3\n")
                                 << "The alert command failed: %1 exited with status 3 (for %2)";
    QTest::newRow("signal") << QByteArray("kill -KILL $$\n")
                            << "The alert command failed: %1 ended by signal 9 (for %2)";
    QTest::newRow("not there") << QByteArray()
                               << "Can't run the alert command: %1: no such file (for %2)";
    QTest::newRow("not a program")
        << QByteArray("-") << "Can't run the alert command: %1: no permission (for %2)";
}

// Said once per event, with the event it was for.
void TestServiceParts::alertCommandFailures() {
    QFETCH(QByteArray, body);
    QFETCH(QString, said);
    QString program = script(QTest::currentDataTag(), body);
    if (body.isEmpty())
        program = dir_.filePath("missing");
    else if (body == "-")
        QFile::setPermissions(program, QFileDevice::ReadOwner);
    AlertCommand alert(program, collect());
    alert.run(at(rowEvent("failed", "Can't execute file")));
    alert.run(at(plainEvent("link down", "No link")));
    QTRY_COMPARE(alert.running(), 0);
    QTest::qWait(300);
    // The two may end in either order.
    said_.sort();
    QCOMPARE(said_, QStringList({said.arg(program, "failed 12:00:00  P3  News jingle"),
                                 said.arg(program, "link down")}));
}

// A command that hangs holds up nothing and does not pile up: the ninth
// event waits its turn. One still running when the service goes is left to
// finish (the alert of a run that ended by itself is started just before the
// end); one still waiting is said as not sent.
void TestServiceParts::alertCommandIsNotWaitedFor() {
    const QString hang = script("hang.sh", "echo $$ >> \"$0.pids\"\nsleep 1\ntouch \"$0.done\"\n"
                                           "exec sleep 30\n");
    std::vector<pid_t> pids;
    {
        AlertCommand alert(hang, collect());
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 9; ++i)
            alert.run(at(plainEvent("link down", "No link")));
        QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(alert.running(), 8);
        QVERIFY(!alert.idle());
        QTRY_COMPARE(read("hang.sh.pids").count('\n'), 8);
        QCOMPARE(said_, QStringList());
    }
    QCOMPARE(said_,
             QStringList({"1 alert was not sent: the run ended (the first for link down)"}));
    for (const QByteArray& pid : read("hang.sh.pids").split('\n'))
        if (!pid.isEmpty())
            pids.push_back(pid_t(pid.toInt()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(hang + ".done"), 5000);
    for (pid_t pid : pids) {
        QCOMPARE(::kill(pid, 0), 0);
        ::kill(pid, SIGKILL);
    }
}

// Twelve rows fail in one second and the command hangs for one of them:
// that one is stopped at its time limit, with the sleep it started, and
// said; the other eleven are told.
void TestServiceParts::alertsWaitTheirTurn() {
    const QString program =
        script("turn.sh", "if [ \"$4\" = 5 ]; then sleep 600 & echo $! > \"$0.child\"; wait; fi\n"
                          "echo \"$4\" >> \"$0.told\"\n");
    AlertCommand alert(program, collect(), nullptr, std::chrono::milliseconds(1500));
    for (int output = 1; output <= 12; ++output) {
        AsRunEvent failed = rowEvent("failed", "Can't write to port");
        failed.output = QString::number(output);
        alert.run(at(failed));
    }
    QTRY_COMPARE(read("turn.sh.told").split('\n').size(), 12);
    QVERIFY(!alert.idle());
    QTRY_VERIFY_WITH_TIMEOUT(alert.idle(), 5000);
    QList<QByteArray> told = read("turn.sh.told").split('\n');
    told.removeLast();
    std::sort(told.begin(), told.end(), [](auto& a, auto& b) { return a.toInt() < b.toInt(); });
    QCOMPARE(told, QList<QByteArray>({"1", "2", "3", "4", "6", "7", "8", "9", "10", "11", "12"}));
    QCOMPARE(said_, QStringList({"The alert command took too long: " + program +
                                 " was stopped after 1.5 s (for failed 12:00:00  P5  News jingle)"}));
    const pid_t child = pid_t(read("turn.sh.child").trimmed().toInt());
    QVERIFY(child > 0);
    QTRY_VERIFY(::kill(child, 0) != 0);
}

// A process at its limit of open files has no descriptor for the fields'
// standard input: that is said, and nothing is started.
void TestServiceParts::alertCommandWithoutDescriptors() {
    const QString program = script("started.sh", "touch \"$0.ran\"\n");
    AlertCommand alert(program, collect());
    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // The lowest free descriptor becomes the limit: the next one opened fails.
    const int lowestFree = ::dup(STDERR_FILENO);
    QVERIFY(lowestFree > 0);
    ::close(lowestFree);
    rlimit tight = before;
    tight.rlim_cur = rlim_t(lowestFree);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    alert.run(at(plainEvent("link down", "No link")));
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &before), 0);
    QCOMPARE(said_, QStringList({"Can't run the alert command: " + program +
                                 ": Too many open files (for link down)"}));
    QTest::qWait(500);
    QVERIFY(!QFile::exists(program + ".ran"));
    QVERIFY(alert.idle());
}

// More events than may wait: those that find no room are counted, and told
// in one alert once the queue has room, after what waited before them.
void TestServiceParts::alertsThatFindNoRoomAreCounted() {
    const QString program = script("slow.sh", "sleep 0.2\necho \"$2 $4 $8\" >> \"$0.told\"\n");
    AlertCommand alert(program, collect());
    const int events = AlertCommand::kMostRunning + AlertCommand::kMostWaiting + 3;
    for (int output = 1; output <= events; ++output) {
        AsRunEvent failed = rowEvent("failed", "Can't write to port");
        failed.output = QString::number(output);
        alert.run(at(failed));
    }
    QTRY_VERIFY_WITH_TIMEOUT(alert.idle(), 20000);
    const QList<QByteArray> told = read("slow.sh.told").split('\n');
    QCOMPARE(told.size(), 8 + 64 + 1 + 1);
    const QString text = "3 alerts were not sent: 64 were waiting already (the first for failed "
                         "12:00:00  P73  News jingle, the last for failed 12:00:00  P75  News "
                         "jingle)";
    QVERIFY(told.contains("alerts not sent  " + text.toUtf8()));
    QCOMPARE(said_, QStringList({text}));
}

void TestServiceParts::linkDropsAreFolded_data() {
    QTest::addColumn<QStringList>("steps"); // "down 12:00:01", "back 12:00:02", "wait", "flush"
    QTest::addColumn<QStringList>("told");
    QTest::newRow("a drop that lasts")
        << QStringList{"down 12:00:01", "wait", "back 12:01:00", "wait"}
        << QStringList{"link down No link", "link back Link OK"};
    QTest::newRow("a drop that mends at once")
        << QStringList{"down 12:00:01", "back 12:00:02", "wait"}
        << QStringList{"link back Link OK (down once since 12:00:01: No link)"};
    QTest::newRow("a flapping link")
        << QStringList{"down 12:00:01", "back 12:00:02", "down 12:00:03", "back 12:00:04",
                       "down 12:00:05", "back 12:00:06", "wait"}
        << QStringList{"link back Link OK (down 3 times since 12:00:01: No link)"};
    QTest::newRow("flaps, then down for good")
        << QStringList{"down 12:00:01", "back 12:00:02", "down 12:00:03", "wait", "back 12:05:00",
                       "wait"}
        << QStringList{"link down No link (after a short drop since 12:00:01)", "link back Link OK"};
    QTest::newRow("three flaps, then down for good")
        << QStringList{"down 12:00:01", "back 12:00:02", "down 12:00:03", "back 12:00:04",
                       "down 12:00:05", "back 12:00:06", "down 12:00:07", "wait"}
        << QStringList{"link down No link (after 3 short drops since 12:00:01)"};
    QTest::newRow("a told drop that flaps back")
        << QStringList{"down 12:00:01", "wait", "back 12:01:00", "down 12:01:01", "back 12:01:02",
                       "down 12:01:03", "back 12:01:04", "wait"}
        << QStringList{"link down No link", "link back Link OK (it went down 2 more times meanwhile)"};
    QTest::newRow("a told drop that comes back once and drops again")
        << QStringList{"down 12:00:01", "wait", "back 12:01:00", "down 12:01:01", "wait"}
        << QStringList{"link down No link"};
    QTest::newRow("the run ends while a drop is held")
        << QStringList{"down 12:00:01", "flush"} << QStringList{"link down No link"};
    QTest::newRow("back without a drop") << QStringList{"back 12:00:01", "wait"} << QStringList{};
}

// What the person is told of a link that drops and comes back; the settle
// time is 300 ms here, 10 s in the service.
void TestServiceParts::linkDropsAreFolded() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, told);
    QStringList seen;
    LinkFold fold(
        [&](const ServiceEvent& e) {
            seen << e.event.event + " " + e.event.detail;
            QVERIFY(e.time.startsWith("2026-12-10 12:"));
        },
        std::chrono::milliseconds(300));
    for (const QString& step : steps) {
        const QStringList words = step.split(' ');
        if (words[0] == "wait") {
            QTest::qWait(600);
        } else if (words[0] == "flush") {
            fold.flush();
        } else {
            const bool down = words[0] == "down";
            fold.take({"2026-12-10 " + words[1] + ".250 +01:00",
                       plainEvent(down ? "link down" : "link back", down ? "No link" : "Link OK")});
            QTest::qWait(20);
        }
    }
    QTest::qWait(400);
    QCOMPARE(seen, told);
}

void TestServiceParts::statusForAPerson() {
    ServiceState state;
    state.runningSince = QDateTime::fromString("2026-12-10T06:00:00-03:30", Qt::ISODate);
    state.processId = 4242;
    state.settingsFile = "/home/op/.config/cantrel/Cantrel.ini";
    state.monthCalendar = "/srv/month.31d";
    state.dayFile = "/srv/mon\x1b[31mday.24h";
    state.connectionText = "Connection: COM1   Device ID: 0";
    state.linkText = "Link OK";
    state.runAdvance = 2;
    state.nextRow = {"12:00:00", "3", "News jingle", "/srv/news.mp3"};
    state.msToNext = 252001;
    state.problems = {"calendar not loaded: /srv/month.31d: 'x' is not a valid integer value; "
                      "the calendar read before runs on until it reads"};
    state.recentEvents = {
        {"2026-12-10 11:59:58.001 -03:30", rowEvent("opened", {})},
        {"2026-12-10 12:00:00.002 -03:30", rowEvent("fired", {}, 2)},
        {"2026-12-10 12:00:00.003 -03:30", {"fired", "12:00:00", "0", "", "", -1500, ""}},
        {"2026-12-10 12:00:01.000 -03:30", plainEvent("link down", "No link")}};
    QCOMPARE(
        statusText(state),
        QStringLiteral("cantrel --run is running since 2026-12-10 06:00:00 -03:30 (process 4242)\n"
                       "Settings: /home/op/.config/cantrel/Cantrel.ini\n"
                       "Calendar: /srv/month.31d\n"
                       "Day file: /srv/mon [31mday.24h, run advance 2 s\n"
                       "Connection: COM1   Device ID: 0   Link OK\n"
                       "Next: 12:00:00  P3  News jingle  in 0:04:13\n"
                       "Problem: calendar not loaded: /srv/month.31d: 'x' is not a valid "
                       "integer value; the calendar read before runs on until it reads\n"
                       "Last events:\n"
                       "  2026-12-10 11:59:58.001 -03:30  opened  12:00:00  P3  News jingle  "
                       "/srv/news.mp3\n"
                       "  2026-12-10 12:00:00.002 -03:30  fired  12:00:00  P3  News jingle  "
                       "/srv/news.mp3  2 ms late\n"
                       "  2026-12-10 12:00:00.003 -03:30  fired  12:00:00  P0  1500 ms early\n"
                       "  2026-12-10 12:00:01.000 -03:30  link down  No link\n"));
    state.nextRow.clear();
    state.recentEvents.clear();
    state.problems.clear();
    QVERIFY(statusText(state).endsWith("Next: no more rows today\nLast events:\n"));

    // Relays on the network: each one's target and last answer, after the next row.
    state.connectionText = "Connection: Network";
    state.linkText = "Link error";
    state.relays = {"Output 1  modbus 10.0.0.5:502 unit 1 coil 0  confirmed at 12:00:00",
                    "Output 9  http GET http://10.0.0.9/relay/0  failed at 12:00:01: No "
                    "confirmation from the relay: output 9, http GET http://10.0.0.9/relay/0: "
                    "connection refused"};
    QVERIFY2(statusText(state).endsWith(
                 "Connection: Network   Link error\n"
                 "Next: no more rows today\n"
                 "Relay: Output 1  modbus 10.0.0.5:502 unit 1 coil 0  confirmed at 12:00:00\n"
                 "Relay: Output 9  http GET http://10.0.0.9/relay/0  failed at 12:00:01: No "
                 "confirmation from the relay: output 9, http GET http://10.0.0.9/relay/0: "
                 "connection refused\n"
                 "Last events:\n"),
             qPrintable(statusText(state)));
}

QTEST_GUILESS_MAIN(TestServiceParts)
#include "test_service_parts.moc"
