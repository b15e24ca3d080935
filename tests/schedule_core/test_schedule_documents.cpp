// The day schedule and the month calendar as documents by themselves, with
// no window: new, load and write on real files, their name and flags, and
// what a failure leaves behind.
#include "platform/ProgramError.h"
#include "schedule/ScheduleDocument.h"
#include "support/FileSizeLimit.h"
#include "support/Shown.h"
#include "support/TestDoubles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace cantrel;

namespace {

// Gives "<missing>" instead of empty bytes when the file cannot be opened, so a file that was
// never written never compares equal to an expected empty one.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// QVERIFY here returns from this helper only; the test records the failure, but the caller goes on
// with its next step.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Runs the operation and returns the text of a TextFailure it throws, or an empty string when it
// throws nothing; other exception types pass on to the test.
template <class Operation> QString failureOf(Operation operation) {
    try {
        operation();
    } catch (const TextFailure& failure) {
        return failure.text();
    }
    return {};
}

// The 31 file entries of a calendar: the given days' and empty ones.
QStringList calendar(const QMap<int, QString>& entries) {
    QStringList out;
    for (int day = 1; day <= 31; ++day)
        out << entries.value(day);
    return out;
}

// Reads column 2 of grid rows 1 to 31, each day's entry, in the same 31-item form that calendar()
// builds, so the two compare directly.
QStringList entries(const MonthCalendar& month) {
    QStringList out;
    for (int day = 1; day <= 31; ++day)
        out << month.rows().cell(2, day);
    return out;
}

} // namespace

// QTest runs each slot once for every row that its same-named _data slot adds to the table.
class TestScheduleDocuments : public QObject {
    Q_OBJECT
  private slots:
    void daySchedule();
    void awkwardBytesSurviveLoadAndWrite_data();
    void awkwardBytesSurviveLoadAndWrite();
    void writeOnAFullDisk_data();
    void writeOnAFullDisk();
    void monthCalendar();
    void calendarLines_data();
    void calendarLines();
    void questionAboutUnsavedChanges_data();
    void questionAboutUnsavedChanges();
    void titleIsTheFullPathHoweverNamed();
};

void TestScheduleDocuments::daySchedule() {
    QTemporaryDir dir;
    DaySchedule day;
    QSignalSpy renamed(&day, &ScheduleDocument::nameChanged);
    day.startNew();
    QCOMPARE(day.name(), QStringLiteral("Untitled.24h"));
    // The spy's first recorded emission carries the new name as its only argument.
    QCOMPARE(renamed.takeFirst().value(0).toString(), QStringLiteral("Untitled.24h"));
    // A new day holds one data row of five empty cells.
    QCOMPARE(day.rows().dataRows(), QList<QStringList>{QStringList(5)});
    QVERIFY(!day.isModified() && !day.hasFile());

    const QString path = dir.filePath("day.24h");
    writeAll(path, "07:30:00,3,\"first bell\",/media/bell.wav\r\n08:00:00,0,,\r\n");
    // A mark and the modified flag are set before the load to show that loading drops both.
    day.rows().setCell(0, 1, QStringLiteral("+"));
    day.setModified(true);
    day.load(path);
    QCOMPARE(day.name(), path);
    QVERIFY(!day.isModified() && day.hasFile());
    // Each file line's four fields fill cells 1 to 4; cell 0 stays empty and, as the written bytes
    // below show, is never written out.
    QCOMPARE(day.rows().dataRows(),
             (QList<QStringList>{{"", "07:30:00", "3", "first bell", "/media/bell.wav"},
                                 {"", "08:00:00", "0", "", ""}}));

    // Written to another name, which the document takes.
    day.rows().setCell(3, 2, QStringLiteral("second"));
    day.setModified(true);
    const QString copy = dir.filePath("copy.24h");
    day.write(copy);
    QCOMPARE(day.name(), copy);
    QVERIFY(!day.isModified() && day.hasFile());
    // Lines come out with CRLF ends and four fields each; the cell set at column 3 of grid row 2
    // becomes the second line's third field.
    QCOMPARE(readAll(copy), QByteArray("07:30:00,3,\"first bell\",/media/bell.wav\r\n"
                                       "08:00:00,0,second,\r\n"));

    // A failed load leaves the document as it was.
    day.setModified(true);
    // An empty path and a missing file fail with different texts; neither touches the name, the
    // modified flag or the cell checked below.
    QCOMPARE(failureOf([&] { day.load(QString()); }), QStringLiteral(".24h file don't specified"));
    QCOMPARE(failureOf([&] { day.load(dir.filePath("gone.24h")); }),
             QStringLiteral("Can't load .24h file"));
    QCOMPARE(day.name(), copy);
    QVERIFY(day.isModified());
    QCOMPARE(day.rows().cell(3, 2), QStringLiteral("second"));

    // A file without rows still gives the one row a schedule always has.
    writeAll(path, "");
    day.load(path);
    QCOMPARE(day.rows().dataRows(), QList<QStringList>{QStringList(5)});
}

