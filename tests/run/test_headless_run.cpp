// `cantrel --run` as a process: real settings, calendar and day files in a
// temporary folder, the simulated device on a pseudo-terminal, a real opener
// script, and libfaketime where the day has to change.
#include "support/MovedClock.h"
#include "support/NotifySocket.h"
#include "support/StationFolder.h"
#include "run/RunLock.h"

#include <QDateTime>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <algorithm>
#include <optional>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace cantrel::test;
using cantrel::RunLock;

namespace {

// The station's folder, with an opener that notes each file it was given
// in "opened", and the schedule's files as the window writes them.
struct Station : StationFolder {
    Station() {
        opener = script("opener.sh", "printf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n");
    }
    // A day file of "time,output,comment,media" lines.
    QString writeDay(const QString& name, const QStringList& lines) const {
        write(name, lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n");
        return path(name);
    }
    void writeCalendar(const QList<std::pair<int, QString>>& days) const {
        QByteArray bytes;
        for (const auto& [day, file] : days)
            bytes += QByteArray::number(day) + ' ' + file.toUtf8() + "\r\n";
        write("month.31d", bytes);
    }
    // Today's day file with one row seconds from now, output 3 (rest: its
    // comment and media file), and the calendar naming it; gives its time.
    QString writeOneRowToday(int seconds, const QByteArray& rest) const {
        const QDateTime now = nowAwayFromMidnight();
        const QString time = now.addSecs(seconds).toString("HH:mm:ss");
        write("today.24h", time.toUtf8() + ",3," + rest + "\r\n");
        writeCalendar({{now.date().day(), path("today.24h")}});
        return time;
    }
    // cantrel --run until the device has had output 3 of the one row, and a
    // moment more for the run to log it, then SIGTERM; what it said, or
    // nothing when the request never came or the run did not end cleanly.
    std::optional<QString> runUntilTheRowIsAsked() const {
        QProcess run;
        start(run);
        if (!run.waitForStarted() || !QTest::qWaitFor([this] { return requestsFor(3) > 0; }, 10000))
            return std::nullopt;
        QTest::qWait(300);
        if (endWith(run, SIGTERM) != 0)
            return std::nullopt;
        return QString::fromUtf8(run.readAllStandardError());
    }
    // The settings as the window writes them, the window's own lines included.
    void writeSettings(int port, int runAdvance = 0) const {
        write("Cantrel.ini", "formLeft=10\r\nformTop=20\r\nfile24h=" + path("x.24h").toUtf8() +
                                 "\r\nfile31d=" + path("month.31d").toUtf8() +
                                 "\r\nLPTAddr=888\r\nPort=" + QByteArray::number(port) +
                                 "\r\nDeviceID=0\r\nRunAdvance=" + QByteArray::number(runAdvance) +
                                 "\r\n");
    }
    // The requests for outputs, in order, without the link test's probes
    // (outputs 0 and 1 with nothing selected): "FD 00 03" and so on.
    QStringList outputRequests() const {
        QStringList outputs;
        for (const QString& request : device.requests())
            if (!request.startsWith("FD 00 00 ") && !request.startsWith("FD 00 01 "))
                outputs << request.left(8);
        return outputs;
    }
};

// Waits for the wall clock to reach at.
void waitUntil(const QDateTime& at) {
    QTest::qWait(int(std::max<qint64>(0, QDateTime::currentDateTime().msecsTo(at))));
}

} // namespace

class TestHeadlessRun : public QObject {
    Q_OBJECT
  private slots:
    void runsTheDayUntilSignalled_data();
    void runsTheDayUntilSignalled();
    void cannotStart_data();
    void cannotStart();
    void aScheduleFileThatDoesNotReadNeverEndsTheRun_data();
    void aScheduleFileThatDoesNotReadNeverEndsTheRun();
    void serialDeviceComesLate();
    void secondRunOnOnePort();
    void parallelPortNotThere();
    void readsSchedulesItMayNotWrite();
    void newDayAndDayFileSavedAnew();
    void logItCannotWriteIsSaidOnce();
    void signalWhileAnOpenerDecides();
    void signalBeforeAPulseSendsNothing();
    void signalWhileAnOpenerRunsIsLogged_data();
    void signalWhileAnOpenerRunsIsLogged();
    void firedOnlyOnTheDevicesWord_data();
    void firedOnlyOnTheDevicesWord();
    void mediaNameThatIsNotUtf8();
    void secondRunEndsAtOnce();
    void waitsWhileTheWindowRuns();
    void springForwardUnderAMovedClock();
    void fallBackUnderAMovedClock();
    void notifiesSystemd_data();
    void notifiesSystemd();
    void realTimeRefusedIsSaidOnce();
    void hangUpReadsTheSettingsAgain();
    void planCarriesTheRunOverAWeekend();
    void planLooksAhead();
    void planLooksAheadFails_data();
    void planLooksAheadFails();
    void calendarNamesTheFileBesideIt();
};

void TestHeadlessRun::runsTheDayUntilSignalled_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

void TestHeadlessRun::runsTheDayUntilSignalled() {
    QFETCH(int, signal);
    Station s;
    QVERIFY(s.device.start());
    // Rows a few seconds ahead; output 1 is left alone, as the device reports
    // it selected at the first link test and that report fires it.
    const QDateTime now = nowAwayFromMidnight();
    const auto at = [&now](int seconds) { return now.addSecs(seconds).toString("HH:mm:ss"); };
    const QString day = s.writeDay(
        "today.24h", {at(3) + ",3,first,\"" + s.path("a b.mp3") + "\"", at(4) + ",4,second,"});
    s.write("a b.mp3", "sound");
    s.writeCalendar({{now.date().day(), day}});
    s.writeSettings(2);
    const QByteArray settings = s.read("Cantrel.ini");
    const QDateTime settingsTime = QFileInfo(s.path("Cantrel.ini")).lastModified();

    QProcess run;
    s.start(run);
    QVERIFY(run.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(s.requestsFor(4) > 0, 15000);

    // A second run on the same port is refused it, as any other program
    // would be, and goes on without it.
    QProcess second;
    s.start(second, {"--run"}, {"XDG_STATE_HOME=" + s.path("second-state")});
    QVERIFY(second.waitForStarted());
    QByteArray secondSaid;
    // Only gathers what was said, so it may be evaluated again once it holds.
    QTRY_VERIFY_WITH_TIMEOUT((secondSaid += second.readAllStandardError()).contains("Can't open port"),
                             10000);
    QCOMPARE(endWith(second, SIGTERM), 0);

    QCOMPARE(endWith(run, signal), 0);
    QCOMPARE(s.requestsFor(3), 1);
    QCOMPARE(s.requestsFor(4), 1);
    QCOMPARE(s.read("opened"), s.path("a b.mp3").toUtf8() + "\n");
    // The settings file is read, never written.
    QCOMPARE(s.read("Cantrel.ini"), settings);
    QCOMPARE(QFileInfo(s.path("Cantrel.ini")).lastModified(), settingsTime);
    // The port is free again.
    const int fd = ::open(QFile::encodeName(s.device.linkPath()).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(fd >= 0);
    QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);

    const QStringList lines = linesOf(run.readAllStandardError());
    // Its own lines with the local time; the as-run log's with ms and the offset.
    const QRegularExpression stamped(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d( |\\.\\d{3} [+-]\\d\\d:\\d\\d\\t)");
    for (const QString& line : lines)
        QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
    const QString all = lines.join('\n');
    // Once each: a second start of the run or load of the day would be a fault.
    QCOMPARE(all.count(QStringLiteral("\trun entered\t\t\t\t\t\tcalendar %1, day file %2, "
                                      "run advance 0 s\n")
                           .arg(s.path("month.31d"), day)),
             1);
    QCOMPARE(all.count("\tday loaded\t\t\t\t\t\t" + day + "\n"), 1);
    // The link test runs every 3 s; its panel is said when it changes only.
    QCOMPARE(lines.filter(QRegularExpression("^\\S+ \\S+ Link OK$")).size(), 1);
    QVERIFY2(lines.last().endsWith("\trun left\t\t\t\t\t\tterminated"), qPrintable(all));
    // What fires next is said when it changes, not at every tick: once for
    // each row, and nothing once the last has gone.
    const QStringList next = lines.filter(QRegularExpression("^\\S+ \\S+ Next: "));
    QCOMPARE(next.size(), 2);
    QVERIFY2(next[0].section(' ', 2).startsWith("Next: " + at(3) + "  P3  first  in 0:00:0"),
             qPrintable(next[0]));
    QVERIFY2(next[1].section(' ', 2).startsWith("Next: " + at(4) + "  P4  second  in 0:00:0"),
             qPrintable(next[1]));

    // The as-run log agrees with the device, and says the same on standard error.
    const QByteArray log =
        s.read("state/cantrel/as-run-" + now.toString("yyyy-MM-dd").toUtf8() + ".log");
    QCOMPARE(log.count("\topened\t" + at(3).toUtf8() + "\t3\tfirst\t" +
                       s.path("a b.mp3").toUtf8() + "\t\t\n"),
             1);
    QCOMPARE(log.count("\topened\t"), 1);
    for (const QByteArray& fired : {"\tfired\t" + at(3).toUtf8() + "\t3\tfirst\t",
                                    "\tfired\t" + at(4).toUtf8() + "\t4\tsecond\t"})
        QCOMPARE(log.count(fired), 1);
    QVERIFY2(log.contains("\trun entered\t\t\t\t\t\tcalendar " + s.path("month.31d").toUtf8()),
             log.constData());
    QVERIFY2(log.endsWith("\trun left\t\t\t\t\t\tterminated\n"), log.constData());
    for (const QByteArray& line : log.split('\n'))
        if (!line.isEmpty())
            QVERIFY2(all.contains(QString::fromUtf8(line)), line.constData());
}

void TestHeadlessRun::cannotStart_data() {
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("started"); // told systemd it was ready before it ended
    QTest::newRow("no settings file")
        << QString() << QStringList{"--run"} << "cantrel: cannot read the settings file Cantrel.ini"
        << false;
    QTest::newRow("named settings file missing")
        << QString() << QStringList{"--run", "--settings", "/nonexistent/c.ini"}
        << "cantrel: cannot read the settings file /nonexistent/c.ini" << false;
    QTest::newRow("a device ID out of range")
        << "file31d=month.31d\r\nPort=2\r\nDeviceID=999\r\n" << QStringList{"--run"}
        << "cantrel: cannot use the settings file %1/Cantrel.ini: DeviceID=999 is not a device ID "
           "from 0 to 127"
        << false;
    QTest::newRow("a port that does not read")
        << "file31d=month.31d\r\nPort=COM1\r\n" << QStringList{"--run"}
        << "cantrel: cannot use the settings file %1/Cantrel.ini: Port=COM1 is not a whole number"
        << false;
    QTest::newRow("no calendar named")
        << "Port=0\r\n" << QStringList{"--run"}
        << "cantrel: cannot use the settings file %1/Cantrel.ini: it names no month calendar "
           "(file31d)"
        << false;
}

void TestHeadlessRun::cannotStart() {
    QFETCH(QString, settings);
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    QFETCH(bool, started);
    Station s;
    const QDate today = nowAwayFromMidnight(10).date();
    s.writeCalendar({{today.day(), s.path("gone.24h")}});
    s.write("empty.31d", "");
    s.write("planned.31d", "");
    s.write("planned.plan", "mon-fri school.24h\nweekend -\n");
    s.write("bad.31d", QByteArray::number(today.day()) + ' ' +
                           s.writeDay("bad.24h", {"noon,3,,"}).toUtf8() + "\r\n");
    if (!settings.isNull())
        s.write("Cantrel.ini", settings.toUtf8());
    NotifySocket notify(s.path("notify"));
    QProcess run;
    s.start(run, arguments, {notify.variable()});
    QVERIFY(run.waitForFinished(10000));
    notify.take();
    if (started) {
        // It started, then stopped by itself: status 1 all the same.
        QCOMPARE(notify.assignments().value(0), QStringLiteral("READY=1"));
        QCOMPARE(notify.assignments().last(), QStringLiteral("STOPPING=1"));
    } else {
        // Never ready: systemd sees the start fail.
        QCOMPARE(notify.assignments(), QStringList());
    }
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    // Not started again by the unit: only a mended file would help.
    QCOMPARE(run.exitCode(), 78);
    const QString err = QString::fromLocal8Bit(run.readAllStandardError());
    if (said.contains(QLatin1String("%1")))
        said = said.arg(s.dir.path());
    QVERIFY2(err.contains(said), qPrintable(err));
}

void TestHeadlessRun::aScheduleFileThatDoesNotReadNeverEndsTheRun_data() {
    QTest::addColumn<QString>("calendar");
    QTest::addColumn<QString>("said");
    QTest::newRow("calendar missing")
        << "gone.31d"
        << "\tcalendar not loaded\t\t\t\t\t\tCan't load .31d file!: gone.31d: no such file; "
           "nothing runs until it reads";
    QTest::newRow("a day that is not a number")
        << "notanumber.31d"
        << "\tcalendar not loaded\t\t\t\t\t\tnotanumber.31d: 'x' is not a valid integer value; "
           "nothing runs until it reads";
    QTest::newRow("today's file missing")
        << "month.31d"
        << "\tday not loaded\t\t\t\t\t\tCan't load .24h file: {folder}/gone.24h: no such file; nothing "
           "of the day runs until it reads";
    QTest::newRow("no file for today")
        << "empty.31d"
        << "\tday not loaded\t\t\t\t\t\t.24h file don't specified: empty.31d names no day "
           "schedule for day {day} ({date}); nothing of the day runs until it reads";
    QTest::newRow("a time that does not read")
        << "bad.31d"
        << "\tday not loaded\t\t\t\t\t\t'12:6O:00' in row 2 of {folder}/bad.24h is not a valid time; "
           "nothing of the day runs until it reads";
    QTest::newRow("a plan that does not read")
        << "planned.31d"
        << "\tplan not loaded\t\t\t\t\t\tCan't read the plan: ./planned.plan, line 2: expected a "
           "day (mon ... sun, a list or range of them such as mon-fri or sat,sun, a date "
           "YYYY-MM-DD or dates YYYY-MM-DD..YYYY-MM-DD), then a day schedule file or -; the days "
           "run as the calendar names them until it reads";
}

// A schedule file that does not read, as the run begins: said once in the
// log (and on standard error), the run up and ready all the same, running
// nothing of what it cannot read; the file mended, its row fires; spoilt
// again, the rows read before run on.
void TestHeadlessRun::aScheduleFileThatDoesNotReadNeverEndsTheRun() {
    QFETCH(QString, calendar);
    QFETCH(QString, said);
    Station s;
    const QDateTime now = nowAwayFromMidnight(30);
    const QDate today = now.date();
    const auto at = [&now](int seconds) { return now.addSecs(seconds).toString("HH:mm:ss"); };
    const QString logName = "state/cantrel/as-run-" + now.toString("yyyy-MM-dd") + ".log";
    s.writeCalendar({{today.day(), s.path("gone.24h")}});
    s.write("empty.31d", "");
    s.write("notanumber.31d", "x " + s.path("good.24h").toUtf8() + "\r\n");
    s.write("planned.31d", QByteArray::number(today.day()) + ' ' + s.path("good.24h").toUtf8());
    s.write("planned.plan", "mon-fri school.24h\nweekend -\n");
    s.write("bad.31d", QByteArray::number(today.day()) + ' ' +
                           s.writeDay("bad.24h", {at(3) + ",3,,", "12:6O:00,4,typo,"}).toUtf8() +
                           "\r\n");
    s.write("Cantrel.ini", "file31d=" + calendar.toUtf8() + "\r\nPort=0\r\n");
    NotifySocket notify(s.path("notify"));
    QProcess run;
    s.start(run, {"--run"}, {notify.variable(), "CANTREL_PORT_TRACE=" + s.path("trace")});
    QVERIFY(run.waitForStarted());
    said.replace("{folder}", s.dir.path())
        .replace("{day}", QString::number(today.day()))
        .replace("{date}", today.toString(Qt::ISODate));
    QTRY_VERIFY_WITH_TIMEOUT(s.read(logName).contains(said.toUtf8() + '\n'), 10000);
    QTRY_VERIFY(notify.assignments().contains("READY=1"));

    // Mended: a good day file where the calendar and the plan point, a
    // calendar naming it; the first row after the mend fires.
    s.writeDay("good.24h", {at(10) + ",5,mended,", at(16) + ",6,kept,"});
    s.write("school.24h", s.read("good.24h"));
    const QByteArray mended = QByteArray::number(today.day()) + ' ' + s.path("good.24h").toUtf8();
    for (const char* file : {"gone.31d", "notanumber.31d", "empty.31d", "bad.31d", "month.31d"})
        s.write(file, mended + "\r\n");
    s.write("planned.plan", "mon-sun good.24h\n");
    QTRY_VERIFY_WITH_TIMEOUT(s.read(logName).contains("\tfired\t" + at(10).toUtf8() + "\t5\tmended\t"),
                             25000);
    // Spoilt again: the rows read before run on.
    s.writeDay("good.24h", {"xx:yy,5,spoilt,"});
    QTRY_VERIFY_WITH_TIMEOUT(s.read(logName).contains("\tfired\t" + at(16).toUtf8() + "\t6\tkept\t"),
                             15000);
    QCOMPARE(run.state(), QProcess::Running);
    QCOMPARE(endWith(run, SIGTERM), 0);
    const QByteArray log = s.read(logName);
    QCOMPARE(log.count(said.toUtf8() + '\n'), 1);
    QCOMPARE(log.count("\tday not loaded\t\t\t\t\t\t'xx:yy' in row 1 of " + s.path("good.24h").toUtf8() +
                       " is not a valid time; the rows read before run on until it reads\n"),
             1);
    QVERIFY(!log.contains("\trun left\t\t\t\t\t\t'"));
    // Standard error has each log line too.
    QCOMPARE(run.readAllStandardError().count(said.toUtf8() + '\n'), 1);
}

// A log that cannot be written (its folder is a file) is said once, and the
// run goes on: its rows still fire.
void TestHeadlessRun::logItCannotWriteIsSaidOnce() {
    Station s;
    const QDateTime now = nowAwayFromMidnight();
    const QString at = now.addSecs(2).toString("HH:mm:ss");
    s.writeCalendar({{now.date().day(), s.writeDay("today.24h", {at + ",3,first,"})}});
    s.writeSettings(0);
    s.write("state", "a file, not a folder");
    QProcess run;
    s.start(run, {"--run"},
            {"XDG_STATE_HOME=" + s.path("state/under"), "CANTREL_PORT_TRACE=" + s.path("trace")});
    QVERIFY(run.waitForStarted());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT(
        (said += run.readAllStandardError()).contains("\tfired\t" + at.toUtf8()), 10000);
    QCOMPARE(endWith(run, SIGTERM), 0);
    said += run.readAllStandardError();
    QCOMPARE(saidLines(said, "Can't write the as-run log " + s.path("state/under") +
                                 "/cantrel/as-run-" + now.toString("yyyy-MM-dd") +
                                 ".log: Not a directory"),
             1);
    QVERIFY2(s.read("trace").contains(" 0378 FB\n"), said.constData());
}

// SIGTERM while a row's opener is still deciding: the run ends at once and
// leaves the opener to itself, rather than waiting for its verdict.
void TestHeadlessRun::signalWhileAnOpenerDecides() {
    Station s;
    s.write("slow.sh", "#!/bin/sh\necho started > \"$(dirname \"$0\")/started\"\nsleep 1.5\n"
                       "echo done > \"$(dirname \"$0\")/done\"\n");
    QFile::setPermissions(s.path("slow.sh"), QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                 QFileDevice::WriteOwner);
    s.write("clip.mp3", "sound");
    const QDateTime now = nowAwayFromMidnight();
    const QString row = now.addSecs(2).toString("HH:mm:ss") + ",3,first," + s.path("clip.mp3");
    s.writeCalendar({{now.date().day(), s.writeDay("today.24h", {row})}});
    s.writeSettings(0);
    QProcess run;
    s.start(run, {"--run"}, {"CANTREL_OPENER=" + s.path("slow.sh")});
    QVERIFY(run.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(s.path("started")), 10000);
    QCOMPARE(endWith(run, SIGTERM), 0);
    QVERIFY2(!QFile::exists(s.path("done")), "the run waited for the opener's verdict");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(s.path("done")), 10000);
}

// SIGTERM while a row waits out its run advance, its file opened: its pulse
// is never sent, on the serial port or on the parallel port in its place,
// and the log says it did not fire and why.
void TestHeadlessRun::signalBeforeAPulseSendsNothing() {
    Station s;
    QVERIFY(s.device.start());
    s.write("clip.mp3", "sound");
    const QString time = s.writeOneRowToday(5, "spot," + s.path("clip.mp3").toUtf8());
    s.writeSettings(2, 3);
    QProcess run;
    s.start(run, {"--run"}, {"CANTREL_PORT_TRACE=" + s.path("trace")});
    QVERIFY(run.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(s.path("opened")), 10000);
    QTest::qWait(300);
    QCOMPARE(endWith(run, SIGTERM), 0);
    QTest::qWait(2500); // past the row's own moment

    const QString said = QString::fromUtf8(run.readAllStandardError());
    QCOMPARE(s.outputRequests(), QStringList());
    QVERIFY2(!s.read("trace").contains(" FB\n"), s.read("trace").constData());
    QVERIFY2(!said.contains("\tfired\t"), qPrintable(said));
    const QString failed = "\tfailed\t" + time + "\t3\tspot\t" + s.path("clip.mp3") +
                           "\t\tCan't write to port: the run has ended\n";
    QCOMPARE(said.count(failed), 1);
    QVERIFY2(said.indexOf(failed) > said.indexOf("\trun left\t"), qPrintable(said));
}

// SIGTERM while a row's opener is still running, its pulse (or, without an
// output, its selection of none) still to come: the row is logged as not
// fired, and why, whether or not it has an output.
void TestHeadlessRun::signalWhileAnOpenerRunsIsLogged_data() {
    QTest::addColumn<int>("output");
    QTest::newRow("output 3") << 3;
    QTest::newRow("no output") << 0;
}

void TestHeadlessRun::signalWhileAnOpenerRunsIsLogged() {
    QFETCH(int, output);
    Station s;
    QVERIFY(s.device.start());
    s.script("slow.sh", "echo started > \"$(dirname \"$0\")/started\"\nsleep 4\n");
    s.write("clip.mp3", "sound");
    // Falls 3 s from now, its pulse 5 s after that.
    const QDateTime now = nowAwayFromMidnight();
    const QString time = now.addSecs(8).toString("HH:mm:ss");
    const QString row = time + "," + QString::number(output) + ",spot," + s.path("clip.mp3");
    s.writeCalendar({{now.date().day(), s.writeDay("today.24h", {row})}});
    s.writeSettings(2, 5);
    QProcess run;
    s.start(run, {"--run"}, {"CANTREL_OPENER=" + s.path("slow.sh")});
    QVERIFY(run.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(s.path("started")), 10000);
    QCOMPARE(endWith(run, SIGTERM), 0);

    const QString said = QString::fromUtf8(run.readAllStandardError());
    QCOMPARE(s.outputRequests(), QStringList());
    QVERIFY2(!said.contains("\tfired\t"), qPrintable(said));
    const QString failed = "\tfailed\t" + time + "\t" + QString::number(output) + "\tspot\t" +
                           s.path("clip.mp3") + "\t\tCan't write to port: the run has ended\n";
    QCOMPARE(said.count(failed), 1);
    QVERIFY2(said.indexOf(failed) > said.indexOf("\trun left\t"), qPrintable(said));
}

// A row is logged fired only when the device's reply confirmed its request;
// otherwise it failed, with what the device did instead.
void TestHeadlessRun::firedOnlyOnTheDevicesWord_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("reason"); // empty: fired
    QTest::newRow("answers") << "normal" << QString();
    QTest::newRow("answers F9") << "f9" << QString();
    QTest::newRow("silent") << "silent" << "No confirmation from the device: COM1: no reply";
    QTest::newRow("late") << "late" << "No confirmation from the device: COM1: no reply";
    QTest::newRow("echoes the request")
        << "echo" << "No confirmation from the device: COM1: a reply that does not read (FD 00 03 7B)";
    QTest::newRow("another reply code")
        << "wrong"
        << "No confirmation from the device: COM1: a reply that does not read "
           "(FA 20 43 41 4E 54 52 45 ...)";
}

void TestHeadlessRun::firedOnlyOnTheDevicesWord() {
    QFETCH(QString, mode);
    QFETCH(QString, reason);
    Station s;
    QVERIFY(s.device.start({"--fault", mode}));
    s.device.setMode(mode);
    const QString time = s.writeOneRowToday(3, "bell,");
    s.writeSettings(2);
    const std::optional<QString> ran = s.runUntilTheRowIsAsked();
    QVERIFY(ran);
    const QString& said = *ran;
    const QString row = "\t" + time + "\t3\tbell\t\t";
    if (reason.isEmpty()) {
        QCOMPARE(said.count("\tfired" + row), 1);
        QCOMPARE(said.count("\tfailed\t"), 0);
    } else {
        QVERIFY2(!said.contains("\tfired\t"), qPrintable(said));
        QCOMPARE(said.count("\tfailed" + row + "\t" + reason + "\n"), 1);
    }
}

// A media file whose name holds a Latin-1 byte: the opener gets the name
// byte for byte, and the log shows the byte readably.
void TestHeadlessRun::mediaNameThatIsNotUtf8() {
    Station s;
    QVERIFY(s.device.start());
    const QByteArray file = QFile::encodeName(s.dir.path()) + "/m\xe9" "dia.mp3";
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    const QString time = s.writeOneRowToday(3, "latin," + file);
    s.writeSettings(2);
    const std::optional<QString> ran = s.runUntilTheRowIsAsked();
    QVERIFY(ran);
    const QString& said = *ran;
    QCOMPARE(s.read("opened"), file + "\n");
    const QString row = "\t" + time + "\t3\tlatin\t" + s.dir.path() + "/m\\xE9dia.mp3\t";
    QVERIFY2(said.contains("\topened" + row), qPrintable(said));
    QVERIFY2(said.contains("\tfired" + row), qPrintable(said));
}

// A second cantrel --run of the same user (the same state folder) says who
// runs already and ends at once with status 4, which the unit does not
// restart; the first goes on alone: each file opened once, each row fired once.
void TestHeadlessRun::secondRunEndsAtOnce() {
    Station s;
    QVERIFY(s.device.start());
    s.write("a.mp3", "sound");
    const QString time = s.writeOneRowToday(4, "once," + s.path("a.mp3").toUtf8());
    s.writeSettings(2);
    QProcess first;
    s.start(first);
    QVERIFY(first.waitForStarted());
    QByteArray firstSaid;
    // Only gathers what was said, so it may be evaluated again once it holds.
    QTRY_VERIFY2_WITH_TIMEOUT((firstSaid += first.readAllStandardError()).contains("\trun entered\t"),
                              firstSaid.constData(), 10000);
    QProcess second;
    s.start(second);
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 4);
    QCOMPARE(QString::fromLocal8Bit(second.readAllStandardError()),
             QStringLiteral("cantrel: cantrel --run (process %1) runs this user's schedule already; "
                            "this one ends\n")
                 .arg(first.processId()));
    QTRY_VERIFY_WITH_TIMEOUT(s.requestsFor(3) > 0, 10000);
    QTest::qWait(300);
    QCOMPARE(endWith(first, SIGTERM), 0);
    QCOMPARE(s.requestsFor(3), 1);
    QCOMPARE(s.read("opened"), s.path("a.mp3").toUtf8() + "\n");
}

