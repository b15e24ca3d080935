// The as-run log: its line format, the day files the lines land in, the
// removal of old day files, and a log that cannot be written.
#include "run/AsRunLog.h"
#include "support/FileSizeLimit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeZone>

#include <memory>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace cantrel;

namespace {

// Builds a time with a fixed UTC offset, +01:00 unless offsetSeconds says otherwise, so the day
// boundaries and the printed offset do not depend on the machine's zone.
QDateTime at(int year, int month, int day, int hour, int minute, int second, int ms = 0,
             int offsetSeconds = 3600) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::OffsetFromUTC,
                     offsetSeconds);
}

// A typical event in which only the comment varies; its empty late value shows up as an empty
// column in the expected lines.
AsRunEvent fired(const QString& comment) {
    return {"fired", "12:00:00", "3", comment, "/m/a.mp3", std::nullopt, QString()};
}

// A file that can't be opened reads as <missing>, so a failed comparison shows that word rather
// than an empty string.
QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(file.readAll());
}

void writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Sets an environment variable for one test and puts it back after.
class EnvironmentSetting {
  public:
    // Saves whether the variable was set and its old value before setting the new one, so that
    // unset and set-to-empty are each restored as they were.
    EnvironmentSetting(const char* name, const std::optional<QByteArray>& value)
        : name_(name),
          old_(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                               : std::nullopt) {
        set(value);
    }
    // Restores the saved state; with two settings in one scope, the later one is undone first.
    ~EnvironmentSetting() { set(old_); }

  private:
    void set(const std::optional<QByteArray>& value) {
        if (value)
            qputenv(name_, *value);
        else
            qunsetenv(name_);
    }
    // The name is kept as a pointer, not copied, so it must outlive the object; the tests pass
    // literals.
    const char* name_;
    std::optional<QByteArray> old_;
};

} // namespace

// Each test builds its own AsRunLog on its own QTemporaryDir, so no test sees another's files.
class TestAsRunLog : public QObject {
    Q_OBJECT
  private slots:
    void formatLine_data();
    void formatLine();
    void linesGoToTheFileOfTheirLocalDate();
    void oldDayFilesAreRemoved();
    void clockJumpsKeepEveryFile();
    void defaultFolder_data();
    void defaultFolder();
    void folderThatCannotBeCreated();
    void diskFullLeavesAGapMarkAndIsReportedAgain();
    void fullDiskLeavesWholeLinesOnly();
    void writeDoesNotWaitForTheDisk();
    void manyLinesInOrder();
};

// An expected line is the local time with milliseconds and zone offset, then seven tab-separated
// fields in the order the AsRunEvent is built.
void TestAsRunLog::formatLine_data() {
    QTest::addColumn<QDateTime>("at");
    QTest::addColumn<AsRunEvent>("event");
    QTest::addColumn<QString>("line");

    // 3 ms prints as .003, and the late value 3 prints as a plain number.
    QTest::newRow("fired, +01:00, late set")
        << at(2026, 12, 10, 12, 0, 0, 3)
        << AsRunEvent{"fired", "12:00:00", "3", "News jingle", "/m/a b.mp3", 3, QString()}
        << "2026-12-10 12:00:00.003 +01:00\tfired\t12:00:00\t3\tNews jingle\t/m/a b.mp3\t3\t";
    // A UTC time prints as +00:00, and empty fields still get their tabs, six in a row before the
    // last field.
    QTest::newRow("no row, UTC")
        << QDateTime(QDate(2026, 1, 2), QTime(0, 0), Qt::UTC)
        << AsRunEvent{"run entered", {}, {}, {}, {}, std::nullopt, "calendar /c/dec.cal"}
        << "2026-01-02 00:00:00.000 +00:00\trun entered\t\t\t\t\t\tcalendar /c/dec.cal";
    // New York in December is five hours behind UTC; a late value of 0 prints as 0, unlike an
    // absent one, which leaves the column empty.
    QTest::newRow("late 0 is written, -05:00 zone")
        << QDateTime(QDate(2026, 12, 10), QTime(6, 59, 59, 999), QTimeZone("America/New_York"))
        << AsRunEvent{"late", "06:59:58", "12", "Ad", "", 0, ""}
        << "2026-12-10 06:59:59.999 -05:00\tlate\t06:59:58\t12\tAd\t\t0\t";
    // An offset of -(3*3600 + 30*60) = -12600 seconds prints as -03:30.
    QTest::newRow("half hours west")
        << at(2026, 12, 10, 9, 5, 7, 40, -(3 * 3600 + 30 * 60))
        << AsRunEvent{"missed", "08:00:00", "1", "", "", 3907000, "more than a minute late"}
        << "2026-12-10 09:05:07.040 -03:30\tmissed\t08:00:00\t1\t\t\t3907000\t"
           "more than a minute late";
    // 5*3600 + 45*60 = 20700 seconds prints as +05:45; each tab, CR and LF becomes one space, so
    // \r\n leaves two spaces and the line keeps its column count.
    QTest::newRow("controls in fields become spaces")
        << at(2026, 12, 10, 12, 0, 0, 0, 5 * 3600 + 45 * 60)
        << AsRunEvent{"failed",
                      "12:00:00",
                      "3",
                      "a\tb\r\nc",
                      "/m/x\ty.mp3",
                      std::nullopt,
                      "can't open:\nno such file\r"}
        << "2026-12-10 12:00:00.000 +05:45\tfailed\t12:00:00\t3\ta b  c\t/m/x y.mp3\t\t"
           "can't open: no such file ";
}