void TestScheduleDocuments::awkwardBytesSurviveLoadAndWrite_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("saved");
    // The length 18 is given because a plain literal would stop at the embedded NUL.
    QTest::newRow("NUL inside a field")
        << QByteArray("10:00:00,1,a\0b,x\r\n", 18) << QByteArray("10:00:00,1,a\0b,x\r\n", 18);
    QTest::newRow("invalid UTF-8") << QByteArray("10:00:00,1,caf\xE9,\xFF\xFE\r\n")
                                   << QByteArray("10:00:00,1,caf\xE9,\xFF\xFE\r\n");
    // A missing last line end is added on writing.
    QTest::newRow("no final line end")
        << QByteArray("10:00:00,1,a,b") << QByteArray("10:00:00,1,a,b\r\n");
    // A lone CR ends a line too, and a two-field line is written back padded to four fields, so
    // "1,2" becomes "1,2,,".
    QTest::newRow("CR only") << QByteArray("1,2\r3,4\r") << QByteArray("1,2,,\r\n3,4,,\r\n");
}

void TestScheduleDocuments::awkwardBytesSurviveLoadAndWrite() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, saved);
    QTemporaryDir dir;
    writeAll(dir.filePath("in.24h"), bytes);
    DaySchedule day;
    day.load(dir.filePath("in.24h"));
    day.write(dir.filePath("out.24h"));
    QCOMPARE(readAll(dir.filePath("out.24h")), saved);
    // Loading and writing leave the input file's bytes as they were.
    QCOMPARE(readAll(dir.filePath("in.24h")), bytes);
}

void TestScheduleDocuments::writeOnAFullDisk_data() {
    QTest::addColumn<bool>("isDay");
    QTest::addColumn<int>("rowCount");
    QTest::addColumn<int>("roomBytes");
    // A small file's bytes wait in a buffer until the very end of the save,
    // where a failure is easily missed.
    QTest::newRow("day schedule, one row") << true << 1 << 8;
    // rowCount is not used for the calendar; its 31 written lines already pass 8 bytes.
    QTest::newRow("month calendar") << false << 0 << 8;
    // A row is about 30 bytes ("10:00:00,1,row 0,/m/file.wav" plus CRLF is 30), so 5000 rows pass
    // 4096 bytes after some 130 rows, long before the write ends.
    QTest::newRow("day schedule, full part-way through") << true << 5000 << 4096;
}

