// The due scan and the clock it reads, without a window: the rule itself, the
// index that must give the rule's answer whatever the grid went through, and
// the local time across changes of summer time.
#include "platform/Clock.h"
#include "run/DueScan.h"
#include "run/ShiftedClock.h"
#include "schedule/StringGridModel.h"
#include "support/ProcessZone.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <ctime>
#include <numeric>
#include <set>

using namespace cantrel;
using cantrel::test::ZoneFor;

namespace {

// Row source over two plain lists, with row 0 standing for a header: rowCount is one more than the
// list size and time(r)/mark(r) read entry r-1, so three times give rowCount 4 and data rows 1 to
// 3. The marks list must be at least as long as the times list.
struct ListRows {
    QStringList times;
    QStringList marks;
    int rowCount() const { return int(times.size()) + 1; }
    const QString& time(int r) const { return times[r - 1]; }
    const QString& mark(int r) const { return marks[r - 1]; }
};

// The same row interface over a StringGridModel, with the mark in column 0 and the time in column
// 1. It holds only a reference, so the model must outlive it.
struct ModelRows {
    const StringGridModel& cells;
    int rowCount() const { return cells.gridRowCount(); }
    const QString& time(int r) const { return cells.cell(1, r); }
    const QString& mark(int r) const { return cells.cell(0, r); }
};

// Renders a scan as text such as "due [1 3 4] bad -", so a failed QCOMPARE prints both sides
// readably; an empty badRow shows as "-".
QString describe(const DueScan& scan) {
    QStringList due;
    for (int r : scan.due)
        due << QString::number(r);
    return QStringLiteral("due [%1] bad %2")
        .arg(due.join(u' '), scan.badRow ? QString::number(*scan.badRow) : QStringLiteral("-"));
}

// Date, time to the millisecond and offset in seconds, e.g. "2027-03-28 03:00:03.000 7200", so a
// right wall time with a wrong offset still fails.
QString wallClock(const QDateTime& at) {
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) +
           QString::number(at.offsetFromUtc());
}

} // namespace

// Each _data slot fills rows for the slot of the same name, which QTest then runs once per row.
class TestDueScan : public QObject {
    Q_OBJECT
  private slots:
    void rule_data();
    void rule();
    void indexAgreesWithTheRuleThroughRandomEdits_data();
    void indexAgreesWithTheRuleThroughRandomEdits();
    void nextSecondWithRows_data();
    void nextSecondWithRows();
    void shiftedClock_data();
    void shiftedClock();
    void shiftedClockOverSummerTime_data();
    void shiftedClockOverSummerTime();
    void localTimeAgreesWithTheZone_data();
    void localTimeAgreesWithTheZone();
    void aZoneChosenAnewIsFollowedWithinAMinute();
};