void TestAsRunLog::formatLine() {
    QFETCH(QDateTime, at);
    QFETCH(AsRunEvent, event);
    QFETCH(QString, line);
    // Checked first so that a zone the system lacks fails here, not as a mismatched line.
    QVERIFY(at.isValid());
    QCOMPARE(AsRunLog::formatLine(at, event), line);
}

void TestAsRunLog::linesGoToTheFileOfTheirLocalDate() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("state/deep/cantrel"); // made with its parents
    AsRunLog log(folder);
    // Each local date has its own file, as-run-yyyy-MM-dd.log, inside the folder.
    QCOMPARE(log.fileFor(QDate(2026, 12, 10)),
             dir.filePath("state/deep/cantrel/as-run-2026-12-10.log"));

    QVERIFY(QDir().mkpath(folder));
    // A line already in the day file must stay first, because the log appends rather than starting
    // the file over.
    writeText(log.fileFor(QDate(2026, 12, 10)), "line from an earlier run\n");

    // The last millisecond of the 10th and the first of the 11th land in different files.
    const QString a = log.write(at(2026, 12, 10, 23, 59, 59, 999), fired("Last of the day"));
    const QString b = log.write(at(2026, 12, 11, 0, 0, 0, 0), fired("Über den Tag ♪"));
    // 23:30 UTC on the 10th, but the 11th where the event happened.
    const QString c = log.write(at(2026, 12, 11, 0, 30, 0, 0), fired("Half past"));
    // A clock put back over midnight: the 10th's file again.
    const QString d = log.write(at(2026, 12, 10, 23, 59, 59, 500), fired("Again"));
    // write() only queues its line, so the files are read after flush().
    log.flush();

    QCOMPARE(readText(dir.filePath("state/deep/cantrel/as-run-2026-12-10.log")),
             "line from an earlier run\n"
             "2026-12-10 23:59:59.999 +01:00\tfired\t12:00:00\t3\tLast of the day\t/m/a.mp3\t\t\n"
             "2026-12-10 23:59:59.500 +01:00\tfired\t12:00:00\t3\tAgain\t/m/a.mp3\t\t\n");
    QCOMPARE(readText(dir.filePath("state/deep/cantrel/as-run-2026-12-11.log")),
             "2026-12-11 00:00:00.000 +01:00\tfired\t12:00:00\t3\tÜber den Tag ♪\t/m/a.mp3\t\t\n"
             "2026-12-11 00:30:00.000 +01:00\tfired\t12:00:00\t3\tHalf past\t/m/a.mp3\t\t\n");
    // write() hands back the line it queued.
    QCOMPARE(a,
             "2026-12-10 23:59:59.999 +01:00\tfired\t12:00:00\t3\tLast of the day\t/m/a.mp3\t\t");
    QVERIFY(b.contains("Über") && c.contains("Half past") && d.contains("Again"));
}