// A save that runs out of room says so and leaves the old file whole, and the
// changes unsaved: the next close still asks.
void TestScheduleDocuments::writeOnAFullDisk() {
    QFETCH(bool, isDay);
    QFETCH(int, rowCount);
    QFETCH(int, roomBytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(isDay ? "old.24h" : "old.31d");
    // The old bytes differ from anything the save would write, so an overwritten or cut file shows
    // in the check below.
    const QByteArray old = isDay ? QByteArray("old,contents\r\n") : QByteArray("1 old.24h\r\n");
    writeAll(path, old);
    std::unique_ptr<ScheduleDocument> document;
    if (isDay)
        document = std::make_unique<DaySchedule>();
    else
        document = std::make_unique<MonthCalendar>();
    // Loading gives the document the path that write(QString()) saves to.
    document->load(path);
    if (isDay) {
        QList<QStringList> rows;
        for (int i = 0; i < rowCount; ++i)
            rows.append({"", "10:00:00", "1", QStringLiteral("row %1").arg(i), "/m/file.wav"});
        document->rows().replaceDataRows(rows);
    } else {
        document->rows().setCell(2, 2, QStringLiteral("new.24h"));
    }
    document->setModified(true);

    QString shown, detail;
    {
        // The limit object lives only inside these braces, so the reads and checks after them run
        // without it.
        const test::FileSizeLimit full(roomBytes);
        try {
            document->write(QString());
        } catch (const ProgramError& failure) {
            shown = failure.text();
            detail = failure.detail();
        }
    }
    QCOMPARE(shown, QStringLiteral("Can't write file!"));
    // The detail joins the path to the system's text for a file over the size limit.
    QCOMPARE(detail, path + ": File too large");
    QCOMPARE(readAll(path), old);
    // The folder still holds only the old file: the failed save leaves no second file behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});

    test::ScriptedPrompter prompter;
    prompter.answers = {Answer::Cancel};
    // Cancel makes confirmClose return false; a question that names the path shows the document
    // still counts as modified.
    QVERIFY(!document->confirmClose(prompter, [] {}));
    QCOMPARE(prompter.takeTexts(),
             QStringList{"The file " + path + " was changed, would you like to save the changes?"});
}

void TestScheduleDocuments::monthCalendar() {
    QTemporaryDir dir;
    MonthCalendar month;
    month.startNew();
    QCOMPARE(month.name(), QStringLiteral("Untitled.31d"));
    // Rows 1 to 31 are the days; row 31 holds an empty cell, its day number and an empty entry.
    QCOMPARE(month.rows().gridRowCount(), 32);
    QCOMPARE(month.rows().rowCells(31), (QStringList{"", "31", ""}));

    const QString path = dir.filePath("month.31d");
    // Days outside the calendar change nothing.
    writeAll(path, "1 /s/mon.24h\r\n0 /s/zero.24h\r\n32 /s/late.24h\r\n31 /s/last day.24h\r\n");
    month.load(path);
    QCOMPARE(month.name(), path);
    QVERIFY(!month.isModified() && month.hasFile());
    QCOMPARE(month.rows().cell(2, 1), QStringLiteral("/s/mon.24h"));
    QCOMPARE(month.rows().cell(2, 31), QStringLiteral("/s/last day.24h"));
    QCOMPARE(month.rows().cell(2, 2), QString());

    month.rows().setCell(2, 1, QString());
    // With day 1's entry cleared, an empty path saves to the loaded file; every day is written, an
    // empty one as its number and a space, so day 1 gives "1 \r\n".
    month.write(QString());
    QByteArray expected;
    for (int d = 1; d <= 31; ++d)
        expected += QByteArray::number(d) + ' ' + (d == 31 ? "/s/last day.24h" : "") + "\r\n";
    QCOMPARE(readAll(path), expected);

    writeAll(path, "x /s/mon.24h\r\n");
    // A day that does not parse as a number fails with a text quoting that day.
    QCOMPARE(failureOf([&] { month.load(path); }), QStringLiteral("'x' is not a valid integer value"));
    QCOMPARE(failureOf([&] { month.load(dir.filePath("gone.31d")); }),
             QStringLiteral("Can't load .31d file!"));
}

void TestScheduleDocuments::calendarLines_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("expected");
    // The calendar holds "kept.24h" on day 5, "emptied.24h" on day 3 and
    // "old nine" on day 9 before each load.
    const QMap<int, QString> before = {{3, "emptied.24h"}, {5, "kept.24h"}, {9, "old nine"}};
    // Reverse order, a path with spaces, blanks after the number, a line with
    // only its number, and a later line for the same day winning.
    QTest::newRow("named days only") << QByteArray("31 /srv/last day.24h\r\n"
                                                   "3\r\n"
                                                   "2     /srv/two.24h  \r\n"
                                                   "1 /srv/first.24h\n"
                                                   "1 /srv/second.24h\r")
                                     << ""
                                     << calendar({{1, "/srv/second.24h"},
                                                  {2, "/srv/two.24h"},
                                                  {5, "kept.24h"},
                                                  {9, "old nine"},
                                                  {31, "/srv/last day.24h"}});
    // sizeof odd - 1 drops only the literal's closing NUL and keeps the one after "four";
    // 2147483647 parses as an int but, like 0, -1 and 32, names no day, so only day 4 changes, to
    // "four" without the NUL.
    static const char odd[] = "0 zero\r\n-1 minus\r\n32 big\r\n2147483647 max\r\n4 four\0\r\n";
    QMap<int, QString> four = before;
    four[4] = "four";
    QTest::newRow("days outside the month")
        << QByteArray(odd, sizeof odd - 1) << "" << calendar(four);
    // A day that is not a number stops the load where it stands.
    QMap<int, QString> one = before;
    one[1] = "a.24h";
    // Day 1 is set before the bad line, day 9's line is never reached, so "old nine" stays, and
    // day 3 keeps "emptied.24h" because no line names it; the quoted text runs up to the first
    // space, tab included.
    QTest::newRow("a tab after the number")
        << QByteArray("1 a.24h\r\n2\tb.24h\r\n9 nine.24h\r\n")
        << "error: '2\tb.24h' is not a valid integer value" << calendar(one);
    QMap<int, QString> five = before;
    five[5] = "five";
    // 99999999999 is past the int range, so it fails like a non-number, after day 5 has taken
    // "five".
    QTest::newRow("a number too large for an integer")
        << QByteArray("5 five\r\n99999999999 huge\r\n")
        << "error: '99999999999' is not a valid integer value" << calendar(five);
}