// The window holds the schedule in Run mode when the service starts: the
// service says so once, runs nothing meanwhile (its rows are the window's),
// and takes over within a second of the window leaving Run mode.
void TestHeadlessRun::waitsWhileTheWindowRuns() {
    Station s;
    QVERIFY(s.device.start());
    RunLock window(s.path("state/cantrel/run.lock"));
    RunLock::Holder holder;
    QVERIFY(window.take(RunLock::Who::Window, &holder));
    const QDateTime now = nowAwayFromMidnight();
    const auto at = [&now](int seconds) { return now.addSecs(seconds).toString("HH:mm:ss"); };
    s.writeCalendar({{now.date().day(), s.writeDay("today.24h", {at(3) + ",3,window's,",
                                                                  at(7) + ",4,service's,"})}});
    s.writeSettings(2);
    QProcess run;
    s.start(run);
    QVERIFY(run.waitForStarted());
    waitUntil(now.addMSecs(4500));
    QCOMPARE(s.requestsFor(3), 0);
    window.release();
    QTRY_VERIFY_WITH_TIMEOUT(s.requestsFor(4) > 0, 10000);
    QTest::qWait(300);
    QCOMPARE(endWith(run, SIGTERM), 0);
    QCOMPARE(s.requestsFor(3), 0);
    QCOMPARE(s.requestsFor(4), 1);
    const QString said = QString::fromUtf8(run.readAllStandardError());
    const QString waits = QStringLiteral("cantrel: the window in Run mode (process %1) runs this "
                                         "user's schedule; this run waits and takes over when it "
                                         "leaves Run mode")
                              .arg(QCoreApplication::applicationPid());
    QCOMPARE(said.count(waits), 1);
    QCOMPARE(said.count("cantrel: the window has left Run mode; this run takes over"), 1);
    QVERIFY2(said.indexOf("takes over\n") < said.indexOf("\trun entered\t"), qPrintable(said));
    QCOMPARE(said.count("\tfired\t" + at(7) + "\t4\t"), 1);
}

