// `cantrel --run` as a service, as a process on the test's private session
// bus: its state and events through the client, its two calls reaching the
// simulated device, `cantrel --status`, a run that cannot be watched, and the
// notifications and alert command of what matters.
#include "NotificationServer.h"
#include "ServiceStation.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <numeric>

using namespace cantrel;
using namespace cantrel::test;

namespace {

// An alert command that records its arguments as one line, written at once:
// alerts run side by side, and a line written piece by piece would mix with
// another's.
const QByteArray kOneLinePerAlert = QByteArrayLiteral(
    "line=; for a in \"$@\"; do line=\"$line[$a]\"; done\nprintf '%s\\n' \"$line\" >> \"$0.args\"\n");

struct StatusRun {
    int status;
    QString out;
    QString err;
};

StatusRun status(const Station& s, const QStringList& extra = {}) {
    QProcess run;
    s.start(run, {"--status"}, extra);
    if (!run.waitForFinished(10000))
        return {-1, {}, {}};
    return {run.exitCode(), QString::fromUtf8(run.readAllStandardOutput()),
            QString::fromUtf8(run.readAllStandardError())};
}

// What a client of the standard properties interface hears from the service.
class PropertiesWatcher final : public QObject {
    Q_OBJECT
  public:
    QList<QVariantMap> changes;
  public slots:
    void changed(const QString& interface, const QVariantMap& values, const QStringList&) {
        if (interface == kServiceInterface)
            changes << values;
    }
};

} // namespace

class TestRunService : public QObject {
    Q_OBJECT
  private slots:
    void stateEventsAndCalls();
    void aFloodOfCallsHoldsNothing();
    void statusCommand();
    void cannotBeWatched();
    void toldWhenItMatters();
    void toldOfRowsMissedInASuspend();
    void aPortTheWindowHoldsIsNoLinkFailure();
    void propertiesChangedAsAdvertised();
};

