/*
 * Parses a plan file's lines into PlanRules and picks the day schedule file for a date.
 * readDayPlan strips comments and blank lines and splits each line at its first whitespace into a
 * selector and a file. The selector is tried as weekdays, then as one date, then as a date range,
 * and reading stops at the first line that fails. ruleFor picks the most specific rule that covers
 * a date, and chooseDayFile puts a non-empty calendar entry ahead of the plan. readPlanFile turns
 * a file that cannot be opened or does not read into a ProgramError.
 */
#include "schedule/DayPlan.h"

#include "platform/LosslessText.h"
#include "platform/ProgramError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace cantrel {

namespace {

const QStringList kWeekdayNames{QStringLiteral("mon"), QStringLiteral("tue"),
                                QStringLiteral("wed"), QStringLiteral("thu"),
                                QStringLiteral("fri"), QStringLiteral("sat"),
                                QStringLiteral("sun")};

const QString kExpected = QStringLiteral(
    "expected a day (mon ... sun, a list or range of them such as mon-fri or sat,sun, a date "
    "YYYY-MM-DD or dates YYYY-MM-DD..YYYY-MM-DD), then a day schedule file or -");

// Qt's day of the week (1..7) of a name, or 0.
int weekdayOf(const QString& name) {
    // Matching is case-insensitive. An unknown name gives indexOf -1, which becomes 0; "Tue" gives
    // 2.
    return int(kWeekdayNames.indexOf(name.toLower())) + 1;
}

std::optional<QDate> dateOf(const QString& text) {
    // The pattern demands four, two and two digits. fromString then rejects impossible dates such
    // as 2026-02-30.
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    const QDate date = QDate::fromString(text, Qt::ISODate);
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

// "mon-fri", "sat,sun", "mon,wed-fri": the weekday bits, or 0.
int weekdaysOf(const QString& selector) {
    int bits = 0;
    for (const QString& part : selector.split(u',')) {
        const QStringList ends = part.split(u'-');
        // "mon-tue-wed" is rejected. A date such as 2026-01-01 splits into three parts here, so it
        // falls through to the date checks.
        if (ends.size() > 2)
            return 0;
        const int first = weekdayOf(ends.first());
        const int last = weekdayOf(ends.last());
        // An empty part, as in "mon," or "mon,,fri", has no weekday and fails the whole selector.
        if (first == 0 || last == 0)
            return 0;
        // A range may wrap over the week's end: fri-mon.
        for (int d = first;; d = d % 7 + 1) {
            // Traced for fri-mon: d runs 5, 6, 7, 1, which sets bits 4, 5, 6 and 0, giving 113;
            // "wed" alone sets only bit 2.
            bits |= 1 << (d - 1);
            if (d == last)
                break;
        }
    }
    return bits;
}

std::optional<PlanRule> ruleOf(const QString& selector) {
    PlanRule rule;
    if (const int bits = weekdaysOf(selector)) {
        rule.weekdays = bits;
        return rule;
    }
    if (const std::optional<QDate> date = dateOf(selector)) {
        rule.kind = PlanRule::Kind::Date;
        rule.from = rule.to = *date;
        return rule;
    }
    // A range needs exactly two valid dates with from not after to. Equal ends are accepted as
    // Dates, not Date.
    const QStringList ends = selector.split(QStringLiteral(".."));
    if (ends.size() == 2) {
        const std::optional<QDate> from = dateOf(ends[0]);
        const std::optional<QDate> to = dateOf(ends[1]);
        if (from && to && *from <= *to) {
            rule.kind = PlanRule::Kind::Dates;
            rule.from = *from;
            rule.to = *to;
            return rule;
        }
    }
    return std::nullopt;
}

} // namespace

bool PlanRule::covers(QDate date) const {
    if (kind == Kind::Weekdays)
        return (weekdays >> (date.dayOfWeek() - 1)) & 1;
    return from <= date && date <= to;
}

const PlanRule* DayPlan::ruleFor(QDate date) const {
    const PlanRule* best = nullptr;
    for (const PlanRule& rule : rules)
        if (rule.covers(date) && (!best || rule.kind >= best->kind))
            best = &rule;
    return best;
}

PlanReading readDayPlan(const QByteArray& bytes) {
    PlanReading reading;
    const QStringList lines = decodeLossless(bytes).split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString text = lines[i];
        // A "#" anywhere cuts the line, even inside a file name.
        if (const qsizetype hash = text.indexOf(u'#'); hash >= 0)
            text.truncate(hash);
        text = text.trimmed();
        if (text.isEmpty())
            continue;
        const qsizetype gap = text.indexOf(QRegularExpression(QStringLiteral("\\s")));
        // A line with no whitespace gives a gap of -1, so a selector with no file is an error.
        // After trimming, any gap has text after it.
        std::optional<PlanRule> rule = gap > 0 ? ruleOf(text.left(gap)) : std::nullopt;
        if (!rule) {
            // errorLine counts from 1. Rules read before the failing line stay in reading.plan,
            // but the caller sees the error.
            reading.errorLine = int(i) + 1;
            reading.expected = kExpected;
            return reading;
        }
        const QString file = text.mid(gap).trimmed();
        rule->file = file == QLatin1String("-") ? QString() : file;
        rule->line = int(i) + 1;
        // Built from the untrimmed line, so a trailing comment stays in the text shown in the log.
        rule->text = lines[i].simplified();
        reading.plan.rules.append(*rule);
    }
    return reading;
}