// The serial device is not there at the start (a USB adapter at boot) and
// comes some 5 s later: the rows before fail with why and none fires; the run
// keeps its port, opens it once it is there, and the rows after fire on it.
void TestHeadlessRun::serialDeviceComesLate() {
    Station s;
    const QDateTime now = nowAwayFromMidnight();
    const auto at = [&now](int seconds) { return now.addSecs(seconds).toString("HH:mm:ss"); };
    s.writeCalendar(
        {{now.date().day(), s.writeDay("today.24h", {at(3) + ",3,early,", at(4) + ",4,early,",
                                                     at(10) + ",5,late,", at(11) + ",6,late,"})}});
    s.writeSettings(2);
    QProcess run;
    s.start(run);
    QVERIFY(run.waitForStarted());
    waitUntil(now.addMSecs(5500));
    QVERIFY(s.device.start());
    QTRY_VERIFY_WITH_TIMEOUT(s.requestsFor(6) > 0, 15000);
    QCOMPARE(endWith(run, SIGTERM), 0);

    QCOMPARE(s.requestsFor(3), 0);
    QCOMPARE(s.requestsFor(4), 0);
    QCOMPARE(s.requestsFor(5), 1);
    QCOMPARE(s.requestsFor(6), 1);
    const QByteArray log =
        s.read("state/cantrel/as-run-" + now.toString("yyyy-MM-dd").toUtf8() + ".log");
    const QByteArray absent = "COM1 (" + s.device.linkPath().toUtf8() + "): no such device";
    QCOMPARE(log.count("\tfired\t"), 2);
    QCOMPARE(log.count("\tfired\t" + at(10).toUtf8() + "\t5\tlate\t"), 1);
    QCOMPARE(log.count("\tfired\t" + at(11).toUtf8() + "\t6\tlate\t"), 1);
    QCOMPARE(log.count("\tfailed\t"), 2);
    for (const QString& row : {at(3) + "\t3", at(4) + "\t4"})
        QVERIFY2(log.contains("\tfailed\t" + row.toUtf8() +
                              "\tearly\t\t\tCan't write to port: " + absent + "\n"),
                 log.constData());
    QCOMPARE(log.count("\tlink down\t"), 1);
    QCOMPARE(log.count("\tlink back\t"), 1);
    const qsizetype down = log.indexOf("\tlink down\t\t\t\t\t\tCan't open port: " + absent + "\n");
    QVERIFY2(down >= 0, log.constData());
    QVERIFY2(down < log.indexOf("\tlink back\t\t\t\t\t\tLink OK\n"), log.constData());

    // Said once, not at each attempt; the connection once it opened.
    const QByteArray err = run.readAllStandardError();
    QCOMPARE(saidLines(err, "Can't open port: " + absent), 1);
    QCOMPARE(saidLines(err, "Connection: COM1   Device ID: 0"), 1);
}

