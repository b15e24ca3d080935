/*
 * Holds what day schedules and month calendars share: a grid of rows, a name, a modified flag and
 * a has-file flag. It also holds each kind's new, load and write steps. Every load reads the whole
 * file through readForLoad, which raises a ProgramError naming the file and the reason.
 * DaySchedule parses all rows before replacing any. MonthCalendar::load sets cells line by line,
 * so reload reads into a separate calendar and copies from it. Writes save first, then clear
 * modified and set hasFile.
 */
#include "schedule/ScheduleDocument.h"

#include "platform/LockedFile.h"
#include "platform/ProgramError.h"
#include "platform/Prompter.h"
#include "schedule/Cells.h"
#include "schedule/DayScheduleFile.h"
#include "schedule/DocumentText.h"
#include "schedule/MonthCalendarFile.h"

#include <QDir>
#include <QFileInfo>

namespace cantrel {

ScheduleDocument::ScheduleDocument(int colCount, int rowCount, QObject* parent)
    : QObject(parent), rows_(new StringGridModel(colCount, rowCount, 1, this)) {}

void ScheduleDocument::setName(const QString& name) {
    if (name_ == name)
        return;
    name_ = name;
    emit nameChanged(name_);
}

QString ScheduleDocument::title() const {
    // A document without a file, such as "Untitled.24h", shows its bare name.
    if (!hasFile_ || name_.isEmpty())
        return name_;
    // The home folder as "~", as the shell and the file manager show it.
    const QString path = QFileInfo(name_).absoluteFilePath();
    const QString home = QDir::homePath();
    // Matching home plus "/" keeps "/home/user2" from counting as inside "/home/user". A home of
    // "/" is skipped, since every path would start with it. "/home/user/bells/a.24h" shows as
    // "~/bells/a.24h".
    return home != QLatin1String("/") && path.startsWith(home + u'/')
               ? u'~' + path.mid(home.size())
               : path;
}

bool ScheduleDocument::confirmClose(Prompter& prompter, const std::function<void()>& save) {
    if (modified_) {
        // Any answer other than Cancel or Yes, such as No, closes without saving.
        switch (prompter.question(QStringLiteral("Warning"), changedQuestion(name_))) {
        case Answer::Cancel:
            return false;
        case Answer::Yes:
            // If save throws, the reset below never runs, so the name and modified flag stay as
            // they were.
            save();
            break;
        default:
            break;
        }
    }
    setName(QString());
    modified_ = false;
    return true;
}

void ScheduleDocument::checkFileName(const QString&) const {}

QByteArray ScheduleDocument::readForLoad(const QString& name, const QString& text) const {
    QString why;
    // readOnlyLoads_ decides whether a file opened only for reading is accepted.
    std::optional<QByteArray> bytes = readExclusive(
        name, &why, readOnlyLoads_ ? ReadAccess::ReadOnlyAllowed : ReadAccess::ReadWrite);
    if (!bytes)
        throw ProgramError(text, QStringLiteral("%1: %2").arg(name, why));
    return std::move(*bytes);
}

DaySchedule::DaySchedule(QObject* parent) : ScheduleDocument(5, 2, parent) {}

DocumentFileType DaySchedule::fileType() const {
    return {QStringLiteral(".24h files|*.24h"), QStringLiteral("24h")};
}

void DaySchedule::startNew() {
    // No file first: the title follows the name.
    setHasFile(false);
    setName(QStringLiteral("Untitled.24h"));
    // Row 0 is the header, so two grid rows leave one empty data row.
    rows().setGridRowCount(2);
    rows().setRowCells(1, QStringList(rows().colCount()));
    setModified(false);
}

void DaySchedule::checkFileName(const QString& name) const {
    if (name.isEmpty())
        throw ProgramError(QStringLiteral(".24h file don't specified"));
}

void DaySchedule::load(const QString& name) {
    // readRows throws before takeRows runs, so a failed read leaves the rows, name and flags
    // unchanged.
    takeRows(name, readRows(name));
}

QList<QStringList> DaySchedule::readRows(const QString& name) const {
    checkFileName(name);
    QList<QStringList> dayRows =
        readDayRows(readForLoad(name, QStringLiteral("Can't load .24h file")));
    // A schedule always has at least one row, empty when the file has none.
    if (dayRows.isEmpty())
        dayRows.append(QStringList(rows().colCount()));
    return dayRows;
}

void DaySchedule::takeRows(const QString& name, QList<QStringList> dayRows) {
    rows().replaceDataRows(std::move(dayRows));
    setModified(false);
    setHasFile(true);
    setName(name);
}

void DaySchedule::write(const QString& name) {
    if (!name.isEmpty())
        setName(name);
    // this->name() is used because the name argument may be empty.
    saveDocument(this->name(), writeDayRows(rows().dataRows()));
    // The flags change only after saveDocument returns; a throw leaves the document modified.
    setModified(false);
    setHasFile(true);
}

MonthCalendar::MonthCalendar(QObject* parent) : ScheduleDocument(3, 1 + monthDays, parent) {}

DocumentFileType MonthCalendar::fileType() const {
    return {QStringLiteral(".31d files|*.31d"), QStringLiteral("31d")};
}

void MonthCalendar::startNew() {
    // Each day's row holds an empty mark, its day number and an empty file.
    for (int day = 1; day <= monthDays; ++day)
        rows().setRowCells(day, {QString(), QString::number(day), QString()});
    setHasFile(false);
    setName(QStringLiteral("Untitled.31d"));
    setModified(false);
}

void MonthCalendar::load(const QString& name) {
    for (const MonthLine& line :
         readMonthLines(readForLoad(name, QStringLiteral("Can't load .31d file!")))) {
        const std::optional<int> day = parseWholeNumber(line.dayText);
        if (!day)
            throw PlatformError(
                QStringLiteral("'%1' is not a valid integer value").arg(line.dayText));
        // The calendar has no row for any other number: such a line changes nothing.
        if (*day >= 1 && *day <= monthDays)
            rows().setCell(MonthCol::File, *day, line.path);
    }
    setModified(false);
    setHasFile(true);
    setName(name);
}

void MonthCalendar::reload() {
    // Read into a calendar of its own, so a file that does not read leaves
    // this one whole.
    MonthCalendar fresh;
    // startNew first, so any day the file does not name is empty in the copy.
    fresh.startNew();
    fresh.setReadOnlyLoads(readOnlyLoads());
    fresh.load(name());
    // Only the File column is copied. Marks, the name and the flags are left as they were.
    for (int day = 1; day <= monthDays; ++day)
        rows().setCell(MonthCol::File, day, fresh.rows().cell(MonthCol::File, day));
}

void MonthCalendar::write(const QString& name) {
    if (!name.isEmpty())
        setName(name);
    // Always 31 paths, empty days included, so the file's lines follow the day numbers.
    QStringList paths;
    for (int day = 1; day <= monthDays; ++day)
        paths.append(rows().cell(MonthCol::File, day));
    saveDocument(this->name(), writeMonthCalendar(paths));
    setModified(false);
    setHasFile(true);
}

} // namespace cantrel
