#include "run/ShiftedClock.h"

#include "platform/Clock.h"

#include <algorithm>

namespace cantrel {

int clampRunAdvance(qint64 seconds) {
    return int(std::clamp<qint64>(seconds, 0, kMaxRunAdvance));
}

QDateTime shiftedClock(const QDateTime& now, qint64 runAdvance) {
    const int advance = clampRunAdvance(runAdvance);
    if (advance == 0)
        return now;
    // The local time that many seconds on, whatever the zone did meanwhile.
    return localTimeAt(now.toMSecsSinceEpoch() + qint64(advance) * 1000);
}

int secondOfDay(const QTime& time) {
    return time.msecsSinceStartOfDay() / 1000;
}

} // namespace cantrel