// Two runs on one port (each its own state folder, so that both run): the
// second is refused it, says who holds it, and keeps trying;
// its rows fail and never count as fired, and each output reaches the device
// once. Once the first is gone the second takes the port up.
void TestHeadlessRun::secondRunOnOnePort() {
    Station s;
    QVERIFY(s.device.start());
    const QDateTime now = nowAwayFromMidnight();
    const auto at = [&now](int seconds) { return now.addSecs(seconds).toString("HH:mm:ss"); };
    s.writeCalendar(
        {{now.date().day(), s.writeDay("today.24h", {at(3) + ",3,first,", at(4) + ",4,second,"})}});
    s.writeSettings(2);
    QProcess first, second;
    s.start(first);
    QVERIFY(first.waitForStarted());
    const qint64 firstProcess = first.processId();
    QByteArray firstSaid;
    QTRY_VERIFY_WITH_TIMEOUT(
        (firstSaid += first.readAllStandardError()).contains("Connection: COM1"), 5000);
    s.start(second, {"--run"}, {"XDG_STATE_HOME=" + s.path("second-state")});
    QVERIFY(second.waitForStarted());
    const QString secondLog = "second-state/cantrel/as-run-" + now.toString("yyyy-MM-dd") + ".log";
    QTRY_COMPARE_WITH_TIMEOUT(s.read(secondLog).count("\tfailed\t"), 2, 10000);
    QTRY_COMPARE(s.requestsFor(4), 1);
    QCOMPARE(s.requestsFor(3), 1);

    QCOMPARE(endWith(first, SIGTERM), 0);
    QByteArray secondSaid;
    // The port opens, then the link test on it says the link is back.
    QTRY_VERIFY_WITH_TIMEOUT(
        (secondSaid += second.readAllStandardError()).contains("Connection: COM1   Device ID: 0"),
        5000);
    QTRY_VERIFY_WITH_TIMEOUT((secondSaid += second.readAllStandardError()).contains(" Link OK\n"),
                             5000);
    QCOMPARE(endWith(second, SIGTERM), 0);
    secondSaid += second.readAllStandardError();

    // The holder is named: this program, run by this user.
    const QByteArray inUse = "COM1 (" + s.device.linkPath().toUtf8() +
                             "): in use by cantrel --run (process " +
                             QByteArray::number(firstProcess) + ")";
    QCOMPARE(saidLines(secondSaid, "Can't open port: " + inUse), 1);
    const QByteArray log = s.read(secondLog);
    QCOMPARE(log.count("\tfired\t"), 0);
    for (const QString& row : {at(3) + "\t3\tfirst", at(4) + "\t4\tsecond"})
        QCOMPARE(
            log.count("\tfailed\t" + row.toUtf8() + "\t\t\tCan't write to port: " + inUse + "\n"),
            1);
    QCOMPARE(log.count("\tlink down\t\t\t\t\t\tCan't open port: " + inUse + "\n"), 1);
    QCOMPARE(log.count("\tlink back\t"), 1);
}