// The state against what the run was given; one event signal per line of
// the as-run log, in order, with the line's fields; an output fired by hand
// reaches the device once and is logged executed; a row executed fires.
void TestRunService::stateEventsAndCalls() {
    Station s;
    QVERIFY(s.device.start());
    const QString media = s.path("a b.mp3");
    s.write("a b.mp3", "sound");
    const QString day = s.setUp({s.at(6) + ",3,first,\"" + media + "\"", s.at(600) + ",4,second,"});
    ServiceClient client;
    QList<ServiceEvent> events;
    connect(&client, &ServiceClient::eventLogged, this,
            [&events](const ServiceEvent& event) { events << event; });
    int started = 0, stopped = 0, changed = 0;
    connect(&client, &ServiceClient::serviceStarted, this, [&started] { ++started; });
    connect(&client, &ServiceClient::serviceStopped, this, [&stopped] { ++stopped; });
    connect(&client, &ServiceClient::stateChanged, this, [&changed] { ++changed; });
    QVERIFY(!client.serviceRunning());

    const QDateTime before = s.clock.now().addSecs(-1);
    QProcess run;
    s.start(run);
    QTRY_VERIFY_WITH_TIMEOUT(client.serviceRunning(), 10000);
    QTRY_COMPARE(started, 1);
    // Read before the link is up (the first link test is 3 s away), while
    // the first row is still ahead.
    const ServiceState state = client.readState().value_or(ServiceState());
    QVERIFY(state.runningSince >= before && state.runningSince <= s.clock.now());
    QCOMPARE(state.processId, quint32(run.processId()));
    QCOMPARE(state.settingsFile, s.path("Cantrel.ini"));
    QCOMPARE(state.monthCalendar, s.path("month.31d"));
    QCOMPARE(state.dayFile, day);
    QCOMPARE(state.connectionText, QStringLiteral("Connection: COM1   Device ID: 0"));
    QCOMPARE(stateWithLink(client).linkText, QStringLiteral("Link OK"));
    QCOMPARE(state.runAdvance, 0);
    QCOMPARE(state.outputCount, 16);
    QCOMPARE(state.nextRow, QStringList({s.at(6), "3", "first", media}));
    QVERIFY2(state.msToNext > 0 && state.msToNext <= 6000,
             qPrintable(QString::number(state.msToNext)));
    QCOMPARE(state.marks, QStringList({"", ""}));
    QCOMPARE(state.recentEvents.size(), 2);
    QCOMPARE(state.recentEvents[0].fields().mid(1),
             QStringList({"day loaded", "", "", "", "", "", day}));
    QCOMPARE(state.recentEvents[1].fields().mid(1),
             QStringList(
                 {"run entered", "", "", "", "", "",
                  "calendar " + s.path("month.31d") + ", day file " + day + ", run advance 0 s"}));

    // Outputs by hand, as radio-button clicks; the ones not there refused.
    changed = 0;
    for (int output = 5; output <= 10; ++output)
        QCOMPARE(answerOf([&](auto done) { client.fireOutput(output, done); }), QString());
    QCOMPARE(answerOf([&](auto done) { client.fireOutput(17, done); }),
             QStringLiteral("No output 17: the connection has outputs 1 to 16"));
    QCOMPARE(answerOf([&](auto done) { client.fireOutput(0, done); }),
             QStringLiteral("No output 0: the connection has outputs 1 to 16"));
    QCOMPARE(answerOf([&](auto done) { client.executeRow(3, done); }),
             "No row 3: today's day file " + day + " has rows 1 to 2");
    QCOMPARE(answerOf([&](auto done) { client.executeRow(2, done); }), QString());
    QTRY_VERIFY_WITH_TIMEOUT(s.log().contains("\tfired\t" + s.at(6).toUtf8()), 10000);
    // The row tried by hand still waits for its own time.
    QTRY_COMPARE(client.readState().value_or(ServiceState()).marks, QStringList({"+", ""}));
    QVERIFY(changed > 0);
    for (int output = 4; output <= 10; ++output)
        QCOMPARE(s.requestsFor(output), 1);
    QCOMPARE(s.requestsFor(3), 1);
    const QByteArray log = s.log();
    for (int output = 5; output <= 10; ++output)
        QCOMPARE(log.count("\texecuted\t\t" + QByteArray::number(output) +
                           "\t\t\t\tby hand over the bus\n"),
                 1);
    QCOMPARE(log.count("\texecuted\t" + s.at(600).toUtf8() + "\t4\tsecond\t\t\tby hand over the bus\n"), 1);

    // The last ten events the state keeps are ten events in a row as the
    // signals gave them (the signals may still bring one logged meanwhile).
    QTRY_COMPARE(events.size(), int(linesOf(s.log()).size()));
    QList<QStringList> kept;
    for (const ServiceEvent& event : client.readState().value_or(ServiceState()).recentEvents)
        kept << event.fields();
    QCOMPARE(kept.size(), 10);
    const auto keptInARow = [&] {
        QList<QStringList> signalled;
        for (const ServiceEvent& event : events)
            signalled << event.fields();
        for (qsizetype end = kept.size(); end <= signalled.size(); ++end)
            if (signalled.mid(end - kept.size(), kept.size()) == kept)
                return true;
        return false;
    };
    QTRY_VERIFY(keptInARow());

    QCOMPARE(endWith(run, SIGTERM), 0);
    QTRY_COMPARE(stopped, 1);
    QVERIFY(!client.serviceRunning());
    // The last, run left, too: it went out before the program ended.
    QTRY_COMPARE(events.size(), int(linesOf(s.log()).size()));
    QStringList signalled;
    for (const ServiceEvent& event : events)
        signalled << event.fields().join(u'\t');
    QCOMPARE(signalled, linesOf(s.log()));
}