// Taken rows are 1-based row numbers; badRow -1 means no unreadable row is expected.
void TestDueScan::rule_data() {
    QTest::addColumn<QStringList>("times");
    QTest::addColumn<QStringList>("marks");
    QTest::addColumn<QList<int>>("taken");
    QTest::addColumn<QList<int>>("due");
    QTest::addColumn<int>("badRow");

    // The second asked for is always 12:00:00.
    QTest::newRow("equal to the second") << QStringList{"11:59:59", "12:00:00", "12:00:01"}
                                         << QStringList(3) << QList<int>{} << QList<int>{2} << -1;
    // "9:00" reads as 09:00, not noon, so row 2 drops out while rows 1, 3 and 4 come back in row
    // order.
    QTest::newRow("same second, row order")
        << QStringList{"12:00:00", "9:00", "12:00:00", "12:00:00"} << QStringList(4) << QList<int>{}
        << QList<int>{1, 3, 4} << -1;
    // Blanks around a time and one-digit fields still read, but four fields do not: row 3 is the
    // bad row, and rows 1 and 2 before it are still due.
    QTest::newRow("hours and minutes, blanks, one digit")
        << QStringList{"12:00", " 12:0:0\t", "12:00:00:00"} << QStringList(3) << QList<int>{}
        << QList<int>{1, 2} << 3;
    // Every non-empty mark holds its row back, so only row 4, with an empty mark, is due.
    QTest::newRow("any mark keeps a row back")
        << QStringList{"12:00:00", "12:00:00", "12:00:00", "12:00:00"}
        << QStringList{">", "+", "!", ""} << QList<int>{} << QList<int>{4} << -1;
    QTest::newRow("taken rows are not due") << QStringList{"12:00:00", "12:00:00"} << QStringList(2)
                                            << QList<int>{1} << QList<int>{2} << -1;
    // The scan stops at row 2, so row 3 is not due although its time matches, and the empty row 4
    // is never reached.
    QTest::newRow("stops at the first unreadable time")
        << QStringList{"12:00:00", "noon", "12:00:00", ""} << QStringList(4) << QList<int>{}
        << QList<int>{1} << 2;
    QTest::newRow("empty time cell is unreadable")
        << QStringList{"", "12:00:00"} << QStringList(2) << QList<int>{} << QList<int>{} << 1;
    // The earlier row at 08:00:00 is not due, since only rows equal to the second count.
    QTest::newRow("out of range is unreadable")
        << QStringList{"08:00:00", "24:00:00", "12:00:00"} << QStringList(3) << QList<int>{}
        << QList<int>{} << 2;
}

// One expectation is checked against both the literal rule and a fresh index, so the two must
// agree on every row of the table.
void TestDueScan::rule() {
    QFETCH(QStringList, times);
    QFETCH(QStringList, marks);
    QFETCH(QList<int>, taken);
    QFETCH(QList<int>, due);
    QFETCH(int, badRow);
    const ListRows rows{times, marks};
    const auto isTaken = [&](int r) { return taken.contains(r); };
    // A badRow of -1 becomes nullopt, matching what a scan with no unreadable row holds.
    const DueScan expected{std::vector<int>(due.begin(), due.end()),
                           badRow < 0 ? std::nullopt : std::optional<int>(badRow)};

    // 12 * 3600 = 43200, the second of 12:00:00 that every row of the table is written against.
    QCOMPARE(describe(literalDueScan(rows, 12 * 3600, isTaken)), describe(expected));
    DueIndex index;
    QCOMPARE(describe(index.scan(rows, 12 * 3600, isTaken, 0)), describe(expected));
}

// Fixed seeds, so any failing sequence of edits repeats exactly on the next run.
void TestDueScan::indexAgreesWithTheRuleThroughRandomEdits_data() {
    QTest::addColumn<quint32>("stream");
    for (quint32 stream : {1u, 7u, 2024u, 90210u})
        QTest::newRow(qPrintable(QString::number(stream))) << stream;
}

