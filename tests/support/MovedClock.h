#pragma once

// A clock moved away from the machine's: for the programs a test starts,
// libfaketime; for a window in the test itself, a Clock seam on the same
// offset. A test that needs a certain date or time of day (an hour of rows
// before midnight, a weekday) pins it this way instead of reading today's.
#include "platform/Clock.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTest>

namespace cantrel::test {

inline const QString kFaketime =
    QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1");

// The variables that start a program on a clock moved by libfaketime, as
// FAKETIME gives it ("@2026-12-10 23:59:56", or "+N"/"-N" seconds from now).
// The steady clock stays the machine's.
inline QStringList movedClock(const QString& faketime) {
    return {"LD_PRELOAD=" + kFaketime, "FAKETIME=" + faketime, "FAKETIME_DONT_FAKE_MONOTONIC=1",
            "FAKETIME_NO_CACHE=1",
            // A sanitizer build would refuse a preloaded library ahead of its runtime.
            "ASAN_OPTIONS=" + qEnvironmentVariable("ASAN_OPTIONS") + ":verify_asan_link_order=0"};
}

// The machine's clock, so many seconds on (or back).
class OffsetClock final : public Clock {
  public:
    explicit OffsetClock(qint64 offsetSecs) : offsetSecs_(offsetSecs) {}
    QDateTime now() const override { return QDateTime::currentDateTime().addSecs(offsetSecs_); }

  private:
    qint64 offsetSecs_;
};

// Now on the machine's clock, for a test whose rows lie up to secondsAhead
// ahead of it on today's calendar entry: when midnight would come first,
// after it (the run would load the next day's file on the way).
inline QDateTime nowAwayFromMidnight(int secondsAhead = 20) {
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime midnight = now.date().addDays(1).startOfDay();
    if (now.addSecs(secondsAhead + 5) >= midnight)
        QTest::qWait(int(now.msecsTo(midnight)) + 200);
    return QDateTime::currentDateTime();
}

} // namespace cantrel::test