// A parallel connection with no port and no trace: the connection line says
// so, and each row fails with the port and why; none counts as fired.
void TestHeadlessRun::parallelPortNotThere() {
    Station s;
    const QDateTime now = nowAwayFromMidnight();
    const auto at = [&now](int seconds) { return now.addSecs(seconds).toString("HH:mm:ss"); };
    s.writeCalendar(
        {{now.date().day(), s.writeDay("today.24h", {at(3) + ",3,first,", at(4) + ",4,second,"})}});
    s.writeSettings(0);
    QProcess run;
    s.start(run, {"--run"}, {"CANTREL_PARPORT_378=" + s.path("no-parport")});
    QVERIFY(run.waitForStarted());
    const QString logName = "state/cantrel/as-run-" + now.toString("yyyy-MM-dd") + ".log";
    QTRY_COMPARE_WITH_TIMEOUT(s.read(logName).count("\tfailed\t"), 2, 10000);
    QCOMPARE(endWith(run, SIGTERM), 0);

    const QByteArray absent =
        "LPT378 (" + s.path("no-parport").toUtf8() + "): No such file or directory";
    const QByteArray log = s.read(logName);
    QCOMPARE(log.count("\tfired\t"), 0);
    for (const QString& row : {at(3) + "\t3\tfirst", at(4) + "\t4\tsecond"})
        QCOMPARE(
            log.count("\tfailed\t" + row.toUtf8() + "\t\t\tCan't write to port: " + absent + "\n"),
            1);
    QCOMPARE(log.count("\tlink down\t\t\t\t\t\t" + absent + "\n"), 1);
    const QByteArray err = run.readAllStandardError();
    QCOMPARE(saidLines(err, "Connection: LPT378 (no port)"), 1);
    QVERIFY2(!err.contains("Connection: LPT378\n") && !err.contains("inpout32"), err.constData());
}