// For a person at a terminal: what runs, its files, connection and link,
// the next row and the last events; 3 when nothing runs, 1 without a bus.
// 1,000 FireOutput calls at once, the device answering late (each exchange
// takes the whole read): past a few waiting they are refused at once as
// busy, and the rows due meanwhile reach the device on their second. A stop
// with calls queued ends within a second, sends none of them, answers each
// with an error and counts them in one log line.
void TestRunService::aFloodOfCallsHoldsNothing() {
    Station s;
    QVERIFY(s.device.start({"--micro", "--late-ms", "150"}));
    s.setUp({s.at(6) + ",3,first,", s.at(8) + ",4,second,"});
    ServiceClient client;
    QProcess run;
    s.start(run);
    QTRY_VERIFY_WITH_TIMEOUT(client.serviceRunning(), 10000);
    QCOMPARE(stateWithLink(client).linkText, QStringLiteral("Link OK"));
    s.device.setMode("late");

    QMap<QString, int> answers;
    const auto count = [&answers](const QString& failure) { ++answers[failure]; };
    for (int i = 0; i < 1000; ++i)
        client.fireOutput(5, count);
    QTRY_COMPARE_WITH_TIMEOUT(std::accumulate(answers.begin(), answers.end(), 0), 1000, 20000);
    const QString busy =
        QStringLiteral("The device is busy: 8 outputs asked by hand are still waiting for the line");
    // The few let through went out one by one; a late answer may be read
    // as the next request's (the reply does not say which one it answers).
    QString seen;
    for (auto a = answers.begin(); a != answers.end(); ++a)
        seen += QStringLiteral("%1 x [%2]; ").arg(a.value()).arg(a.key());
    QVERIFY2(answers.value(busy) >= 980, qPrintable(seen));
    QTRY_COMPARE(s.requestsFor(5), 1000 - answers.value(busy));

    // The rows' requests at the device, against their second on the real clock.
    QTRY_VERIFY_WITH_TIMEOUT(s.requestsFor(4) > 0, 15000);
    for (const auto& [output, seconds] : {std::pair{3, 6}, std::pair{4, 8}}) {
        const qint64 dueNs = (s.now.addSecs(seconds).toSecsSinceEpoch() - s.offsetSecs) * 1000000000;
        const QString request = QStringLiteral("FD 00 %1 ").arg(output, 2, 16, QLatin1Char('0'));
        qint64 lateNs = -1;
        for (const auto& [ns, text] : s.device.stampedRequests())
            if (text.startsWith(request))
                lateNs = ns - dueNs;
        QVERIFY2(lateNs >= 0 && lateNs < 50'000'000, qPrintable(QString::number(lateNs)));
        qInfo("row of output %d at the device %.3f ms after its second", output, lateNs / 1e6);
    }
    qInfo("%d of 1000 calls refused as busy", answers.value(busy));

    // Settings read again while calls wait for the line: the main loop does
    // not wait for the line to take the new device ID.
    QMap<QString, int> waited;
    for (int i = 0; i < 8; ++i)
        client.fireOutput(7, [&waited](const QString& failure) { ++waited[failure]; });
    QTRY_VERIFY_WITH_TIMEOUT(s.requestsFor(7) > 0, 5000);
    s.write("Cantrel.ini", "file31d=" + s.path("month.31d").toUtf8() +
                               "\r\nPort=2\r\nDeviceID=5\r\nRunAdvance=0\r\n");
    ::kill(pid_t(run.processId()), SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(s.log().contains("\tsettings loaded\t\t\t\t\t\tdevice ID 0 -> 5\n"), 5000);
    QElapsedTimer reading;
    reading.start();
    QVERIFY(client.readState());
    QVERIFY2(reading.elapsed() < 200, qPrintable(QString::number(reading.elapsed())));
    qInfo("state read in %lld ms right after SIGHUP, 8 calls waiting", reading.elapsed());
    QTRY_COMPARE_WITH_TIMEOUT(std::accumulate(waited.begin(), waited.end(), 0), 8, 10000);

    // Calls queued, then the stop.
    answers.clear();
    for (int i = 0; i < 8; ++i)
        client.fireOutput(6, count);
    QTRY_VERIFY_WITH_TIMEOUT(!s.device.requests().filter("FD 05 06 ").isEmpty(), 5000);
    QElapsedTimer stopping;
    stopping.start();
    ::kill(pid_t(run.processId()), SIGTERM);
    QVERIFY(run.waitForFinished(5000));
    QVERIFY2(stopping.elapsed() < 1000, qPrintable(QString::number(stopping.elapsed())));
    qInfo("stopped %lld ms after SIGTERM", stopping.elapsed());
    QTRY_COMPARE_WITH_TIMEOUT(std::accumulate(answers.begin(), answers.end(), 0), 8, 5000);
    const int notSent = answers.value(QStringLiteral("Can't write to port: the run has ended"));
    QCOMPARE(int(s.device.requests().filter("FD 05 06 ").size()), 8 - notSent);
    QVERIFY(notSent >= 5);
    qInfo("%d of the 8 calls queued at the stop not sent", notSent);
    QVERIFY2(s.log().count("\tfailed\t\t\t\t\t\t" + QByteArray::number(notSent) +
                           " outputs asked by hand were not sent: the run has ended\n") == 1,
             s.log().right(600).constData());
}

void TestRunService::statusCommand() {
    Station s;
    QVERIFY(s.device.start());
    const QString day = s.setUp({s.at(3) + ",3,first,", s.at(3600) + ",4,second,"});
    ServiceClient client;
    QProcess run;
    s.start(run);
    QTRY_VERIFY_WITH_TIMEOUT(s.log().contains("\tfired\t"), 10000);
    const ServiceState state = stateWithLink(client);

    const StatusRun running = status(s);
    QCOMPARE(running.status, 0);
    QCOMPARE(running.err, QString());
    // Each line of the log as a person reads it.
    QStringList events;
    for (const QString& line : linesOf(s.log())) {
        const QStringList f = line.split(u'\t');
        if (f[1] == "day loaded" || f[1] == "run entered")
            events << QStringLiteral("  %1  %2  %3").arg(f[0], f[1], f[7]);
        else if (f[1] == "opened")
            events << QStringLiteral("  %1  opened  %2  P3  first").arg(f[0], s.at(3));
        else if (f[1] == "fired")
            events << QStringLiteral("  %1  fired  %2  P3  first  %3 ms late")
                          .arg(f[0], s.at(3), f[6]);
        else
            events << line;
    }
    const QStringList lines = running.out.split(u'\n');
    QCOMPARE(lines.mid(0, 5),
             QStringList({"cantrel --run is running since " +
                              state.runningSince.toString("yyyy-MM-dd HH:mm:ss") +
                              " +00:00 (process " + QString::number(run.processId()) + ")",
                          "Settings: " + s.path("Cantrel.ini"), "Calendar: " + s.path("month.31d"),
                          "Day file: " + day + ", run advance 0 s",
                          "Connection: COM1   Device ID: 0   Link OK"}));
    QVERIFY2(QRegularExpression("^Next: " + s.at(3600) + "  P4  second  in 0:59:[45]\\d$")
                 .match(lines[5])
                 .hasMatch(),
             qPrintable(lines[5]));
    QCOMPARE(lines.mid(6), QStringList({"Last events:"}) + events + QStringList({""}));

    QCOMPARE(endWith(run, SIGTERM), 0);
    const StatusRun none = status(s);
    QCOMPARE(none.status, 3);
    QCOMPARE(none.out, QStringLiteral("cantrel --run is not running: no service on this user's "
                                      "session bus\n"));
    QCOMPARE(none.err, QString());

    const StatusRun noBus = status(s, {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + s.path("no-bus")});
    QCOMPARE(noBus.status, 1);
    QCOMPARE(noBus.out, QString());
    QCOMPARE(noBus.err, "cantrel: no session bus to ask (Failed to connect to socket " +
                            s.path("no-bus") + ": No such file or directory)\n");
}

// A second run finds the name taken, and a run without a bus has nowhere to
// be: each says so once and runs as it would have.
void TestRunService::cannotBeWatched() {
    Station s;
    QVERIFY(s.device.start());
    // Three runs start before the row: time enough on a busy machine.
    s.setUp({s.at(8) + ",3,first,"});
    ServiceClient client;
    QProcess first, second, alone;
    s.start(first);
    QTRY_VERIFY_WITH_TIMEOUT(client.serviceRunning(), 10000);
    // On the parallel port, with a trace to see its pulse.
    const QStringList parallel = {"CANTREL_PORT_TRACE=" + s.path("trace"),
                                  "XDG_STATE_HOME=" + s.path("second")};
    s.write("second.ini", "file31d=" + s.path("month.31d").toUtf8() + "\r\nPort=0\r\n");
    s.start(second, {"--run", "--settings", "second.ini"}, parallel);
    s.start(alone, {"--run", "--settings", "second.ini"},
            {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + s.path("no-bus"),
             "CANTREL_PORT_TRACE=" + s.path("trace-alone"), "XDG_STATE_HOME=" + s.path("alone")});
    QTRY_VERIFY_WITH_TIMEOUT(s.read("trace").contains(" 0378 FB") &&
                                 s.read("trace-alone").contains(" 0378 FB") &&
                                 s.requestsFor(3) == 1,
                             20000);
    QCOMPARE(client.readState().value_or(ServiceState()).processId, quint32(first.processId()));
    QCOMPARE(endWith(second, SIGTERM), 0);
    QCOMPARE(endWith(alone, SIGTERM), 0);
    QCOMPARE(endWith(first, SIGTERM), 0);
    QCOMPARE(saidLines(second.readAllStandardError(),
                       "Cannot be watched: another cantrel --run has org.cantrel.Cantrel.Service "
                       "on the session bus; cantrel --status sees that one"),
             1);
    QCOMPARE(saidLines(alone.readAllStandardError(),
                       "Cannot be watched: no session bus (Failed to connect to socket " +
                           s.path("no-bus") +
                           ": No such file or directory); cantrel --status cannot see this run "
                           "and no desktop notification is posted"),
             1);
    QVERIFY(!first.readAllStandardError().contains("Cannot be watched"));
}

// A row that fails, the link down and back within seconds, and today's file
// saved so that it no longer reads: each a notification and a start of the
// alert command with its log fields, the short drop as one event; a row
// that fires is neither. The file that does not
// read ends nothing: the run says it once, shows it in its state while it
// lasts, and runs the rows it had.
void TestRunService::toldWhenItMatters() {
    NotificationServer server;
    QVERIFY(server.start());
    Station s;
    QVERIFY(s.device.start());
    // A second to tell, as a mail would take.
    const QString recorder =
        s.script("alert.sh", "sleep 1\n" + kOneLinePerAlert);
    const QString media = s.path("gone.mp3");
    const QString day = s.setUp({s.at(3) + ",3,first," + media, s.at(4) + ",4,second,",
                                 s.at(25) + ",5,third,"});
    ServiceClient client;
    QProcess run;
    s.start(run, {"--run"}, {"CANTREL_ALERT=" + recorder});
    QTRY_VERIFY_WITH_TIMEOUT(s.log().contains("\tfired\t"), 10000);
    s.device.setMode("silent");
    QTRY_VERIFY_WITH_TIMEOUT(s.log().contains("\tlink down\t"), 10000);
    s.device.setMode("normal");
    QTRY_VERIFY_WITH_TIMEOUT(s.log().contains("\tlink back\t"), 10000);
    s.write("today.24h.new", s.at(3).toUtf8() + ",3,first,\r\nxx:yy,4,second,\r\n");
    QVERIFY(QFile::rename(s.path("today.24h.new"), day) ||
            (QFile::remove(day) && QFile::rename(s.path("today.24h.new"), day)));
    const QString unread = "'xx:yy' in row 2 of " + day +
                           " is not a valid time; the rows read before run on until it reads";
    QTRY_VERIFY_WITH_TIMEOUT(s.log().contains("\tday not loaded\t"), 10000);
    QCOMPARE(client.readState().value_or(ServiceState()).problems,
             QStringList{"day not loaded: " + unread});
    QTRY_VERIFY_WITH_TIMEOUT(s.log().contains("\tfired\t" + s.at(25).toUtf8()), 30000);
    QCOMPARE(run.state(), QProcess::Running);

    // The drop mended within 10 s: told once, as the link back, after 10 s
    // of the link staying up; the log has both.
    const QStringList lines = linesOf(s.log());
    const QString downAt =
        *std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.contains("\tlink down\t"); });
    const QString drop = " (down once since " + downAt.mid(11, 8) + ": No link)";
    QStringList notified = {"Failed: " + s.at(3) + "  P3  first  Can't execute file: " + media +
                                ": no such file  replaces 0  stays",
                            "Day not loaded  " + unread + "  replaces 0  stays",
                            "Link back  Link OK" + drop + "  replaces 0  goes"};
    QTRY_COMPARE_WITH_TIMEOUT(server.seen().size(), 3, 15000);
    QStringList seen = server.seen();
    seen.sort();
    notified.sort();
    QCOMPARE(seen, notified);
    QStringList told;
    for (const QString& line : lines)
        for (const char* event : {"\tfailed\t", "\tlink back\t", "\tday not loaded\t"})
            if (line.contains(QLatin1String(event)))
                told << "[" + line.split(u'\t').join("][") + (line.contains("\tlink back\t") ? drop : "") + "]";
    QCOMPARE(told.size(), 3);
    told.sort();
    QTRY_COMPARE_WITH_TIMEOUT(linesOf(s.read("alert.sh.args")).size(), 3, 15000);
    QStringList alerted = linesOf(s.read("alert.sh.args"));
    alerted.sort();
    QCOMPARE(alerted, told);
    QCOMPARE(endWith(run, SIGTERM), 0);
}