// Every kind of change the day grid sees, in random order, with scans in
// between: the index must answer as the full parse does, every time.
void TestDueScan::indexAgreesWithTheRuleThroughRandomEdits() {
    QFETCH(quint32, stream);
    QRandomGenerator random(stream);
    StringGridModel model(5, 2, 1);
    DueIndex index;
    // The index watches the model from the start, before any edit is made.
    index.watch(&model, 1);
    const ModelRows rows{model};

    // A few seconds around noon, so rows collide; now and then a time that
    // does not read, so the scan's stop moves about.
    const QStringList goodTimes = {"12:00:00", "12:00:01", "12:00:02",
                                   "12:0:1",   "12:00",    " 12:00:02 "};
    const QStringList badTimes = {"", "25:00:00", "x"};
    // About 4 draws in 100 give an unreadable time, often enough to move the scan's stop without
    // hiding most rows behind it.
    const auto time = [&] {
        return random.bounded(100) < 4 ? badTimes[random.bounded(int(badTimes.size()))]
                                       : goodTimes[random.bounded(int(goodTimes.size()))];
    };
    // Three of the six entries are empty, so about half of the marks leave their row free to be
    // due.
    const QStringList markTexts = {"", "", "", "+", ">", "!"};
    const auto mark = [&] { return markTexts[random.bounded(int(markTexts.size()))]; };
    // A whole row of five cells: the mark, the time, then fixed text for the other columns.
    const auto dayRow = [&] { return QStringList{mark(), time(), "1", "c", ""}; };
    // Picks a data row from 1 to gridRowCount-1, never the header row 0; it needs at least one
    // data row, which each caller checks first.
    const auto anyDataRow = [&] { return 1 + random.bounded(model.gridRowCount() - 1); };

    std::set<int> taken;
    const auto isTaken = [&](int r) { return taken.contains(r); };
    for (int step = 0; step < 4000; ++step) {
        // Read before the edit, so that a mark-only edit can be shown to add no rebuild.
        const int rebuildsBefore = index.rebuilds();
        bool markOnly = false;
        const bool haveRows = model.gridRowCount() > 1;
        // Ten kinds of edit, drawn evenly; a mark change has two cases, so it comes twice as often
        // as the others.
        switch (random.bounded(10)) {
        case 0:
            if (haveRows)
                model.setCell(1, anyDataRow(), time());
            break;
        case 1:
        case 2:
            if (haveRows) {
                model.setCell(0, anyDataRow(), mark());
                markOnly = true;
            }
            break;
        case 3:
            if (haveRows)
                model.setRowCells(anyDataRow(), dayRow());
            break;
        case 4:
            // Capped at 60 rows, so the grid stays small and times keep colliding.
            if (model.gridRowCount() < 60)
                model.appendRow(dayRow());
            break;
        case 5:
            // More than two rows here leaves at least one data row after the removal.
            if (model.gridRowCount() > 2)
                model.removeGridRow(anyDataRow());
            break;
        case 6: {
            // 0-based positions of the data rows; with only the header left the order is empty.
            std::vector<int> order(size_t(model.gridRowCount() - 1));
            std::iota(order.begin(), order.end(), 0);
            std::shuffle(order.begin(), order.end(), random);
            model.permuteDataRows(order);
            break;
        }
        case 7: {
            QList<QStringList> fresh;
            for (int n = random.bounded(40); n > 0; --n)
                fresh.append(dayRow());
            model.replaceDataRows(fresh);
            break;
        }
        case 8:
            // From 1 to 50 rows, so the grid may shrink to its header alone.
            model.setGridRowCount(1 + random.bounded(50));
            break;
        case 9:
            // The cell editor's way in.
            if (haveRows)
                model.setData(model.index(anyDataRow() - 1, random.bounded(2)),
                              random.bounded(2) ? time() : mark(), Qt::EditRole);
            break;
        }
        // Taken rows are drawn again after every edit, about one row in five, because row numbers
        // shift with the edits.
        taken.clear();
        for (int r = 1; r < model.gridRowCount(); ++r)
            if (random.bounded(5) == 0)
                taken.insert(r);

        // The three seconds the good times use, 43200 to 43202, plus one random second of the day.
        for (int second : {43200, 43201, 43202, int(random.bounded(kSecondsPerDay))}) {
            const DueScan fast = index.scan(rows, second, isTaken, model.structureVersion());
            const DueScan literal = literalDueScan(rows, second, isTaken);
            if (fast != literal)
                QFAIL(qPrintable(QStringLiteral("step %1, second %2: index %3, rule %4")
                                     .arg(step)
                                     .arg(second)
                                     .arg(describe(fast), describe(literal))));
        }
        // A mark written by a report must not cost a full parse.
        if (markOnly && rebuildsBefore > 0)
            QCOMPARE(index.rebuilds(), rebuildsBefore);
    }
}

