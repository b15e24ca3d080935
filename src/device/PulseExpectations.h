#pragma once

#include <QMutex>
#include <QtGlobal>

#include <map>
#include <set>

namespace cantrel {

// The pulses the device thread is to keep the line free for, said from any
// thread without waking it: a worker's pulse by its ticket until it is
// settled (given or given up), and the moments at which rows are about to
// fall due, before their workers have tickets. Adding one only holds the
// line longer, which the device thread sees at its next look; settling one
// frees it, and the caller then wakes the thread if an exchange waits.
class PulseExpectations {
  public:
    // A worker's pulse is due at dueNs (wall clock) until settled.
    void expect(quint64 ticket, qint64 dueNs);
    // True when the ticket was expected.
    bool settle(quint64 ticket);
    // Rows fall due at dueNs, their tickets not yet there. Moments long past
    // or further ahead than any run advance are not ours.
    void expectAt(qint64 dueNs, qint64 nowNs);
    // A pulse of that moment has been given: the rows still to pulse in it
    // hold the line by their own tickets.
    void momentPassed(qint64 dueNs);
    // True when an expected pulse is due before horizonNs; retryNs then says
    // when that may no longer hold (-1: once a pulse is settled).
    bool holdLine(qint64 nowNs, qint64 horizonNs, qint64* retryNs);

  private:
    QMutex mutex_;
    std::map<quint64, qint64> tickets_;
    std::set<qint64> provisional_;
};

} // namespace cantrel
