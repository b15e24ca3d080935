#include "device/PulseExpectations.h"

#include <algorithm>

namespace cantrel {

namespace {

// Rows expected to fall due that have not: after this the moment has passed
// without them (Run mode left, the rows changed).
constexpr qint64 kProvisionalGraceNs = 1'000'000'000;
// Expectations further ahead than the longest run advance are not ours.
constexpr qint64 kFarAheadNs = 3700LL * 1'000'000'000;

} // namespace

void PulseExpectations::expect(quint64 ticket, qint64 dueNs) {
    QMutexLocker lock(&mutex_);
    tickets_[ticket] = dueNs;
    provisional_.erase(dueNs);
}

bool PulseExpectations::settle(quint64 ticket) {
    QMutexLocker lock(&mutex_);
    return tickets_.erase(ticket) > 0;
}

void PulseExpectations::expectAt(qint64 dueNs, qint64 nowNs) {
    if (dueNs + kProvisionalGraceNs < nowNs || dueNs > nowNs + kFarAheadNs)
        return;
    QMutexLocker lock(&mutex_);
    for (const auto& [ticket, due] : tickets_)
        if (due == dueNs)
            return;
    provisional_.insert(dueNs);
}

void PulseExpectations::momentPassed(qint64 dueNs) {
    QMutexLocker lock(&mutex_);
    provisional_.erase(dueNs);
}

bool PulseExpectations::holdLine(qint64 nowNs, qint64 horizonNs, qint64* retryNs) {
    QMutexLocker lock(&mutex_);
    // A worker's pulse that is overdue (its media file still opening, its
    // turn still coming) holds the line too, until it is settled.
    for (const auto& [ticket, due] : tickets_)
        if (due < horizonNs)
            return true;
    std::erase_if(provisional_, [nowNs](qint64 due) { return due + kProvisionalGraceNs < nowNs; });
    for (const qint64 due : provisional_) {
        if (due < horizonNs) {
            *retryNs = due + kProvisionalGraceNs - nowNs;
            return true;
        }
    }
    return false;
}

} // namespace cantrel
