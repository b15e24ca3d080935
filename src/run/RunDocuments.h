#pragma once

#include <QString>

namespace cantrel {

class DaySchedule;
class MonthCalendar;
class StringGridModel;
class TextFailure;

// What the run engine reads and marks: the day schedule's rows (times,
// outputs, media files and their marks), the month calendar's day files and
// marks, and how a day file becomes the day schedule.
class RunDocuments {
  public:
    virtual ~RunDocuments() = default;
    virtual StringGridModel& dayRows() = 0;
    virtual StringGridModel& monthRows() = 0;
    virtual QString dayScheduleName() const = 0;
    virtual QString monthCalendarName() const = 0;
    // Makes the named file the day schedule, every mark empty. Raises the
    // load's failures (".24h file don't specified", "Can't load .24h file");
    // the day schedule is then as it was.
    virtual void loadDaySchedule(const QString& name) = 0;
    // A day on which nothing runs (the plan says so): the day schedule
    // becomes a new, empty one, and is shown as no schedule today.
    virtual void clearDaySchedule() = 0;
    // Reads the month calendar's file anew: each day's file as the file now
    // has it, the day marks kept. Raises the load's failures; the calendar
    // is then as it was. Only a run that follows its files calls it.
    virtual void reloadMonthCalendar() = 0;
};

// "'12:6O:00' in row 1 of /srv/day.24h is not a valid time": a day row whose
// time does not read, counted from 1.
QString notAValidTime(const QString& time, int row, const QString& file);

// The failure's line, with the file named in front when the line does not
// name it ("'x' is not a valid integer value" from a calendar).
QString failureNamingFile(const TextFailure& failure, const QString& file);

// The two documents as they are, with nobody to ask or to show them to.
class PlainRunDocuments final : public RunDocuments {
  public:
    PlainRunDocuments(DaySchedule& day, MonthCalendar& month) : day_(day), month_(month) {}
    // For the run without a window, which goes on over a file it cannot
    // take: a day file with a time that does not read is not taken, its
    // load raises notAValidTime for the first such row.
    void setRefuseUnreadableTimes(bool refuse) { refuseUnreadableTimes_ = refuse; }
    StringGridModel& dayRows() override;
    StringGridModel& monthRows() override;
    QString dayScheduleName() const override;
    QString monthCalendarName() const override;
    void loadDaySchedule(const QString& name) override;
    void clearDaySchedule() override;
    void reloadMonthCalendar() override;

  private:
    DaySchedule& day_;
    MonthCalendar& month_;
    bool refuseUnreadableTimes_ = false;
};

} // namespace cantrel
