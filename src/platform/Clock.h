#pragma once

#include <QDateTime>

namespace cantrel {

// The local wall clock. The scheduler never reads the system clock directly,
// so tests can drive a whole day through a fake one.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

// The local time at an instant (ms since the epoch), with its offset from
// UTC as it stood then. Cheap enough to read twice a second for months: Qt's
// own local time reads the zone file anew at each conversion; this reads it
// again at most once a minute, so a zone chosen anew on the machine is
// followed within a minute. Changes to and from summer time are in the zone's
// rules and apply on the second.
QDateTime localTimeAt(qint64 msSinceEpoch);

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return localTimeAt(QDateTime::currentMSecsSinceEpoch()); }
};

} // namespace cantrel
