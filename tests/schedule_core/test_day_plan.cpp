// The plan behind the month calendar: its lines, its errors, and which day
// schedule runs on a date.
#include "platform/ProgramError.h"
#include "schedule/DayPlan.h"
#include "schedule/PlanMonth.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QTest>

using namespace cantrel;

// Each slot that has a _data partner runs once per row of its table and reads that row's columns
// with QFETCH.
class TestDayPlan : public QObject {
    Q_OBJECT
  private slots:
    void readsRules_data();
    void readsRules();
    void refusesLines_data();
    void refusesLines();
    void choosesTheDayFile_data();
    void choosesTheDayFile();
    void planBesideItsCalendar();
    void calendarNamesAFileBesideItFirst_data();
    void calendarNamesAFileBesideItFirst();
    void readsThePlanFile();
    void hintsForTheMonthGrid();
    void looksAhead_data();
    void looksAhead();
};

// What a rule covers, as the days of one week (Monday 2026-12-14 on) and a
// few dates around a year's end, so a test reads it without knowing its bits.
static QString coverage(const PlanRule& rule) {
    QString days;
    // Monday 2026-12-14 plus d days gives the digits 1 to 7 for Monday to Sunday, so a "mon-fri"
    // rule prints "12345..".
    for (int d = 0; d < 7; ++d)
        days += rule.covers(QDate(2026, 12, 14).addDays(d)) ? QChar(u'1' + d) : QChar(u'.');
    QString dates;
    // The dates are the day before a range over the year's end, its first day, its last day, the
    // day after, and a leap day. For "2026-12-23..2027-01-06" this prints ".xx..", so both ends
    // are included.
    for (const QDate& date : {QDate(2026, 12, 22), QDate(2026, 12, 23), QDate(2027, 1, 6),
                              QDate(2027, 1, 7), QDate(2028, 2, 29)})
        dates += rule.covers(date) ? u'x' : u'.';
    return days + ' ' + dates;
}

void TestDayPlan::readsRules_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("covers");
    QTest::addColumn<QString>("file");
    QTest::newRow("one weekday") << QByteArray("wed bell.24h") << "..3.... .xx.." << "bell.24h";
    QTest::newRow("weekday range") << QByteArray("mon-fri  school.24h") << "12345.. xxxxx"
                                   << "school.24h";
    // Day names are read regardless of case, and "-" as the file gives an empty file.
    QTest::newRow("weekday list, capitals") << QByteArray("Sat,SUN -") << ".....67 ....." << "";
    QTest::newRow("list of ranges") << QByteArray("mon,wed-thu x.24h") << "1.34... .xxx."
                                    << "x.24h";
    // A weekday range may wrap past Sunday: Friday to Monday covers Friday, Saturday, Sunday and
    // Monday.
    QTest::newRow("over the week's end") << QByteArray("fri-mon w.24h") << "1...567 ....."
                                         << "w.24h";
    // The file name keeps its inner space and loses the trailing ones.
    QTest::newRow("a date") << QByteArray("2026-12-23 exam day.24h  ") << "....... .x..."
                            << "exam day.24h";
    QTest::newRow("29 February") << QByteArray("2028-02-29\tleap.24h") << "....... ....x"
                                 << "leap.24h";
    // Text from # onward is not part of the file, which here is "-" and therefore empty.
    QTest::newRow("dates over a year's end, comment")
        << QByteArray("2026-12-23..2027-01-06 -   # winter holidays") << "....... .xx.." << "";
}

void TestDayPlan::readsRules() {
    QFETCH(QByteArray, line);
    QFETCH(QString, covers);
    QFETCH(QString, file);
    const PlanReading reading = readDayPlan("# a plan\r\n\r\n   \r\n" + line + "\r\n");
    QVERIFY(!reading.errorLine);
    QCOMPARE(reading.plan.rules.size(), 1);
    QCOMPARE(coverage(reading.plan.rules[0]), covers);
    QCOMPARE(reading.plan.rules[0].file, file);
    QCOMPARE(reading.plan.rules[0].line, 4);
    // The kept text is the whole line, comment included, with tabs and runs of whitespace
    // collapsed to single spaces; for example "mon-fri  school.24h" becomes "mon-fri school.24h".
    QCOMPARE(reading.plan.rules[0].text, QString::fromUtf8(line).simplified());
}