void TestScheduleDocuments::calendarLines() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath("cal.31d");
    writeAll(path, bytes);
    MonthCalendar month;
    month.startNew();
    month.rows().setCell(2, 3, QStringLiteral("emptied.24h"));
    month.rows().setCell(2, 5, QStringLiteral("kept.24h"));
    month.rows().setCell(2, 9, QStringLiteral("old nine"));
    // A mark in column 0 of day 2's row that the load has to leave as it is.
    month.rows().setCell(0, 2, QStringLiteral("+"));

    // An empty shown text means the load succeeded; otherwise it is the error that the row
    // expects.
    QCOMPARE(test::shownFor([&] { month.load(path); }), shown);
    QCOMPARE(entries(month), expected);
    QCOMPARE(month.rows().gridRowCount(), 32);
    QCOMPARE(month.rows().cell(0, 2), QStringLiteral("+"));
    QCOMPARE(month.rows().cell(1, 31), QStringLiteral("31"));
    // After a failed load the document has no file and keeps the "Untitled.31d" name from
    // startNew.
    QCOMPARE(month.hasFile(), shown.isEmpty());
    QCOMPARE(month.name(), shown.isEmpty() ? path : QStringLiteral("Untitled.31d"));

    // Written back: every day, its entry as loaded.
    QByteArray written;
    for (int day = 1; day <= 31; ++day)
        written += QByteArray::number(day) + ' ' + expected[day - 1].toUtf8() + "\r\n";
    month.write(dir.filePath("out.31d"));
    QCOMPARE(readAll(dir.filePath("out.31d")), written);
}