// Lists folders as well as files, sorted, so that a folder named like a day file shows up in the
// comparison.
QStringList entries(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

void TestAsRunLog::oldDayFilesAreRemoved() {
    QTemporaryDir dir;
    // A day's records every day from the 10th of September to the 9th of
    // December, as a run that never stopped leaves them.
    QStringList days;
    for (QDate day(2026, 9, 10); day <= QDate(2026, 12, 9); day = day.addDays(1))
        days << day.toString("'as-run-'yyyy-MM-dd'.log'");
    // Names that only resemble the day pattern, with a suffix, a prefix or no date, are left
    // alone.
    const QStringList others = {"notes.txt", "as-run-2026-01-01.log.bak", "as-run-old.log",
                                "my-as-run-2026-01-01.log"};
    for (const QString& name : days + others)
        writeText(dir.filePath(name), "x\n");
    // A day file far older than 91 days is removed along with the 10th of September.
    writeText(dir.filePath("as-run-2025-01-01.log"), "x\n");
    QVERIFY(QDir(dir.path()).mkdir("as-run-2020-01-01.log")); // not a file

    AsRunLog log(dir.path());
    log.write(at(2026, 12, 10, 8, 0, 0), fired("first"));
    log.flush();
    // The 10th of September is 91 days back and 90 newer days have records.
    QCOMPARE(days.takeFirst(), "as-run-2026-09-10.log");
    // The folder named like an old day file is kept, since it isn't a file.
    QStringList expected = days + others + QStringList{"as-run-2026-12-10.log", "as-run-2020-01-01.log"};
    expected.sort();
    QCOMPARE(entries(dir.path()), expected);

    // Checked again when the next day's file is opened: the 11th of September
    // is now 91 days back.
    log.write(at(2026, 12, 10, 23, 0, 0), fired("same day"));
    log.flush();
    // A second write on the same day removes nothing.
    QVERIFY(QFile::exists(dir.filePath("as-run-2026-09-11.log")));
    log.write(at(2026, 12, 11, 0, 0, 0), fired("next day"));
    log.flush();
    expected.removeOne("as-run-2026-09-11.log");
    expected.append("as-run-2026-12-11.log");
    expected.sort();
    QCOMPARE(entries(dir.path()), expected);
}

// If removal counted back from 2027-12-20, every 2026 file would be more than 91 days old, yet the
// expected list still holds them all.
void TestAsRunLog::clockJumpsKeepEveryFile() {
    QTemporaryDir dir;
    QStringList expected = {"as-run-2026-10-01.log", "as-run-2026-10-15.log",
                            "as-run-2026-11-01.log", "as-run-2026-11-20.log",
                            "as-run-2026-12-20.log", "as-run-2026-12-21.log"};
    for (const QString& name : expected)
        writeText(dir.filePath(name), "x\n");

    AsRunLog log(dir.path());
    // The clock set a year ahead, then right again: both days are written and
    // nothing from before is gone.
    log.write(at(2027, 12, 20, 9, 0, 0), fired("a year ahead"));
    log.write(at(2026, 12, 21, 9, 0, 0), fired("right again"));
    log.write(at(2026, 12, 22, 0, 0, 0), fired("the next day"));
    log.flush();
    expected << "as-run-2026-12-22.log" << "as-run-2027-12-20.log";
    expected.sort();
    QCOMPARE(entries(dir.path()), expected);
    // The line written after the jump back is appended to the file that was already there.
    QCOMPARE(readText(dir.filePath("as-run-2026-12-21.log")),
             "x\n2026-12-21 09:00:00.000 +01:00\tfired\t12:00:00\t3\tright again\t/m/a.mp3\t\t\n");
}

// An absolute XDG_STATE_HOME gets cantrel appended, with a trailing slash not doubled; a relative,
// empty or unset one falls back to HOME/.local/state.
void TestAsRunLog::defaultFolder_data() {
    QTest::addColumn<std::optional<QByteArray>>("stateHome");
    QTest::addColumn<QString>("folder");
    QTest::newRow("absolute") << std::optional<QByteArray>("/srv/state") << "/srv/state/cantrel";
    QTest::newRow("trailing slash")
        << std::optional<QByteArray>("/srv/state/") << "/srv/state/cantrel";
    QTest::newRow("relative, ignored")
        << std::optional<QByteArray>("state") << "/home/operator/.local/state/cantrel";
    QTest::newRow("empty") << std::optional<QByteArray>("")
                           << "/home/operator/.local/state/cantrel";
    QTest::newRow("unset") << std::optional<QByteArray>() << "/home/operator/.local/state/cantrel";
}

void TestAsRunLog::defaultFolder() {
    QFETCH(std::optional<QByteArray>, stateHome);
    QFETCH(QString, folder);
    // HOME is pinned so that the fallback path is the same on every machine; both variables are
    // put back when the test ends.
    const EnvironmentSetting home("HOME", QByteArray("/home/operator"));
    const EnvironmentSetting state("XDG_STATE_HOME", stateHome);
    QCOMPARE(AsRunLog::defaultFolder(), folder);
}

void TestAsRunLog::folderThatCannotBeCreated() {
    QTemporaryDir dir;
    // A regular file stands where a folder is needed, so the log's folder can never be created.
    writeText(dir.filePath("plain"), "a regular file\n");
    AsRunLog log(dir.filePath("plain/logs"));
    QStringList told;
    QList<QThread*> toldOn;
    connect(&log, &AsRunLog::writeFailed, this, [&](const QString& text) {
        told.append(text);
        toldOn.append(QThread::currentThread());
    });

    QElapsedTimer timer;
    // Five failing writes must return within 500 ms, each still giving back its formatted line.
    timer.start();
    for (int i = 0; i < 5; ++i)
        QCOMPARE(log.write(at(2026, 12, 10, 12, 0, i), fired("x")).left(23),
                 QStringLiteral("2026-12-10 12:00:0%1.000").arg(i));
    QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
    log.flush();

    // The report arrives by a queued signal, so the test waits for it, then lets more events run
    // to show that five failures gave only one report.
    QTRY_COMPARE(told.size(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first(), "Can't write the as-run log " + dir.filePath("plain/logs") +
                               "/as-run-2026-12-10.log: Not a directory");
    QCOMPARE(toldOn.first(), QThread::currentThread()); // queued to the GUI thread
}

// A full disk is said once, its lost lines (of whatever day) marked by a
// "log gap" line before the first line written after them, and a failure
// after that is news again.
void TestAsRunLog::diskFullLeavesAGapMarkAndIsReportedAgain() {
    if (!QFile::exists("/dev/full"))
        QSKIP("needs /dev/full");
    QTemporaryDir dir;
    // The day file is a link to /dev/full, so every write to it fails with no space left.
    QVERIFY(QFile::link("/dev/full", dir.filePath("as-run-2026-12-10.log")));
    AsRunLog log(dir.path());
    QSignalSpy failed(&log, &AsRunLog::writeFailed);
    const QString full =
        "Can't write the as-run log " + dir.filePath("as-run-2026-12-10.log") + ": ";

    for (int i = 0; i < 3; ++i)
        log.write(at(2026, 12, 10, 23, 59, 50 + i), fired("dropped"));
    log.flush();
    // Three lost lines give one report.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), full + "No space left on device");

    // The 11th's file is writable, so the gap line goes there, stamped with the time of the first
    // line written and naming the first and last lost times.
    log.write(at(2026, 12, 11, 0, 0, 0), fired("written"));
    log.write(at(2026, 12, 11, 0, 0, 1), fired("written too"));
    log.flush();
    QCOMPARE(failed.size(), 1);
    const QString day11 =
        "2026-12-11 00:00:00.000 +01:00\tlog gap\t\t\t\t\t\t3 lines not written from "
        "2026-12-10 23:59:50.000 +01:00 to 2026-12-10 23:59:52.000 +01:00: No space left on "
        "device\n"
        "2026-12-11 00:00:00.000 +01:00\tfired\t12:00:00\t3\twritten\t/m/a.mp3\t\t\n"
        "2026-12-11 00:00:01.000 +01:00\tfired\t12:00:00\t3\twritten too\t/m/a.mp3\t\t\n";
    QCOMPARE(readText(dir.filePath("as-run-2026-12-11.log")), day11);

    // Written once since, so the next failure is news again, and its gap
    // counts from it alone.
    log.write(at(2026, 12, 10, 23, 59, 59), fired("dropped"));
    log.flush();
    // A line was written since the first failure, so this failure is reported afresh.
    QCOMPARE(failed.size(), 2);
    QCOMPARE(failed.at(1).at(0).toString(), full + "No space left on device");
    log.write(at(2026, 12, 11, 0, 0, 2), fired("after"));
    log.flush();
    // A single lost line is counted as 1 line at one time, using at instead of from and to.
    QCOMPARE(readText(dir.filePath("as-run-2026-12-11.log")),
             day11 +
                 "2026-12-11 00:00:02.000 +01:00\tlog gap\t\t\t\t\t\t1 line not written at "
                 "2026-12-10 23:59:59.000 +01:00: No space left on device\n"
                 "2026-12-11 00:00:02.000 +01:00\tfired\t12:00:00\t3\tafter\t/m/a.mp3\t\t\n");
    QCOMPARE(failed.size(), 2);
}

// Room for part of a line only: what was written of it goes again, and the
// file holds the whole lines it had; the gap is marked once there is room.
void TestAsRunLog::fullDiskLeavesWholeLinesOnly() {
    QTemporaryDir dir;
    const QString file = dir.filePath("as-run-2026-12-10.log");
    writeText(file, "line from an earlier run\n");
    AsRunLog log(dir.path());
    QSignalSpy failed(&log, &AsRunLog::writeFailed);
    {
        // The earlier line is 25 bytes, so 20 more fit; that is less than one formatted line, so
        // the first write can only partly land.
        const test::FileSizeLimit full(25 + 20);
        for (int i = 0; i < 3; ++i)
            log.write(at(2026, 12, 10, 12, 0, i), fired("dropped"));
        log.flush();
    }
    // The part of a line that did fit is gone again, and the file holds only the earlier whole
    // line.
    QCOMPARE(readText(file), "line from an earlier run\n");
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(),
             "Can't write the as-run log " + file + ": File too large");

    log.write(at(2026, 12, 10, 12, 0, 5), fired("written"));
    log.flush();
    QCOMPARE(readText(file),
             "line from an earlier run\n"
             "2026-12-10 12:00:05.000 +01:00\tlog gap\t\t\t\t\t\t3 lines not written from "
             "2026-12-10 12:00:00.000 +01:00 to 2026-12-10 12:00:02.000 +01:00: File too large\n"
             "2026-12-10 12:00:05.000 +01:00\tfired\t12:00:00\t3\twritten\t/m/a.mp3\t\t\n");
    // Recovering does not raise a second report.
    QCOMPARE(failed.size(), 1);
}

void TestAsRunLog::writeDoesNotWaitForTheDisk() {
#ifndef Q_OS_UNIX
    QSKIP("needs a named pipe");
#else
    // The day file is a pipe nobody reads yet: opening it holds the writer
    // until a reader comes, a second and a half from now.
    QTemporaryDir dir;
    const QString pipe = dir.filePath("as-run-2026-12-10.log");
    // Makes a FIFO that only its owner can read and write; mkfifo returns 0 on success.
    QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QByteArray received;
    std::thread reader([&] {
        // The reader waits 1.5 s before opening, then reads until the writing end is closed.
        QThread::msleep(1500);
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_RDONLY);
        char buffer[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            received.append(buffer, n);
        if (fd >= 0)
            ::close(fd);
    });

    // Held by pointer so that it can be destroyed, closing the pipe, before the reader is joined.
    auto log = std::make_unique<AsRunLog>(dir.path());
    QElapsedTimer timer;
    timer.start();
    QStringList lines;
    for (int i = 0; i < 20; ++i)
        lines.append(log->write(at(2026, 12, 10, 12, 0, 0, i), fired(QString::number(i))));
    // Taken before flush(), so it covers only the twenty write() calls.
    const qint64 took = timer.elapsed();
    log->flush();
    log.reset(); // closes the pipe, so the reader sees its end
    reader.join();

    // Under 1000 ms is well below the reader's 1500 ms wait, which a write() that opened the file
    // itself would have had to sit through.
    QVERIFY2(took < 1000, qPrintable(QStringLiteral("write() took %1 ms").arg(took)));
    // Everything arrives through the pipe in order, each line ending in a newline.
    QCOMPARE(QString::fromUtf8(received), lines.join('\n') + '\n');
#endif
}

void TestAsRunLog::manyLinesInOrder() {
    QTemporaryDir dir;
    auto log = std::make_unique<AsRunLog>(dir.path());
    QString expected;
    const auto writeLines = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            AsRunEvent event = fired(QString::number(i));
            // The late value is set to i so that every line differs.
            event.lateMs = i;
            // The minutes come from i / 60000, the seconds from i / 1000 % 60 and the milliseconds
            // from i % 1000, so times rise with i: 2500 gives 12:00:02.500 and 3999 gives
            // 12:00:03.999.
            expected +=
                log->write(at(2026, 12, 10, 12, i / 60000, i / 1000 % 60, i % 1000), event) + '\n';
        }
    };
    writeLines(0, 3000);
    log->flush();
    const QString file = dir.filePath("as-run-2026-12-10.log");
    QCOMPARE(readText(file), expected);

    // What is still queued when the log goes is written out first.
    writeLines(3000, 4000);
    // Destroying the log while up to 1000 lines may still be queued must write them all before it
    // is gone.
    log.reset();
    QCOMPARE(readText(file), expected);
    // No field holds a newline, so 4000 newlines mean all 4000 lines arrived, none lost or
    // doubled.
    QCOMPARE(expected.count('\n'), 4000);
}

// Runs the slots with a QCoreApplication, whose event loop carries the queued writeFailed signal.
QTEST_GUILESS_MAIN(TestAsRunLog)
#include "test_as_run_log.moc"