// An administrator's schedules, which the user running the service may read
// but not write: the run takes them all the same, and its rows fire.
void TestHeadlessRun::readsSchedulesItMayNotWrite() {
    if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("needs root and setpriv to run the program as another user");
    Station s;
    const QDateTime now = nowAwayFromMidnight();
    const QString at = now.addSecs(3).toString("HH:mm:ss");
    s.writeCalendar({{now.date().day(), s.writeDay("today.24h", {at + ",3,first,"})}});
    s.writeSettings(0);
    // The folder and files are root's, readable by all; only the state
    // folder and the trace are the user's to write.
    QVERIFY(QDir(s.dir.path()).mkpath("state"));
    const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                          QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QVERIFY(QFile::setPermissions(s.dir.path(), readable | QFileDevice::ExeOwner |
                                                    QFileDevice::ExeGroup | QFileDevice::ExeOther));
    for (const char* name : {"month.31d", "today.24h", "Cantrel.ini"})
        QVERIFY(QFile::setPermissions(s.path(name), readable));
    QVERIFY(::chmod(QFile::encodeName(s.path("state")).constData(), 01777) == 0);
    QProcess run;
    s.start(run, {"--run"}, {"CANTREL_PORT_TRACE=" + s.path("state/trace")},
            {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    QVERIFY(run.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(s.read("state/trace").contains(" 0378 FB\n"), 10000);
    QCOMPARE(endWith(run, SIGTERM), 0);
    const QByteArray err = run.readAllStandardError();
    QVERIFY2(!err.contains("Can't load"), err.constData());
    const QByteArray log =
        s.read("state/cantrel/as-run-" + now.toString("yyyy-MM-dd") + ".log");
    QCOMPARE(log.count("\tfired\t" + at.toUtf8() + "\t3\tfirst\t"), 1);
}

// On a clock moved to just before midnight: the next day's file is loaded at
// midnight, and a day file saved anew while it runs is taken, its fired row
// not fired again.
void TestHeadlessRun::newDayAndDayFileSavedAnew() {
    if (!QFileInfo::exists(kFaketime))
        QSKIP("libfaketime is not installed");
    Station s;
    QVERIFY(s.device.start());
    const QString ten = s.writeDay("ten.24h", {"23:59:58,3,\"last of the day\","});
    const QString eleven = s.writeDay("eleven.24h", {"00:00:01,5,\"first of the day\","});
    s.writeCalendar({{10, ten}, {11, eleven}});
    s.writeSettings(2);

    QProcess run;
    s.start(run, {"--run"}, movedClock("@2026-12-10 23:59:56"));
    QVERIFY(run.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(s.requestsFor(5) > 0, 15000);
    // Saved anew with its fired row and a new one a few seconds on.
    s.writeDay("eleven.24h", {"00:00:01,5,\"first of the day\",", "00:00:09,6,added,"});
    QTRY_VERIFY_WITH_TIMEOUT(s.requestsFor(6) > 0, 20000);
    QCOMPARE(endWith(run, SIGTERM), 0);

    QCOMPARE(s.requestsFor(3), 1);
    QCOMPARE(s.requestsFor(5), 1);
    QCOMPARE(s.requestsFor(6), 1);
    const QString err = QString::fromLocal8Bit(run.readAllStandardError());
    QVERIFY2(err.contains("2026-12-10 23:59:5"), qPrintable(err));
    QCOMPARE(err.count("\tday loaded\t\t\t\t\t\t" + eleven + "\n"), 1);
    QCOMPARE(err.count("\tday loaded\t\t\t\t\t\tsaved anew: " + eleven + "\n"), 1);
}

// In a zone with summer time, on a clock moved to just before the spring
// change: the row of the skipped hour fires right after the jump, late, and
// every row reaches the device once, in order, as the as-run log says.
void TestHeadlessRun::springForwardUnderAMovedClock() {
    if (!QFileInfo::exists(kFaketime))
        QSKIP("libfaketime is not installed");
    Station s;
    QVERIFY(s.device.start());
    s.writeCalendar({{28, s.writeDay("spring.24h", {"01:59:58,3,before,", "02:30:00,4,skipped,",
                                                    "03:00:01,5,after,"})}});
    s.writeSettings(2);
    QProcess run;
    s.start(run, {"--run"}, movedClock("@2027-03-28 01:59:57") << "TZ=Europe/Berlin");
    QVERIFY(run.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(s.requestsFor(5) > 0, 20000);
    QCOMPARE(endWith(run, SIGTERM), 0);

    QCOMPARE(s.outputRequests(), (QStringList{"FD 00 03", "FD 00 04", "FD 00 05"}));
    const QByteArray log = s.read("state/cantrel/as-run-2027-03-28.log");
    QCOMPARE(log.count("\tfired\t"), 3);
    QCOMPARE(log.count("\tlate\t"), 1);
    QVERIFY2(log.contains("+02:00\tlate\t02:30:00\t4\tskipped\t\t"), log.constData());
    QVERIFY2(log.indexOf("\tfired\t01:59:58\t3\t") < log.indexOf("\tfired\t02:30:00\t4\t") &&
                 log.indexOf("\tfired\t02:30:00\t4\t") < log.indexOf("\tfired\t03:00:01\t5\t"),
             log.constData());
}

// The autumn change on a moved clock: 02:59:58 summer time fires, the clock
// falls back to 02:00 winter time, and the rows of the repeated hour that had
// not fired (they lay before the start) fire once, in the second pass, with
// the winter offset in the log. The start is given in UTC, as 02:59:55 local
// is ambiguous.
void TestHeadlessRun::fallBackUnderAMovedClock() {
    if (!QFileInfo::exists(kFaketime))
        QSKIP("libfaketime is not installed");
    Station s;
    QVERIFY(s.device.start());
    s.writeCalendar({{31, s.writeDay("autumn.24h", {"02:00:02,4,repeated,", "02:59:58,3,before,",
                                                    "02:00:05,5,after,"})}});
    s.writeSettings(2);
    const qint64 startUtc =
        QDateTime(QDate(2027, 10, 31), QTime(0, 59, 55), Qt::UTC).toSecsSinceEpoch();
    const qint64 offset = startUtc - QDateTime::currentSecsSinceEpoch();
    QProcess run;
    s.start(run, {"--run"},
            movedClock(QStringLiteral("%1%2").arg(offset >= 0 ? "+" : "").arg(offset))
                << "TZ=Europe/Berlin");
    QVERIFY(run.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(s.requestsFor(5) > 0, 25000);
    // Long enough for a second firing of row 3 or 4 to show, were there one.
    QTest::qWait(1500);
    QCOMPARE(endWith(run, SIGTERM), 0);

    QCOMPARE(s.outputRequests(), (QStringList{"FD 00 03", "FD 00 04", "FD 00 05"}));
    const QByteArray log = s.read("state/cantrel/as-run-2027-10-31.log");
    QCOMPARE(log.count("\tfired\t"), 3);
    QVERIFY2(log.contains("+02:00\tfired\t02:59:58\t3\tbefore\t"), log.constData());
    QVERIFY2(log.contains("+01:00\tfired\t02:00:02\t4\trepeated\t"), log.constData());
    QVERIFY2(log.contains("+01:00\tfired\t02:00:05\t5\tafter\t"), log.constData());
}

void TestHeadlessRun::notifiesSystemd_data() {
    QTest::addColumn<bool>("socket");
    QTest::addColumn<bool>("watchdog");
    QTest::newRow("ready, status and watchdog") << true << true;
    QTest::newRow("no watchdog asked") << true << false;
    QTest::newRow("no NOTIFY_SOCKET") << false << true;
}

// Under a Type=notify unit: READY once the run is in, STATUS each time the
// next row changes, and with a watchdog of 2 s a ping within every second
// while the tick runs.
void TestHeadlessRun::notifiesSystemd() {
    QFETCH(bool, socket);
    QFETCH(bool, watchdog);
    Station s;
    QVERIFY(s.device.start());
    const QDateTime now = nowAwayFromMidnight();
    const auto at = [&now](int seconds) { return now.addSecs(seconds).toString("HH:mm:ss"); };
    s.writeCalendar(
        {{now.date().day(), s.writeDay("today.24h", {at(3) + ",3,first,", at(4) + ",4,\"the second\","})}});
    s.writeSettings(2);
    NotifySocket notify(s.path("notify"));
    QStringList extra;
    if (socket)
        extra << notify.variable();
    if (watchdog)
        extra << "WATCHDOG_USEC=6000000";
    QProcess run;
    s.start(run, {"--run"}, extra);
    QVERIFY(run.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(s.requestsFor(4) > 0, 15000);
    // Past the last row, and a few pings more.
    QTest::qWait(4000);
    notify.take();
    const QList<qint64> ready = notify.times("READY=1");
    const QList<qint64> pings = notify.times("WATCHDOG=1");
    const qint64 seen = notify.now();
    QCOMPARE(endWith(run, SIGTERM), 0);
    QCOMPARE(s.requestsFor(3), 1);
    notify.take();

    if (!socket) {
        QCOMPARE(notify.received.size(), 0);
        return;
    }
    QCOMPARE(notify.received.first().assignment, QStringLiteral("READY=1"));
    QCOMPARE(notify.assignments(),
             (QStringList{"READY=1", "STATUS=Next: " + at(3) + "  P3  first",
                          "STATUS=Next: " + at(4) + "  P4  the second",
                          "STATUS=No more rows today", "STOPPING=1"}));
    if (!watchdog) {
        QCOMPARE(pings.size(), 0);
        return;
    }
    // From READY to the last look, no gap longer than half the interval.
    const QList<qint64> beats = ready + pings + QList<qint64>{seen};
    for (qsizetype i = 1; i < beats.size(); ++i)
        QVERIFY2(beats[i] - beats[i - 1] <= 3000,
                 qPrintable(QStringLiteral("%1 ms between pings").arg(beats[i] - beats[i - 1])));
}

// SIGHUP reads the settings file again: the same file changes nothing; a
// file gone is said and the run goes on as it was; a new connection,
// device ID and run advance are taken for the rows after; another calendar
// waits for a restart. Each is a line of the as-run log.
// The device thread refused real-time priority (no RLIMIT_RTPRIO, and for
// root no CAP_SYS_NICE either): said once, and the run goes on.
void TestHeadlessRun::realTimeRefusedIsSaidOnce() {
    if (QStandardPaths::findExecutable("prlimit").isEmpty() ||
        QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("prlimit or setpriv is missing");
    Station s;
    const QString time = s.writeOneRowToday(3, "rt,");
    s.writeSettings(0);
    QStringList refused{"prlimit", "--rtprio=0:0"};
    if (::geteuid() == 0)
        refused << "setpriv" << "--bounding-set=-sys_nice" << "--inh-caps=-sys_nice";
    QProcess run;
    s.start(run, {"--run"}, {"CANTREL_PORT_TRACE=" + s.path("trace")}, refused);
    QVERIFY(run.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(s.read("trace").contains(" 0378 FB"), 10000);
    QCOMPARE(endWith(run, SIGTERM), 0);
    const QByteArray said = run.readAllStandardError();
    QCOMPARE(said.count("real-time priority not granted (Operation not permitted; RLIMIT_RTPRIO "
                        "0): pulses run at ordinary priority\n"),
             1);
}

void TestHeadlessRun::hangUpReadsTheSettingsAgain() {
    Station s;
    QVERIFY(s.device.start());
    const QDateTime now = nowAwayFromMidnight();
    const QDateTime rowTime = now.addSecs(16);
    const QString at = rowTime.toString("HH:mm:ss");
    s.write("a.mp3", "sound");
    s.writeCalendar(
        {{now.date().day(), s.writeDay("today.24h", {at + ",4,after,\"" + s.path("a.mp3") + "\""})}});
    // On the parallel port, which is not there.
    s.writeSettings(0);
    QProcess run;
    s.start(run, {"--run", "--settings", s.path("Cantrel.ini")});
    QVERIFY(run.waitForStarted());
    const QString logName = "state/cantrel/as-run-" + now.toString("yyyy-MM-dd") + ".log";
    QTRY_VERIFY_WITH_TIMEOUT(s.read(logName).contains("\trun entered\t"), 10000);
    const auto hangUp = [&](const QString& event, const QString& detail) {
        ::kill(pid_t(run.processId()), SIGHUP);
        const QByteArray line = ("\t" + event + "\t\t\t\t\t\t" + detail + "\n").toUtf8();
        QTRY_VERIFY2_WITH_TIMEOUT(s.read(logName).contains(line), s.read(logName).constData(), 5000);
    };
    hangUp("settings loaded", "nothing changed");
    QVERIFY(QFile::remove(s.path("Cantrel.ini")));
    hangUp("settings kept", "cannot read the settings file " + s.path("Cantrel.ini") +
                                ": No such file or directory");
    // The port alone, then the rest: each change is taken by itself.
    s.write("Cantrel.ini", "file31d=" + s.path("month.31d").toUtf8() +
                               "\r\nPort=2\r\nDeviceID=0\r\nRunAdvance=0\r\n");
    hangUp("settings loaded", "Port 0 -> 2");
    QTRY_VERIFY_WITH_TIMEOUT(!s.device.requests().filter("FD 00 ").isEmpty(), 8000);
    s.write("Cantrel.ini", "file31d=" + s.path("other.31d").toUtf8() +
                               "\r\nPort=2\r\nDeviceID=5\r\nRunAdvance=2\r\n");
    hangUp("settings loaded", "device ID 0 -> 5, run advance 0 s -> 2 s, file31d " +
                                  s.path("month.31d") + " -> " + s.path("other.31d") +
                                  " not taken until restart");
    // Checked as at the start: kept as they were, and said.
    s.write("Cantrel.ini", "file31d=" + s.path("month.31d").toUtf8() +
                               "\r\nPort=2\r\nDeviceID=999\r\nRunAdvance=2\r\n");
    hangUp("settings kept", "cannot use the settings file " + s.path("Cantrel.ini") +
                                ": DeviceID=999 is not a device ID from 0 to 127");
    QTRY_VERIFY_WITH_TIMEOUT(s.device.requests().filter("FD 05 04 ").size() > 0, 20000);
    QCOMPARE(endWith(run, SIGTERM), 0);

    // The row of the calendar it started with, on the new port with the new
    // ID, its file opened the run advance before its time.
    QCOMPARE(s.device.requests().filter("FD 05 04 ").size(), 1);
    QCOMPARE(s.device.requests().filter("FD E7 ").size(), 0);
    QCOMPARE(s.requestsFor(4), 0);
    const QByteArray log = s.read(logName);
    QCOMPARE(log.count("\tfired\t" + at.toUtf8() + "\t4\tafter\t"), 1);
    const qsizetype opened = log.indexOf("\topened\t" + at.toUtf8() + "\t4\tafter\t");
    QVERIFY2(opened >= 19, log.constData());
    const QDateTime openedAt = QDateTime::fromString(
        QString::fromUtf8(log.mid(log.lastIndexOf('\n', opened) + 1, 19)), "yyyy-MM-dd HH:mm:ss");
    QVERIFY2(openedAt.secsTo(QDateTime(rowTime.date(), QTime::fromString(at, "HH:mm:ss"))) >= 1,
             log.constData());
    const QByteArray err = run.readAllStandardError();
    QCOMPARE(saidLines(err, "Connection: COM1   Device ID: 0"), 1);
    QCOMPARE(saidLines(err, "Connection: COM1   Device ID: 5"), 1);
}


// cantrel --plan for a month: the settings' calendar, the plan beside it,
// one line a day, the change to summer time said on its day.
void TestHeadlessRun::planLooksAhead() {
    Station s;
    s.writeCalendar({{1, s.path("assembly.24h")}});
    s.writeDay("school.24h", {"08:00:00,1,bell,"});
    s.writeDay("staff.24h", {"09:00:00,2,staff,"});
    s.write("month.plan", "# school\nmon-fri school.24h\nsat,sun -\n"
                          "2027-03-22..2027-03-26 -  # spring break\n2027-03-24 staff.24h\n");
    s.writeSettings(0);
    QProcess plan;
    s.start(plan, {"--plan", "2027-03"}, {"TZ=Europe/Berlin"});
    QVERIFY(plan.waitForFinished(10000));
    QCOMPARE(plan.readAllStandardError(), QByteArray());
    QCOMPARE(plan.exitCode(), 0);
    QString expected =
        "calendar %1/month.31d, plan %1/month.plan\n"
        "2027-03-01 Mon  calendar               %1/assembly.24h  (no such file)\n";
    const QStringList week{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    for (int day = 2; day <= 31; ++day) {
        const QDate date(2027, 3, day);
        QString line = date.toString(Qt::ISODate) + ' ' + week[date.dayOfWeek() - 1] + "  ";
        if (day == 24)
            line += "plan line 5            %1/staff.24h";
        else if (day >= 22 && day <= 26)
            line += "nothing (plan line 4)  -";
        else if (date.dayOfWeek() >= 6)
            line += "nothing (plan line 3)  -";
        else
            line += "plan line 2            %1/school.24h";
        if (day == 28)
            line += "  (summer time: the clock goes from 02:00 to 03:00)";
        expected += line + '\n';
    }
    QCOMPARE(QString::fromLocal8Bit(plan.readAllStandardOutput()),
             expected.arg(s.dir.path()));

    s.start(plan, {"--plan", "2027-03-24"}, {"TZ=Europe/Berlin"});
    QVERIFY(plan.waitForFinished(10000));
    QCOMPARE(QString::fromLocal8Bit(plan.readAllStandardOutput()),
             QStringLiteral("calendar %1/month.31d, plan %1/month.plan\n"
                            "2027-03-24 Wed  plan line 5  %1/staff.24h\n")
                 .arg(s.dir.path()));
}

// A calendar that names its day file without a folder means the file beside
// it, whatever folder the run starts in (the user unit starts it in the
// home folder): --plan and the run agree, and a file of the same name in
// the starting folder is not taken.
void TestHeadlessRun::calendarNamesTheFileBesideIt() {
    Station s;
    QVERIFY(QDir(s.dir.path()).mkdir("station"));
    const QString beside = s.writeDay("station/stday.24h", {"23:59:59,3,beside,"});
    s.writeDay("stday.24h", {"23:59:59,4,\"the starting folder's\","});
    QByteArray calendar;
    for (int day = 1; day <= 31; ++day)
        calendar += QByteArray::number(day) + " stday.24h\r\n";
    s.write("station/month.31d", calendar);
    s.write("Cantrel.ini", "file31d=" + s.path("station/month.31d").toUtf8() + "\r\nPort=2\r\n");
    QVERIFY(s.device.start());

    QProcess plan;
    s.start(plan, {"--plan", "2026-12-12"});
    QVERIFY(plan.waitForFinished(10000));
    QCOMPARE(plan.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(plan.readAllStandardOutput()).section('\n', 1),
             "2026-12-12 Sat  calendar  " + beside + "\n");
    // Without it, a calendar kept before finds its file where it always did;
    // in neither place, the file is where it was expected.
    QVERIFY(QFile::remove(beside));
    s.start(plan, {"--plan", "2026-12-12"});
    QVERIFY(plan.waitForFinished(10000));
    QCOMPARE(QString::fromLocal8Bit(plan.readAllStandardOutput()).section('\n', 1),
             "2026-12-12 Sat  calendar  " + s.path("stday.24h") + "\n");
    QVERIFY(QFile::rename(s.path("stday.24h"), s.path("elsewhere.24h")));
    s.start(plan, {"--plan", "2026-12-12"});
    QVERIFY(plan.waitForFinished(10000));
    QCOMPARE(QString::fromLocal8Bit(plan.readAllStandardOutput()).section('\n', 1),
             "2026-12-12 Sat  calendar  " + beside + "  (no such file)\n");
    QVERIFY(QFile::rename(s.path("elsewhere.24h"), s.path("stday.24h")));
    s.writeDay("station/stday.24h", {"23:59:59,3,beside,"});

    QProcess run;
    s.start(run);
    QByteArray err;
    QTRY_VERIFY2_WITH_TIMEOUT((err += run.readAllStandardError()).contains("\tday loaded\t"),
                              err.constData(), 15000);
    QCOMPARE(endWith(run, SIGTERM), 0);
    err += run.readAllStandardError();
    QVERIFY2(err.contains("\tday loaded\t\t\t\t\t\t" + beside.toUtf8() + "\n"), err.constData());
}

void TestHeadlessRun::planLooksAheadFails_data() {
    QTest::addColumn<QByteArray>("planFile");
    QTest::addColumn<QString>("calendar");
    QTest::addColumn<QString>("said");
    QTest::newRow("a plan that does not read")
        << QByteArray("mon-fri school.24h\n\nsat+sun -\n") << "month.31d"
        << "cantrel: Can't read the plan: ./month.plan, line 3: expected a day (mon ... sun, a "
           "list or range of them such as mon-fri or sat,sun, a date YYYY-MM-DD or dates "
           "YYYY-MM-DD..YYYY-MM-DD), then a day schedule file or -\n";
    QTest::newRow("a calendar that does not read")
        << QByteArray() << "gone.31d" << "cantrel: Can't load .31d file!: gone.31d: no such file\n";
}

void TestHeadlessRun::planLooksAheadFails() {
    QFETCH(QByteArray, planFile);
    QFETCH(QString, calendar);
    QFETCH(QString, said);
    Station s;
    s.writeCalendar({});
    if (!planFile.isEmpty())
        s.write("month.plan", planFile);
    s.write("Cantrel.ini", "file31d=" + calendar.toUtf8() + "\r\n");
    QProcess plan;
    s.start(plan, {"--plan"});
    QVERIFY(plan.waitForFinished(10000));
    QCOMPARE(plan.exitCode(), 1);
    QCOMPARE(plan.readAllStandardOutput(), QByteArray());
    QCOMPARE(QString::fromLocal8Bit(plan.readAllStandardError()), said);
}

// A school's plan and an empty calendar, from Friday night to Monday
// morning on a clock moved by libfaketime: Friday's last row fires,
// Saturday starts with nothing to run and Run mode goes on, the clock is
// then set forward to Sunday night, and Monday's first row fires.
void TestHeadlessRun::planCarriesTheRunOverAWeekend() {
    if (!QFileInfo::exists(kFaketime))
        QSKIP("libfaketime is not installed");
    Station s;
    QVERIFY(s.device.start());
    const QString school =
        s.writeDay("school.24h", {"23:59:58,3,\"friday last\",", "00:00:01,4,\"first bell\","});
    s.writeCalendar({});
    s.write("month.plan", "mon-fri school.24h\nsat,sun -\n");
    s.writeSettings(2);
    // The moved clock is read from a file the test rewrites to set it forward.
    const auto moveClockTo = [&s](const QDateTime& at) {
        const qint64 offset = at.toSecsSinceEpoch() - QDateTime::currentSecsSinceEpoch();
        s.write("faketime.rc", QStringLiteral("%1%2\n").arg(offset >= 0 ? "+" : "").arg(offset).toUtf8());
    };
    moveClockTo(QDateTime(QDate(2026, 12, 11), QTime(23, 59, 56), Qt::UTC));
    QStringList clock = movedClock(QString()).filter(QRegularExpression("^(?!FAKETIME=)"));
    clock << "FAKETIME_TIMESTAMP_FILE=" + s.path("faketime.rc") << "TZ=UTC";
    QProcess run;
    s.start(run, {"--run"}, clock);
    QVERIFY(run.waitForStarted());
    QByteArray err;
    const auto said = [&run, &err](const QByteArray& text) {
        err += run.readAllStandardError();
        return err.contains(text);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(said("\tday loaded\t\t\t\t\t\tnone (plan: sat,sun -)\n"),
                              err.constData(), 15000);
    // Past Saturday's 00:00:01, at which the school's first bell would ring.
    QTest::qWait(2500);
    moveClockTo(QDateTime(QDate(2026, 12, 13), QTime(23, 59, 58), Qt::UTC));
    QTRY_VERIFY_WITH_TIMEOUT(s.requestsFor(4) > 0, 15000);
    QCOMPARE(endWith(run, SIGTERM), 0);

    QCOMPARE(s.outputRequests(), (QStringList{"FD 00 03", "FD 00 04"}));
    const QByteArray friday = s.read("state/cantrel/as-run-2026-12-11.log");
    const QByteArray saturday = s.read("state/cantrel/as-run-2026-12-12.log");
    const QByteArray sunday = s.read("state/cantrel/as-run-2026-12-13.log");
    const QByteArray monday = s.read("state/cantrel/as-run-2026-12-14.log");
    QVERIFY2(friday.contains("\tday loaded\t\t\t\t\t\t" + school.toUtf8() +
                             " (plan: mon-fri school.24h)\n") &&
                 friday.contains("\tfired\t23:59:58\t3\tfriday last\t"),
             friday.constData());
    QVERIFY2(saturday.startsWith("2026-12-12 00:00:00.") &&
                 saturday.contains("\tday loaded\t\t\t\t\t\tnone (plan: sat,sun -)\n") &&
                 !saturday.contains("\tfired\t") && !saturday.contains("\trun left\t"),
             saturday.constData());
    QVERIFY2(sunday.contains("\tday loaded\t\t\t\t\t\tnone (plan: sat,sun -)\n"), sunday.constData());
    QVERIFY2(monday.contains("\tday loaded\t\t\t\t\t\t" + school.toUtf8() +
                             " (plan: mon-fri school.24h)\n") &&
                 monday.contains("\tfired\t00:00:01\t4\tfirst bell\t") &&
                 monday.contains("\trun left\t\t\t\t\t\tterminated\n"),
             monday.constData());
    // Every as-run line of the three days, for the record.
    qInfo().noquote() << "\n" + QString::fromUtf8(friday + saturday + sunday + monday);
}

QTEST_GUILESS_MAIN(TestHeadlessRun)
#include "test_headless_run.moc"