QString planFileFor(const QString& calendarName) {
    const QFileInfo calendar(calendarName);
    // completeBaseName drops only the last suffix: "term.a.31d" gives "term.a.plan" in the same
    // folder.
    return QDir(calendar.path()).filePath(calendar.completeBaseName() + QStringLiteral(".plan"));
}

DayChoice chooseDayFile(const QString& calendarEntry, const DayPlan* plan,
                        const QString& calendarFolder, QDate date) {
    if (!calendarEntry.isEmpty())
        return {DayChoice::Source::Calendar, calendarEntryFile(calendarEntry, calendarFolder), 0};
    const PlanRule* rule = plan ? plan->ruleFor(date) : nullptr;
    if (!rule)
        return {};
    if (rule->file.isEmpty())
        return {DayChoice::Source::Nothing, QString(), rule->line};
    // filePath leaves an absolute name unchanged and resolves a relative one against the
    // calendar's folder.
    return {DayChoice::Source::Plan, QDir(calendarFolder).filePath(rule->file), rule->line};
}

QString calendarEntryFile(const QString& entry, const QString& calendarFolder) {
    // These cases leave nothing to resolve against, so the entry is returned as written.
    if (entry.isEmpty() || QDir::isAbsolutePath(entry) || calendarFolder.isEmpty() ||
        calendarFolder == QLatin1String("."))
        return entry;
    const QString beside = QDir(calendarFolder).filePath(entry);
    // The current folder is used only when nothing exists beside the calendar and the entry exists
    // as named.
    if (!QFileInfo::exists(beside) && QFileInfo::exists(entry))
        return entry;
    return beside;
}

std::optional<DayPlan> readPlanFile(const QString& path) {
    QFile file(path);
    // A missing plan is not an error: the caller gets nullopt and the calendar alone decides.
    if (!file.exists())
        return std::nullopt;
    const QString text = QStringLiteral("Can't read the plan");
    if (!file.open(QIODevice::ReadOnly))
        throw ProgramError(text, QStringLiteral("%1: %2").arg(path, file.errorString()));
    PlanReading reading = readDayPlan(file.readAll());
    if (reading.errorLine)
        throw ProgramError(text, QStringLiteral("%1, line %2: %3")
                                     .arg(path)
                                     .arg(*reading.errorLine)
                                     .arg(reading.expected));
    return std::move(reading.plan);
}

} // namespace cantrel