// The readable times are 0, 5 (twice), 86399 and 43200, but the "x" in row 5 stops the scan, so
// 43200 in row 6 is never indexed. After 5 the next is therefore 86399, and 86400 means no later
// second.
void TestDueScan::nextSecondWithRows_data() {
    QTest::addColumn<QStringList>("times");
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("next");
    const QStringList day = {"00:00:05", "00:00:00", "23:59:59", "00:00:05", "x", "12:00:00"};
    QTest::newRow("before the day") << day << -1 << 0;
    QTest::newRow("from a second with rows") << day << 0 << 5;
    QTest::newRow("between rows") << day << 3 << 5;
    QTest::newRow("past rows that do not read") << day << 5 << 86399;
    QTest::newRow("the last second") << day << 86399 << 86400;
    QTest::newRow("one before the last") << day << 86398 << 86399;
    QTest::newRow("no rows") << QStringList() << -1 << 86400;
    // The first row does not read, so nothing after it is indexed and the answer is 86400.
    QTest::newRow("only rows that do not read") << QStringList{"x", "01:00:00"} << -1 << 86400;
}

// What fires next is looked up from the index: a day of one row hours away
// must not cost a look at every second between.
void TestDueScan::nextSecondWithRows() {
    QFETCH(QStringList, times);
    QFETCH(int, after);
    QFETCH(int, next);
    const ListRows rows{times, QStringList(times.size(), QString())};
    DueIndex index;
    // An index that has not scanned yet knows no rows and answers 86400.
    QCOMPARE(index.nextSecondWithRows(after), 86400); // nothing known before a scan
    // A scan at second 0 with nothing taken fills the index from the whole day before the lookup.
    index.scan(rows, 0, [](int) { return false; }, 1);
    QCOMPARE(index.nextSecondWithRows(after), next);
}

void TestDueScan::shiftedClock_data() {
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<qint64>("advance");
    QTest::addColumn<QDateTime>("shifted");

    // Local times on a plain winter day, with no zone change nearby.
    const QDate day(2026, 12, 10);
    QTest::newRow("no advance") << QDateTime(day, QTime(12, 0, 0, 250)) << qint64(0)
                                << QDateTime(day, QTime(12, 0, 0, 250));
    QTest::newRow("minutes and seconds")
        << QDateTime(day, QTime(12, 0)) << qint64(754) << QDateTime(day, QTime(12, 12, 34));
    // 23:59:50.490 plus 30 s gives 00:00:20.490 the next day; the milliseconds carry through
    // unchanged.
    QTest::newRow("into the next day") << QDateTime(day, QTime(23, 59, 50, 490)) << qint64(30)
                                       << QDateTime(day.addDays(1), QTime(0, 0, 20, 490));
    QTest::newRow("into the next year") << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59))
                                        << qint64(1) << QDateTime(QDate(2027, 1, 1), QTime(0, 0));
    // The advance is kept from 0 to 3599 s: -5 counts as 0, and 86400 counts as 3599.
    QTest::newRow("largest") << QDateTime(day, QTime(12, 0)) << qint64(3599)
                             << QDateTime(day, QTime(12, 59, 59));
    QTest::newRow("negative counts as none")
        << QDateTime(day, QTime(12, 0)) << qint64(-5) << QDateTime(day, QTime(12, 0));
    QTest::newRow("beyond an hour counts as the largest")
        << QDateTime(day, QTime(12, 0)) << qint64(86400) << QDateTime(day, QTime(12, 59, 59));
}

void TestDueScan::shiftedClock() {
    QFETCH(QDateTime, now);
    QFETCH(qint64, advance);
    QFETCH(QDateTime, shifted);
    QCOMPARE(cantrel::shiftedClock(now, advance), shifted);
}

// Times are given in UTC, so each start is exact even where local time jumps.
void TestDueScan::shiftedClockOverSummerTime_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("nowUtc");
    QTest::addColumn<qint64>("advance");
    QTest::addColumn<QString>("shifted");

    // The advance is elapsed time: the wall clock jumps with the zone.
    QTest::newRow("Berlin, an hour skipped in spring")
        << QByteArray("Europe/Berlin") << QDateTime(QDate(2027, 3, 28), QTime(0, 59, 58), Qt::UTC)
        << qint64(5) << "2027-03-28 03:00:03.000 7200";
    QTest::newRow("Berlin, an hour again in autumn")
        << QByteArray("Europe/Berlin") << QDateTime(QDate(2027, 10, 31), QTime(0, 59, 58), Qt::UTC)
        << qint64(5) << "2027-10-31 02:00:03.000 3600";
    QTest::newRow("Sydney, into summer time and a new month")
        << QByteArray("Australia/Sydney") << QDateTime(QDate(2026, 10, 3), QTime(15, 59, 0, 250), Qt::UTC)
        << qint64(3599) << "2026-10-04 03:58:59.250 39600";
}

