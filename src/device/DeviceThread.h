#pragma once

#include "device/DeviceTraffic.h"
#include "platform/PostBack.h"

#include <QObject>
#include <QThread>

#include <functional>
#include <optional>
#include <set>

class QTimer;

namespace cantrel {

// The device's own thread and the window's (or the run's) handle on it.
// Every exchange with the device goes out on that thread, one at a time, so
// traffic never overlaps and the thread that owns this object never waits
// for the device: a silent or late device holds up nothing but the line.
// What the link says (panels, selection, failures) comes back here through
// queued signals, in the order it was said.
//
// Setting up (the port library, the connection, standing by) opens or closes
// ports without a word to the device; it runs on the device thread too, while
// the caller waits, so its failures and panel texts are there when it
// returns, as before.
class DeviceThread final : public QObject {
    Q_OBJECT
  public:
    explicit DeviceThread(QStringList portLibraryFiles = PortLibrary::defaultFileNames(),
                          ComPortOpener openComPort = DeviceLink::defaultComPortOpener(),
                          QObject* parent = nullptr);
    ~DeviceThread() override;
    DeviceThread(const DeviceThread&) = delete;
    DeviceThread& operator=(const DeviceThread&) = delete;

    // The device fields of the main window's state record; each request
    // takes them along as they stand when it is made.
    quint32 parallelAddress = 888;
    quint32 pulseMs = 100;
    qint32 deviceId = 0;

    // As on DeviceLink, done on the device thread while the caller waits.
    void loadPortLibrary();
    void unloadPortLibrary();
    // For good, as the run or the window ends (DeviceTraffic::close).
    void closePort();
    void setConnection(int index);
    // The same without waiting: for a run whose loop must not wait for a
    // busy line. The panels and the state follow as it is done.
    void setConnectionLater(int index);
    void chooseConnection(int index);
    void setKeepConnection(bool keep);
    void standBy();
    void takeUp();

    // The link's state as of the last request done.
    int connectionIndex() const { return state_.connectionIndex; }
    int askedConnection() const { return state_.askedConnection; }
    bool serialOpen() const { return state_.serialOpen; }
    bool standingBy() const { return state_.standingBy; }
    int selectedOutput() const { return state_.selectedOutput; }
    // Outputs 1..count can be chosen on the connection in force.
    int outputCount() const { return state_.outputCount; }
    // Each relay on the network in force, with its last answer (RelayStatusBoard).
    QStringList relayStatus() const { return relayBoard_->lines(); }
    // Why the device thread was refused real-time priority, once this
    // thread has heard it; empty otherwise.
    const QString& realTimeRefusal() const { return realTimeRefusal_; }

    // Exchanges, done when the line is free; done then gets the failure,
    // if any, on this object's thread, after every signal the exchange gave.
    using Done = std::function<void(const std::optional<DeviceFailure>& failure)>;
    // The link test. One still waiting for the line makes another needless.
    void testLink(Done done = {});
    // The operator chose output n on the radio bank.
    void chooseOutput(int n, Done done = {});
    // Nothing asked of the device from this thread is still under way.
    bool idle() const { return pending_ == 0; }

    // The link test every intervalMs, asked by the device thread itself, for
    // a run that only waits: this thread then hears only of what changes. A
    // link text said again, with nothing else said since, is not said here
    // again, and failed gets only a test's failure. Until stopLinkTests.
    void testLinkEvery(int intervalMs, Done failed);
    void stopLinkTests();

    // ---- any thread -----------------------------------------------------
    // Fires output at the deadline (on the connection then in force) and
    // waits for it; not when withdrawn by then. Given or not, it settles the
    // ticket's expectation. handedOver, when given, is called on the device
    // thread once a connection that takes its pulses ahead has it in its own
    // hands (their answers do not hold one another), before its answer is in.
    PulseJob::Outcome pulse(const PulseDeadline& deadline, int output, Withdrawal withdrawn = {},
                            quint64 ticket = 0, std::function<void()> handedOver = {});
    // A pulse will be due then: nothing starts on the line that could hold
    // it up, until it is settled.
    void expectPulse(quint64 ticket, qint64 dueNs);
    void pulseSettled(quint64 ticket);
    // Rows are due to fall then, their pulses with them.
    void expectPulsesAt(qint64 dueNs);

  signals:
    // As DeviceLink's.
    void connectionTextChanged(const QString& text);
    void linkTextChanged(const QString& text);
    void outputCountChanged(int count);
    void selectedOutputChanged(int output);
    void connectionFailed(const QString& text, const QString& detail);
    void linkLost(const QString& why);
    void portHeldByWindow(const QString& text);
    // The device thread runs at ordinary priority, and why; said once.
    // (A call that waits for the device thread may deliver it before the
    // owner has connected: realTimeRefusal() keeps it.)
    void realTimeRefused(const QString& why);

  private:
    DeviceFields fields() const { return {parallelAddress, pulseMs, deviceId}; }
    // Runs call on the device thread and waits; rethrows what it raised.
    void onDeviceNow(const std::function<void(DeviceLink&)>& call);
    // Runs call on the device thread as an exchange on the line (one that
    // switches an output when switchesOutput) and gives its outcome to done.
    void onDeviceLater(std::function<void(DeviceLink&)> call, bool switchesOutput, Done done);
    // On the device thread: call when the line is free; done back here.
    void exchangeOnDevice(DeviceTraffic& traffic, const DeviceFields& asked,
                          const std::function<void(DeviceLink&)>& call, bool switchesOutput,
                          const Done& done);
    void post(std::function<void(DeviceTraffic&)> call);
    template <typename... Args>
    void relay(void (DeviceLink::*said)(Args...), void (DeviceThread::*sayAgain)(Args...));

    // The link text relayed; while the device thread tests the link by
    // itself, not when it is the last thing relayed already.
    void relayLinkText(const QString& text);
    // The state relayed, when it changed.
    void relayState(const DeviceState& state);

    QThread thread_;
    DeviceTraffic* traffic_;
    std::shared_ptr<const RelayStatusBoard> relayBoard_;
    DeviceState state_;
    int pending_ = 0;
    // For answers from the relays' threads, which may outlive this.
    PostBack back_{this};
    QString realTimeRefusal_;
    bool linkTestWaiting_ = false;
    // Pulses handed over and not yet given, so that none waits forever once
    // the thread is gone.
    QMutex handedOverMutex_;
    std::set<std::shared_ptr<PulseJob>> handedOver_;
    // ---- the device thread's own ----------------------------------------
    QTimer* linkTimer_ = nullptr;
    bool linkTestQueued_ = false;
    bool quietRepeats_ = false;
    // The last thing relayed, when it was a link text.
    std::optional<QString> lastLinkText_;
    std::optional<DeviceState> lastState_;
};

} // namespace cantrel