void TestScheduleDocuments::questionAboutUnsavedChanges_data() {
    QTest::addColumn<bool>("modified");
    QTest::addColumn<QList<Answer>>("answers");
    QTest::addColumn<bool>("closes");
    // saves counts calls of the save callback, which only the Yes answer makes.
    QTest::addColumn<int>("saves");
    QTest::newRow("unmodified: no question") << false << QList<Answer>{} << true << 0;
    QTest::newRow("Yes saves") << true << QList<Answer>{Answer::Yes} << true << 1;
    QTest::newRow("No drops the changes") << true << QList<Answer>{Answer::No} << true << 0;
    QTest::newRow("Cancel keeps everything") << true << QList<Answer>{Answer::Cancel} << false << 0;
}

void TestScheduleDocuments::questionAboutUnsavedChanges() {
    QFETCH(bool, modified);
    QFETCH(QList<Answer>, answers);
    QFETCH(bool, closes);
    QFETCH(int, saves);
    test::ScriptedPrompter prompter;
    prompter.answers = answers;
    DaySchedule day;
    day.startNew();
    // The spaces and angle brackets in the name appear as they are in the question's text.
    day.setName(QStringLiteral("/s/week <1>.24h"));
    day.setModified(modified);
    int saved = 0;
    // confirmClose returns whether closing may go on and calls the given save callback once on
    // Yes.
    QCOMPARE(day.confirmClose(prompter, [&] { ++saved; }), closes);
    QCOMPARE(saved, saves);
    const QList<test::ScriptedPrompter::Shown> shown = prompter.takeShown();
    if (modified) {
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].kind, QStringLiteral("question"));
        QCOMPARE(shown[0].caption, QStringLiteral("Warning"));
        QCOMPARE(shown[0].text, QStringLiteral("The file /s/week <1>.24h was changed, would you "
                                               "like to save the changes?"));
    } else {
        QVERIFY(shown.isEmpty());
    }
    // Answered without Cancel, the document is ready to be replaced: no name,
    // no changes. Cancel leaves it as it was.
    QCOMPARE(day.name(), closes ? QString() : QStringLiteral("/s/week <1>.24h"));
    QCOMPARE(day.isModified(), !closes);
}

// One form for the panel's title, however the file was named: a name
// typed or taken from a calendar without a folder, or a dialog's full path;
// the home folder reads "~". A new document is its name alone.
void TestScheduleDocuments::titleIsTheFullPathHoweverNamed() {
    QTemporaryDir home;
    QVERIFY(QDir(home.path()).mkpath("station"));
    writeAll(home.filePath("station/day.24h"), "10:00:00,1,one,\r\n");
    // HOME and the current folder are saved first and put back by the guard, which also runs when
    // a failed check returns early from the test.
    const QByteArray oldHome = qgetenv("HOME");
    const QString oldCurrent = QDir::currentPath();
    qputenv("HOME", home.path().toLocal8Bit());
    // With the current folder at station, the bare name "day.24h" refers to home/station/day.24h.
    QVERIFY(QDir::setCurrent(home.filePath("station")));
    const auto back = qScopeGuard([&] {
        qputenv("HOME", oldHome);
        QDir::setCurrent(oldCurrent);
    });

    DaySchedule day;
    day.startNew();
    QCOMPARE(day.title(), QStringLiteral("Untitled.24h"));
    day.load(QStringLiteral("day.24h"));
    QCOMPARE(day.name(), QStringLiteral("day.24h"));
    // The name stays as typed, while the title is made absolute and starts with "~" for the home
    // folder.
    QCOMPARE(day.title(), QStringLiteral("~/station/day.24h"));
    day.load(home.filePath("station/day.24h"));
    QCOMPARE(day.title(), QStringLiteral("~/station/day.24h"));
    // The title is worked out again on each call from HOME as it stands then: with HOME elsewhere,
    // it shows the full path.
    qputenv("HOME", "/nowhere");
    QCOMPARE(day.title(), home.filePath("station/day.24h"));
    day.startNew();
    QCOMPARE(day.title(), QStringLiteral("Untitled.24h"));
}

// Expands to a main that runs every private slot of the class under a QCoreApplication, with no
// GUI.
QTEST_GUILESS_MAIN(TestScheduleDocuments)
#include "test_schedule_documents.moc"