void TestDueScan::shiftedClockOverSummerTime() {
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, nowUtc);
    QFETCH(qint64, advance);
    QFETCH(QString, shifted);
    const ZoneFor inZone(zone);
    // The same from the run's clock and from a clock of Qt's local time.
    QCOMPARE(wallClock(cantrel::shiftedClock(localTimeAt(nowUtc.toMSecsSinceEpoch()), advance)),
             shifted);
    QCOMPARE(wallClock(cantrel::shiftedClock(nowUtc.toLocalTime(), advance)), shifted);
}

void TestDueScan::localTimeAgreesWithTheZone_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("aroundUtc");

    QTest::newRow("Berlin, spring") << QByteArray("Europe/Berlin")
                                    << QDateTime(QDate(2027, 3, 28), QTime(1, 0), Qt::UTC);
    QTest::newRow("Berlin, autumn") << QByteArray("Europe/Berlin")
                                    << QDateTime(QDate(2027, 10, 31), QTime(1, 0), Qt::UTC);
    QTest::newRow("New York, autumn") << QByteArray("America/New_York")
                                      << QDateTime(QDate(2026, 11, 1), QTime(6, 0), Qt::UTC);
    QTest::newRow("Sydney, spring") << QByteArray("Australia/Sydney")
                                    << QDateTime(QDate(2026, 10, 3), QTime(16, 0), Qt::UTC);
    // Before the epoch, the milliseconds count back from the second's start.
    QTest::newRow("Berlin, before 1970") << QByteArray("Europe/Berlin")
                                         << QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
    // One millisecond before midnight, so the window crosses into a new year.
    QTest::newRow("UTC, midnight") << QByteArray("UTC")
                                   << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
}

void TestDueScan::localTimeAgreesWithTheZone() {
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, aroundUtc);
    const ZoneFor inZone(zone);
    // Every 125 ms for 5 s either side: date, time to the millisecond, offset.
    for (qint64 ms = aroundUtc.toMSecsSinceEpoch() - 5000; ms <= aroundUtc.toMSecsSinceEpoch() + 5000;
         ms += 125) {
        const QDateTime expected = QDateTime::fromMSecsSinceEpoch(ms);
        const QDateTime local = localTimeAt(ms);
        QCOMPARE(wallClock(local), wallClock(expected));
        // The local value must map back to the same instant, including inside a repeated autumn
        // hour.
        QCOMPARE(local.toMSecsSinceEpoch(), ms);
    }
}

// The machine's zone chosen anew while a run goes on (TZ stands in for
// /etc/localtime here): the run's clock reads it within a minute. Waits out
// that minute.
void TestDueScan::aZoneChosenAnewIsFollowedWithinAMinute() {
    const ZoneFor inZone("UTC");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The same instant, `now`, is read before and after the change, so only the zone can differ.
    QCOMPARE(localTimeAt(now).offsetFromUtc(), 0);
    qputenv("TZ", "Asia/Kolkata");
    // Blocks for just over the minute the clock is allowed to take to notice the change.
    QTest::qSleep(61000);
    // Asia/Kolkata is 5 h 30 min ahead of UTC, 19800 s.
    QCOMPARE(localTimeAt(now).offsetFromUtc(), 5 * 3600 + 1800);
}

// No application object is made; none of these tests needs an event loop.
QTEST_APPLESS_MAIN(TestDueScan)
#include "test_due_scan.moc"
