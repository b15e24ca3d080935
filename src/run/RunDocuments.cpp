/*
 * Hands the run engine the day schedule and month calendar it was built with, and takes a day file
 * only after its rows are read and, when refuseUnreadableTimes_ is set, every time in them parses.
 */
#include "run/RunDocuments.h"

#include "platform/ProgramError.h"
#include "schedule/Cells.h"
#include "schedule/ScheduleDocument.h"
#include "schedule/TimeOfDay.h"

namespace cantrel {

QString notAValidTime(const QString& time, int row, const QString& file) {
    return QStringLiteral("'%1' in row %2 of %3 is not a valid time")
        .arg(time, QString::number(row), file);
}

StringGridModel& PlainRunDocuments::dayRows() {
    return day_.rows();
}

StringGridModel& PlainRunDocuments::monthRows() {
    return month_.rows();
}

QString PlainRunDocuments::dayScheduleName() const {
    return day_.name();
}

QString PlainRunDocuments::monthCalendarName() const {
    return month_.name();
}

QString failureNamingFile(const TextFailure& failure, const QString& file) {
    // The file goes in front only when the line lacks it: "bad value" from /srv/a.cal becomes
    // "/srv/a.cal: bad value".
    const QString line = failure.oneLine();
    return line.contains(file) ? line : file + QStringLiteral(": ") + line;
}

void PlainRunDocuments::loadDaySchedule(const QString& name) {
    // Read apart from day_, so a throw below leaves the current schedule in place.
    QList<QStringList> rows = day_.readRows(name);
    if (refuseUnreadableTimes_) {
        int row = 0;
        for (const QStringList& cells : std::as_const(rows)) {
            ++row;
            const QString time = cells.value(DayCol::Time);
            if (!parseTimeOfDay(time))
                throw ProgramError(notAValidTime(time, row, name));
        }
    }
    // Reached only when no row threw.
    day_.takeRows(name, std::move(rows));
}

void PlainRunDocuments::clearDaySchedule() {
    day_.startNew();
}

void PlainRunDocuments::reloadMonthCalendar() {
    month_.reload();
}

} // namespace cantrel