// The machine asleep over three rows (the clock, real and steady, moved on
// 90 s at once by libfaketime): each row is logged missed and given to the
// alert command, the desktop gets one notification for the three, and the
// row after the wake fires.
void TestRunService::toldOfRowsMissedInASuspend() {
    if (!QFileInfo::exists(kFaketime))
        QSKIP("libfaketime is not installed");
    NotificationServer server;
    QVERIFY(server.start());
    Station s;
    QVERIFY(s.device.start());
    const QString recorder =
        s.script("alert.sh", kOneLinePerAlert);
    s.setUp({s.at(20) + ",3,first,", s.at(25) + ",4,second,", s.at(30) + ",5,third,",
             s.at(110) + ",6,\"after the wake\","});
    // The station's clock, read from a file the test rewrites to jump it,
    // the steady clock with it, as in a suspend.
    const auto clockAhead = [&s](qint64 secs) {
        s.write("offset", QString::asprintf("%+lld\n", s.offsetSecs + secs).toLatin1());
    };
    clockAhead(0);
    s.environment = s.environment.filter(QRegularExpression("^(?!FAKETIME=|FAKETIME_DONT)"));
    QProcess run;
    s.start(run, {"--run"},
            {"CANTREL_ALERT=" + recorder, "FAKETIME_TIMESTAMP_FILE=" + s.path("offset")});
    QTRY_VERIFY_WITH_TIMEOUT(s.log().contains("\trun entered\t"), 10000);
    clockAhead(90);
    // The wake lands 90 s on from when the run came up, which a loaded
    // machine may take seconds to do: the row after it is well ahead.
    QTRY_VERIFY2_WITH_TIMEOUT(s.log().contains("\tfired\t" + s.at(110).toUtf8()),
                              s.log().constData(), 45000);
    QCOMPARE(endWith(run, SIGTERM), 0);

    QStringList missed;
    for (const QString& line : linesOf(s.log()))
        if (line.contains(QLatin1String("\tmissed\t")))
            missed << "[" + line.split(u'\t').join("][") + "]";
    QCOMPARE(missed.size(), 3);
    const QString why = missed[0].section(u'[', 8, 8).chopped(1);
    QVERIFY2(QRegularExpression("^the ticks were 9\\d\\.\\d s apart, more than 60 s$")
                 .match(why)
                 .hasMatch(),
             qPrintable(why));
    // The alert commands are not waited for and run side by side: on a loaded
    // machine the last may still be writing after the run has ended, and
    // they may write in any order.
    const auto sorted = [](QStringList lines) {
        lines.sort();
        return lines;
    };
    QTRY_COMPARE(sorted(linesOf(s.read("alert.sh.args"))), sorted(missed));
    QTRY_COMPARE(server.seen(),
                 QStringList({"Missed: 3 rows, " + s.at(20) + " to " + s.at(30) + "  " + why +
                              "\n" + s.at(20) + "  P3  first\n" + s.at(25) + "  P4  second\n" +
                              s.at(30) + "  P5  third  replaces 0  stays"}));
    QCOMPARE(s.requestsFor(6), 1);
    for (int output = 3; output <= 5; ++output)
        QCOMPARE(s.requestsFor(output), 0);
}