void TestDayPlan::refusesLines_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("no file") << QByteArray("mon-fri");
    QTest::newRow("no file but a comment") << QByteArray("mon-fri # school");
    QTest::newRow("unknown day") << QByteArray("monday school.24h");
    QTest::newRow("half a range") << QByteArray("mon- school.24h");
    QTest::newRow("three ends") << QByteArray("mon-wed-fri school.24h");
    QTest::newRow("no such date") << QByteArray("2027-02-29 x.24h");
    QTest::newRow("date's shape") << QByteArray("2027-2-28 x.24h");
    QTest::newRow("dates backwards") << QByteArray("2027-01-06..2026-12-23 -");
    QTest::newRow("half a range of dates") << QByteArray("2027-01-06.. -");
}

void TestDayPlan::refusesLines() {
    QFETCH(QByteArray, line);
    // Each bad line sits between two good ones, so errorLine 2 shows that the count points at it.
    // Every shape of bad line gets the same text of what was expected.
    const PlanReading reading = readDayPlan("mon-fri school.24h\n" + line + "\nsat -\n");
    QCOMPARE(reading.errorLine, std::optional<int>(2));
    QCOMPARE(reading.expected,
             QStringLiteral("expected a day (mon ... sun, a list or range of them such as "
                            "mon-fri or sat,sun, a date YYYY-MM-DD or dates "
                            "YYYY-MM-DD..YYYY-MM-DD), then a day schedule file or -"));
}

void TestDayPlan::choosesTheDayFile_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("chosen"); // "calendar FILE", "plan N FILE", "nothing N"
    const QByteArray school("mon-fri school.24h\n"           // 1
                            "sat,sun -\n"                    // 2
                            "2026-12-23..2027-01-06 -\n"     // 3
                            "2027-01-04 staff.24h\n"         // 4
                            "mon bell.24h\n");               // 5
    QTest::newRow("the calendar's entry first")
        << "cal.24h" << school << QDate(2026, 12, 26) << "calendar /p/cal.24h";
    // Relative files are put under the plan folder "/p" that is passed below.
    QTest::newRow("a weekday") << QString() << school << QDate(2026, 12, 15)
                               << "plan 1 /p/school.24h";
    QTest::newRow("a later weekday line") << QString() << school << QDate(2026, 12, 14)
                                          << "plan 5 /p/bell.24h";
    QTest::newRow("weekend") << QString() << school << QDate(2026, 12, 19) << "nothing 2";
    QTest::newRow("holidays over a weekday") << QString() << school << QDate(2026, 12, 28)
                                             << "nothing 3";
    QTest::newRow("holidays over a year's end") << QString() << school << QDate(2027, 1, 5)
                                                << "nothing 3";
    QTest::newRow("a date over the holidays") << QString() << school << QDate(2027, 1, 4)
                                              << "plan 4 /p/staff.24h";
    QTest::newRow("the day after") << QString() << school << QDate(2027, 1, 7)
                                   << "plan 1 /p/school.24h";
    QTest::newRow("no rule for the date") << QString() << QByteArray("2027-05-14 exam.24h\n")
                                          << QDate(2027, 5, 13) << "nothing 0";
    QTest::newRow("a date over a later range")
        << QString() << QByteArray("2028-02-29 leap.24h\n2028-02-01..2028-03-31 -\n")
        << QDate(2028, 2, 29) << "plan 1 /p/leap.24h";
    // An absolute file is kept as it is.
    QTest::newRow("an absolute file") << QString() << QByteArray("mon-sun /srv/day.24h\n")
                                      << QDate(2027, 3, 28) << "plan 1 /srv/day.24h";
    QTest::newRow("no plan") << QString() << QByteArray() << QDate(2026, 12, 15) << "nothing 0";
}

void TestDayPlan::choosesTheDayFile() {
    QFETCH(QString, entry);
    QFETCH(QByteArray, plan);
    QFETCH(QDate, date);
    QFETCH(QString, chosen);
    const PlanReading reading = readDayPlan(plan);
    QVERIFY(!reading.errorLine);
    const DayChoice choice =
        chooseDayFile(entry, plan.isEmpty() ? nullptr : &reading.plan, "/p", date);
    QString said;
    switch (choice.source) {
    case DayChoice::Source::Calendar:
        said = "calendar " + choice.file;
        break;
    case DayChoice::Source::Plan:
        said = QStringLiteral("plan %1 %2").arg(choice.planLine).arg(choice.file);
        break;
    case DayChoice::Source::Nothing:
        said = QStringLiteral("nothing %1").arg(choice.planLine);
        break;
    }
    QCOMPARE(said, chosen);
}

void TestDayPlan::planBesideItsCalendar() {
    // The plan's name is the calendar's name with .31d replaced by .plan, in the same folder; a
    // bare name gets the folder "./".
    QCOMPARE(planFileFor("/srv/bells/school.31d"), QStringLiteral("/srv/bells/school.plan"));
    QCOMPARE(planFileFor("year.2027.31d"), QStringLiteral("./year.2027.plan"));
}

