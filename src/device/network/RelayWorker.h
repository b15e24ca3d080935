#pragma once

#include "device/OutputConnection.h"
#include "device/PulseDeadline.h"
#include "device/PulseExpectations.h"
#include "device/network/NetworkRelay.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cantrel {

// One connection's own thread. It switches its targets at their moments and
// asks whether they are there in between, one call at a time, so a slow or
// dead relay holds nothing but its own connection. A check never starts when
// a pulse of its connection, or one the run expects, could be due before it
// ends; it is then left out of that round.
class RelayWorker {
  public:
    RelayWorker(std::unique_ptr<NetworkRelay> relay, std::shared_ptr<PulseExpectations> expected);
    // Pulses not yet begun are refused as a closed port refuses them; an
    // "off" owed to a relay already switched on still goes out. Waits a moment for the thread, then leaves
    // it to finish the call it is in by itself.
    ~RelayWorker();
    RelayWorker(const RelayWorker&) = delete;
    RelayWorker& operator=(const RelayWorker&) = delete;

    using Withdrawn = std::function<bool()>;
    // Switches target at the deadline: its pulse message, or on and then off
    // pulseNs later. done gets the answer on this worker's thread.
    void pulse(const RelayTarget& target, const PulseDeadline& deadline, qint64 pulseNs,
               Withdrawn withdrawn, std::function<void(const PulseAnswer&)> done);
    // Gives answer to done at the deadline, switching nothing: a pulse that
    // no relay can take fails at its moment, as one that a relay refused.
    void failAt(const PulseDeadline& deadline, const PulseAnswer& answer, Withdrawn withdrawn,
                std::function<void(const PulseAnswer&)> done);
    // The link test for target: done gets why it is not there, empty when
    // it is, or nothing when the check was left out.
    void check(const RelayTarget& target, std::function<void(std::optional<QString>)> done);

  private:
    struct Action;
    struct Shared;
    // A timed action joins the queue; refused at once while stopping.
    void schedule(Action action);
    static void run(const std::shared_ptr<Shared>& shared);
    static void perform(Shared& shared, Action& action);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// The texts a network pulse fails with.
QString relayUnconfirmedText();
QString relayLeftOnText();

} // namespace cantrel