// The service started while a window of the program holds the port (one
// that does not see the service: no session bus): said once as such, with
// the window's process, and neither a link failure nor an alert; once the
// window lets go, the service takes the port, and its state gives the
// device's selection as the service read it.
void TestRunService::aPortTheWindowHoldsIsNoLinkFailure() {
    NotificationServer server;
    QVERIFY(server.start());
    Station s;
    QVERIFY(s.device.start());
    const QString recorder = s.script("alert.sh", kOneLinePerAlert);
    s.setUp({s.at(3600) + ",4,later,"});
    QProcess window;
    s.start(window, {},
            {"QT_QPA_PLATFORM=offscreen", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
    // The window has the port once the device hears its link test.
    QTRY_VERIFY_WITH_TIMEOUT(!s.device.requests().isEmpty(), 10000);

    ServiceClient client;
    QProcess run;
    s.start(run, {"--run"}, {"CANTREL_ALERT=" + recorder});
    const QString held = "COM1 (" + s.device.linkPath() + "): in use by the Cantrel window (process " +
                         QString::number(window.processId()) +
                         "); this run takes the port when the window lets it go\n";
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += run.readAllStandardError()).contains(held.toUtf8()), 10000);
    // Two link tests of the service's later, still held.
    QTest::qWait(6500);
    window.kill();
    QVERIFY(window.waitForFinished(10000));
    const ServiceState state = stateWithLink(client);
    QCOMPARE(state.linkText, QStringLiteral("Link OK"));
    QCOMPARE(state.selectedOutput, 1);
    QCOMPARE(endWith(run, SIGTERM), 0);
    said += run.readAllStandardError();
    QCOMPARE(said.count(held.toUtf8()), 1);
    QCOMPARE(said.count("in use"), 1);
    QVERIFY(!s.log().contains("\tlink "));
    QVERIFY(!QFileInfo::exists(s.path("alert.sh.args")));
    QCOMPARE(server.seen(), QStringList());
}

// The interface's properties promise the standard PropertiesChanged signal:
// it comes with the values that changed (the link up, a row's mark).
void TestRunService::propertiesChangedAsAdvertised() {
    Station s;
    QVERIFY(s.device.start());
    s.setUp({s.at(5) + ",3,first,"});
    PropertiesWatcher watcher;
    QVERIFY(QDBusConnection::sessionBus().connect(
        QString(), QString(kServicePath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"), &watcher,
        SLOT(changed(QString, QVariantMap, QStringList))));
    QProcess run;
    s.start(run);
    const auto heard = [&watcher](const QString& name, const QVariant& value) {
        for (const QVariantMap& values : watcher.changes)
            if (values.value(name) == value)
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(heard("LinkText", QStringLiteral("Link OK")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(heard("Marks", QStringList{"+"}), 10000);
    QTRY_VERIFY(heard("SelectedOutput", 3));
    QCOMPARE(endWith(run, SIGTERM), 0);
}

QTEST_GUILESS_MAIN(TestRunService)
#include "test_run_service.moc"
