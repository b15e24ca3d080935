#include "platform/Clock.h"

#include <atomic>
#include <climits>
#include <ctime>

namespace cantrel {

namespace {

constexpr qint64 kZoneReadEverySeconds = 60;

// When the zone was last read, in seconds on the steady clock.
std::atomic<qint64> zoneReadAt{LLONG_MIN / 2};

qint64 steadySeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return t.tv_sec;
}

} // namespace

QDateTime localTimeAt(qint64 msSinceEpoch) {
    // localtime_r reads the zone only the first time it is used; tzset reads
    // it anew.
    const qint64 steady = steadySeconds();
    qint64 readAt = zoneReadAt.load(std::memory_order_relaxed);
    if (steady - readAt >= kZoneReadEverySeconds &&
        zoneReadAt.compare_exchange_strong(readAt, steady, std::memory_order_relaxed))
        tzset();
    const qint64 ms = ((msSinceEpoch % 1000) + 1000) % 1000;
    const time_t seconds = time_t((msSinceEpoch - ms) / 1000);
    tm local{};
    if (!localtime_r(&seconds, &local))
        return QDateTime::fromMSecsSinceEpoch(msSinceEpoch);
    // A leap second as the zone file may give it is the last of its minute.
    return QDateTime(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                     QTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), int(ms)),
                     Qt::OffsetFromUTC, int(local.tm_gmtoff));
}

} // namespace cantrel