// A calendar's relative name is the file beside the calendar, whatever
// folder the program started in; a calendar that relied on that folder
// still finds its file there. Run from a folder of its own ("cwd").
void TestDayPlan::calendarNamesAFileBesideItFirst_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("folder"); // the calendar's, under the test's folder
    QTest::addColumn<QStringList>("files"); // made under the test's folder
    QTest::addColumn<QString>("resolved"); // under the test's folder unless absolute
    QTest::newRow("beside the calendar") << "day.24h" << "station" << QStringList{"station/day.24h"}
                                         << "station/day.24h";
    QTest::newRow("beside it over the current folder")
        << "day.24h" << "station" << QStringList{"station/day.24h", "cwd/day.24h"}
        << "station/day.24h";
    QTest::newRow("only in the current folder")
        << "day.24h" << "station" << QStringList{"cwd/day.24h"} << "cwd/day.24h";
    QTest::newRow("in neither: where it was expected")
        << "day.24h" << "station" << QStringList{} << "station/day.24h";
    QTest::newRow("a relative folder in the name")
        << "shows/day.24h" << "station" << QStringList{"station/shows/day.24h", "cwd/shows/day.24h"}
        << "station/shows/day.24h";
    QTest::newRow("an absolute name stays") << "/srv/none/day.24h" << "station"
                                            << QStringList{"station/day.24h"} << "/srv/none/day.24h";
    QTest::newRow("no entry") << "" << "station" << QStringList{"station/day.24h"} << "";
}

void TestDayPlan::calendarNamesAFileBesideItFirst() {
    QFETCH(QString, entry);
    QFETCH(QString, folder);
    QFETCH(QStringList, files);
    QFETCH(QString, resolved);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("cwd"));
    QVERIFY(QDir(dir.path()).mkpath(folder));
    // Each listed file is created empty, after its folders have been made.
    for (const QString& name : files) {
        QVERIFY(QDir().mkpath(QFileInfo(dir.filePath(name)).path()));
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString before = QDir::currentPath();
    // The current folder is the cwd folder only during the call, so the rows test both the
    // calendar's folder and the current one.
    QVERIFY(QDir::setCurrent(dir.filePath("cwd")));
    const QString got = calendarEntryFile(entry, dir.filePath(folder));
    QVERIFY(QDir::setCurrent(before));
    // A result under cwd/ is expected back as the bare name, so "cwd/day.24h" becomes "day.24h",
    // because the current folder is where it was found. An empty or absolute result stays as it
    // is, and any other is joined to the temporary folder.
    const QString expected = resolved.startsWith("cwd/") ? resolved.mid(4)
                             : resolved.isEmpty() || resolved.startsWith('/')
                                 ? resolved
                                 : dir.filePath(resolved);
    QCOMPARE(got, expected);
    // A calendar named without a folder is in the current one: the name stays.
    QCOMPARE(calendarEntryFile(entry, "."), entry);
}

// No file is no plan; a file that does not read names itself, and the line
// and what was expected there.
void TestDayPlan::readsThePlanFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("month.plan");
    // A missing file gives an empty optional, not an error.
    QCOMPARE(readPlanFile(path).has_value(), false);
    // Returns the one-line text of the ProgramError that is thrown, or "read" when the call
    // succeeds.
    const auto failureOf = [&path]() -> QString {
        try {
            readPlanFile(path);
        } catch (const ProgramError& failure) {
            return failure.oneLine();
        }
        return QStringLiteral("read");
    };
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("# bells\nmon-fri school.24h\nweekend -\n");
    file.close();
    QCOMPARE(failureOf(), "Can't read the plan: " + path +
                              ", line 3: expected a day (mon ... sun, a list or range of them "
                              "such as mon-fri or sat,sun, a date YYYY-MM-DD or dates "
                              "YYYY-MM-DD..YYYY-MM-DD), then a day schedule file or -");
    // A folder now has the file's name, so the path exists but cannot be read as a file. The error
    // text still starts with the path and a colon, and QVERIFY2 prints the whole text if the check
    // fails.
    QVERIFY(QFile::remove(path) && QDir(dir.path()).mkdir("month.plan"));
    QVERIFY2(failureOf().startsWith("Can't read the plan: " + path + ": "), qPrintable(failureOf()));
}

