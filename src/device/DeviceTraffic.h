#pragma once

#include "device/DeviceLink.h"
#include "device/PulseDeadline.h"
#include "device/PulseExpectations.h"

#include <QMutex>
#include <QObject>
#include <QTimer>
#include <QWaitCondition>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace cantrel {

// A request's failure as the one who made it shows it.
struct DeviceFailure {
    QString text;
    QString detail;
    bool programText = true; // one of the program's own texts, else the platform's
};

// Runs call and gives back what it raised, if anything.
std::optional<DeviceFailure> failureOf(const std::function<void()>& call);

// The fields of the device record that a request takes along.
struct DeviceFields {
    quint32 parallelAddress = 888;
    quint32 pulseMs = 100;
    qint32 deviceId = 0;
};

// What the window and the run read of the link without asking the device.
struct DeviceState {
    int connectionIndex = 0;
    int askedConnection = 0;
    bool serialOpen = false;
    bool standingBy = false;
    int selectedOutput = 0;
    quint32 parallelAddress = 888;
    int outputCount = 4;
    bool operator==(const DeviceState&) const = default;
};

// Set when a pulse handed over ahead of its row's moment is no longer wanted
// (Run mode left before the row fell due).
using Withdrawal = std::shared_ptr<const std::atomic<bool>>;
inline bool withdrawn(const Withdrawal& withdrawal) {
    return withdrawal && withdrawal->load();
}

// One pulse handed to the device thread, and its outcome, which the thread
// that handed it over waits for.
class PulseJob {
  public:
    PulseJob(const PulseDeadline& due, int fired, Withdrawal withdrawn = {}, quint64 expected = 0)
        : deadline(due), output(fired), withdrawal(std::move(withdrawn)), ticket(expected) {}

    struct Outcome {
        bool given = false; // false: the device went away first
        std::optional<DeviceFailure> failure;
        qint64 startedSteadyNs = 0; // the steady clock as the write began
    };

    const PulseDeadline deadline;
    const int output;
    const Withdrawal withdrawal;
    // The expectation it settles once given or given up (0: none).
    const quint64 ticket;
    // Called on the device thread when a connection that takes its pulses
    // ahead has taken it.
    std::function<void()> handedOver;

    // The first outcome counts.
    void finish(const Outcome& outcome);
    Outcome wait();

  private:
    QMutex mutex_;
    QWaitCondition finished_;
    std::optional<Outcome> outcome_;
};

// The device thread's side: the link, and the order in which traffic goes
// out. A pulse is given at its deadline, to the nanosecond, and nothing else
// starts on the line when a pulse is due before it could end; what waits
// goes out right after that pulse. Lives on the device thread.
class DeviceTraffic final : public QObject {
    Q_OBJECT
  public:
    DeviceTraffic(QStringList portLibraryFiles, ComPortOpener openComPort);
    ~DeviceTraffic() override;

    DeviceLink& link() { return *link_; }
    void take(const DeviceFields& fields);
    DeviceState state() const;
    // After each request or pulse: what the link's state now is.
    void setStateSink(std::function<void(const DeviceState&)> sink) { stateSink_ = std::move(sink); }
    // Gives the state to the sink after a change made outside an exchange.
    void stateChanged() {
        if (stateSink_)
            stateSink_(state());
    }

    // An exchange on the line (a link test, or an output by hand when
    // switchesOutput): at once, or once the pulse due before it could end
    // has been given.
    void exchange(std::function<void()> run, bool switchesOutput);
    void pulse(std::shared_ptr<PulseJob> job);
    // The operator chose output n on a connection that takes its pulses
    // ahead: it becomes the selected one and fires, and answer gets the
    // outcome on another thread, without holding this one. False when the
    // connection in force gives its pulses on this thread.
    bool chooseAhead(int n, std::function<void(const std::optional<DeviceFailure>&)> answer);
    // What the line is kept free for; said from any thread.
    PulseExpectations& expectations() { return *expectations_; }
    // An exchange waits for the line: settling an expectation should wake
    // the device thread to run it (pump). Any thread.
    bool exchangesWaiting() const { return exchangesWaiting_; }
    // Runs what waits while no pulse is due too soon.
    void pump();
    // The link closes for good (DeviceLink::close): the pulses and exchanges
    // waiting, and any asked later, fail at once with why.
    void close();
    // Any thread, ahead of close: from the device thread's next look on,
    // nothing more goes out, so a stop does not wait behind what was queued.
    void beginClosing() { closing_ = true; }

  private:
    struct Waiting {
        std::function<void()> run;
        bool switchesOutput;
    };
    // True when a pulse is due before an exchange that holds the line for
    // holdNs, started now, could end; retryNs then says when that may no
    // longer hold (-1: once a pulse goes).
    bool pulseDueSoon(qint64 holdNs, qint64* retryNs);
    void armPulse();
    void givePulse();
    // Hands a pulse over at once to a connection that gives it at its moment
    // on a thread of its own; false when the connection gives it through
    // pulse instead.
    bool handOver(const std::shared_ptr<PulseJob>& job);
    // Closes the link once beginClosing has been asked; whether it is closed.
    bool closedForGood();

    DeviceLink* link_;
    std::function<void(const DeviceState&)> stateSink_;
    std::deque<Waiting> waiting_;
    std::deque<std::shared_ptr<PulseJob>> pulses_;
    QTimer pulseTimer_;
    QTimer retryTimer_;
    // Shared with the relays' workers, which may outlive this object.
    std::shared_ptr<PulseExpectations> expectations_ = std::make_shared<PulseExpectations>();
    // Set before waiting_ is looked at, cleared once it is empty, so that a
    // settle that frees the line never misses an exchange held by it.
    std::atomic<bool> exchangesWaiting_{false};
    std::atomic<bool> closing_{false};
};

} // namespace cantrel