// What the month grid greys in: the file as the plan names it or a dash,
// and the rule; nothing for days past the month's end.
void TestDayPlan::hintsForTheMonthGrid() {
    const PlanReading reading =
        readDayPlan("mon-fri school.24h\n2027-02-06..2027-02-13 -  # ski week\n");
    // February 2027 still gets 31 hints, one per possible day, indexed by day minus 1.
    const QList<PlanHint> hints = planHints(reading.plan, 2027, 2);
    QCOMPARE(hints.size(), 31);
    const auto shown = [&hints](int day) {
        return hints[day - 1].text + " | " + hints[day - 1].toolTip;
    };
    QCOMPARE(shown(1), QStringLiteral("school.24h | plan line 1: mon-fri school.24h"));
    QCOMPARE(shown(7), QStringLiteral("— | plan line 2: 2027-02-06..2027-02-13 - # ski week"));
    QCOMPARE(shown(14), QStringLiteral("— | no rule of the plan for 2027-02-14"));
    QCOMPARE(shown(28), QStringLiteral("— | no rule of the plan for 2027-02-28"));
    QCOMPARE(shown(29), QStringLiteral(" | "));
    QCOMPARE(shown(31), QStringLiteral(" | "));
}

void TestDayPlan::looksAhead_data() {
    QTest::addColumn<QByteArray>("plan"); // none when null
    QTest::addColumn<QDate>("first");
    QTest::addColumn<QDate>("last");
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QString>("zone");
    // Weekdays run school.24h from /srv/bells, Saturdays run nothing, and Sundays have no rule.
    const QByteArray plan("mon-fri school.24h\nsat -\n");
    // Each line gives the date, weekday, source and file, padded so the file column lines up
    // within one result. Files that do not exist are flagged, and a day with a clock change gets a
    // note.
    QTest::newRow("into summer time")
        << plan << QDate(2027, 3, 26) << QDate(2027, 3, 29)
        << "2027-03-26 Fri  plan line 1            /srv/bells/school.24h  (no such file)\n"
           "2027-03-27 Sat  nothing (plan line 2)  -\n"
           "2027-03-28 Sun  nothing (no rule)      -  (summer time: the clock goes from 02:00 "
           "to 03:00)\n"
           "2027-03-29 Mon  calendar               /srv/cal.24h  (no such file)\n"
        << "Europe/Berlin";
    QTest::newRow("out of it") << plan << QDate(2027, 10, 31) << QDate(2027, 10, 31)
                               << "2027-10-31 Sun  nothing (no rule)  -  (summer time ends: the "
                                  "clock goes back from 03:00 to 02:00)\n"
                               << "Europe/Berlin";
    // Without a plan, a day with no calendar entry carries the note about Run mode and --run.
    QTest::newRow("no plan") << QByteArray() << QDate(2027, 3, 29) << QDate(2027, 3, 30)
                             << "2027-03-29 Mon  calendar                                       "
                                "/srv/cal.24h  (no such file)\n"
                                "2027-03-30 Tue  nothing (no plan: Run mode ends, --run waits)  -\n"
                             << "Europe/Berlin";
    // Changes at midnight: the day begins after the change, or at its
    // second 00:00.
    QTest::newRow("into summer time at midnight")
        << plan << QDate(2026, 3, 8) << QDate(2026, 3, 8)
        << "2026-03-08 Sun  nothing (no rule)  -  (summer time: the clock goes from 00:00 to "
           "01:00)\n"
        << "America/Havana";
    QTest::newRow("out of it over midnight")
        << plan << QDate(2026, 10, 31) << QDate(2026, 11, 2)
        << "2026-10-31 Sat  nothing (plan line 2)  -\n"
           "2026-11-01 Sun  nothing (no rule)      -  (summer time ends: the clock goes back "
           "from 01:00 to 00:00)\n"
           "2026-11-02 Mon  plan line 1            /srv/bells/school.24h  (no such file)\n"
        << "America/Havana";
}

void TestDayPlan::looksAhead() {
    QFETCH(QByteArray, plan);
    QFETCH(QDate, first);
    QFETCH(QDate, last);
    QFETCH(QString, lines);
    QFETCH(QString, zone);
    // There is one calendar entry per day of the month, indexed by day minus 1, so only the 29th
    // has one; that is why 2027-03-29 comes from the calendar.
    QStringList entries(31);
    entries[28] = QStringLiteral("/srv/cal.24h");
    // A null array means no plan, which is passed as nullopt.
    const std::optional<DayPlan> rules =
        plan.isNull() ? std::nullopt : std::optional<DayPlan>(readDayPlan(plan).plan);
    // The zone is passed in, so the clock-change notes follow the named zone and not the
    // machine's.
    QCOMPARE(planLookAhead(entries, rules, "/srv/bells", first, last,
                           QTimeZone(zone.toLatin1())),
             lines);
}

// No widgets are used, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestDayPlan)
#include "test_day_plan.moc"
