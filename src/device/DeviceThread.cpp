/*
 * Owns a QThread and a DeviceTraffic moved onto it, and runs every call on the link there. The
 * owner either waits for a call through a blocking queued invoke, or posts it and hears the
 * outcome later through a queued invoke back to this object. Each request carries a copy of
 * parallelAddress, pulseMs and deviceId as they stood when it was made, and the traffic takes that
 * copy before running the call. Link signals are caught by direct-connected lambdas on the device
 * thread and emitted again here through one queue. Pulses from any thread are PulseJobs, tracked
 * so that the destructor can finish any the thread never gave.
 */
#include "device/DeviceThread.h"

#include "device/RealTimePriority.h"

#include <QCoreApplication>
#include <QTimer>

#include <utility>

namespace cantrel {

// traffic_ gets no parent so that it can move to thread_, and relayBoard_ is taken from it before
// the move because the board is read from any thread.
DeviceThread::DeviceThread(QStringList portLibraryFiles, ComPortOpener openComPort,
                           QObject* parent)
    : QObject(parent),
      traffic_(new DeviceTraffic(std::move(portLibraryFiles), std::move(openComPort))),
      relayBoard_(traffic_->link().relayBoard()) {
    thread_.setObjectName(QStringLiteral("device"));
    // What the link says on the device thread is said again here, through
    // one queue, in the order it was said.
    relay(&DeviceLink::connectionTextChanged, &DeviceThread::connectionTextChanged);
    // The link text skips relay() so that relayLinkText can drop repeats; being direct, it runs on
    // the device thread where the link emits.
    connect(&traffic_->link(), &DeviceLink::linkTextChanged, &traffic_->link(),
            [this](const QString& text) { relayLinkText(text); }, Qt::DirectConnection);
    relay(&DeviceLink::outputCountChanged, &DeviceThread::outputCountChanged);
    relay(&DeviceLink::selectedOutputChanged, &DeviceThread::selectedOutputChanged);
    relay(&DeviceLink::connectionFailed, &DeviceThread::connectionFailed);
    relay(&DeviceLink::linkLost, &DeviceThread::linkLost);
    relay(&DeviceLink::portHeldByWindow, &DeviceThread::portHeldByWindow);
    traffic_->setStateSink([this](const DeviceState& state) { relayState(state); });
    // Both copies start from the traffic's real state, so the first relayState compares against it
    // and not against a default.
    state_ = traffic_->state();
    lastState_ = state_;
    // The move comes before start, and deletion is tied to finished, so the traffic is destroyed
    // on the device thread once its event loop has ended.
    traffic_->moveToThread(&thread_);
    // The port is closed where it was opened, as the thread ends.
    connect(&thread_, &QThread::finished, traffic_, &QObject::deleteLater);
    thread_.start();
    // Posted first, so the priority is asked from the device thread itself. A refusal comes back
    // queued and is also kept in realTimeRefusal_ for an owner that connects late.
    post([this](DeviceTraffic&) {
        if (const QString why = askRealTimePriority(); !why.isEmpty())
            QMetaObject::invokeMethod(
                this,
                [this, why] {
                    realTimeRefusal_ = why;
                    emit realTimeRefused(why);
                },
                Qt::QueuedConnection);
    });
}

// Forgetting back_ first stops relay answers that arrive from other threads during teardown from
// reaching this object.
DeviceThread::~DeviceThread() {
    back_.forget();
    // A pulse still waiting for the thread is told it was not given.
    thread_.quit();
    thread_.wait();
    QMutexLocker lock(&handedOverMutex_);
    // Each job still listed is finished with an empty outcome, so a pulse() caller on another
    // thread stops waiting.
    for (const std::shared_ptr<PulseJob>& job : handedOver_)
        job->finish({});
}

// Arguments are decayed to values and captured by copy, because the originals belong to the device
// thread's emission.
template <typename... Args>
void DeviceThread::relay(void (DeviceLink::*said)(Args...), void (DeviceThread::*sayAgain)(Args...)) {
    connect(
        &traffic_->link(), said, &traffic_->link(),
        [this, sayAgain](std::decay_t<Args>... args) {
            // Any other signal clears the last link text, so the same text said after it is
            // relayed again.
            lastLinkText_.reset();
            QMetaObject::invokeMethod(
                this, [this, sayAgain, args...] { (this->*sayAgain)(args...); },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

void DeviceThread::relayLinkText(const QString& text) {
    // quietRepeats_ is set only while testLinkEvery runs: "Link OK" twice with nothing in between
    // relays once.
    if (quietRepeats_ && lastLinkText_ == text)
        return;
    lastLinkText_ = text;
    QMetaObject::invokeMethod(this, [this, text] { emit linkTextChanged(text); },
                              Qt::QueuedConnection);
}

void DeviceThread::relayState(const DeviceState& state) {
    // lastState_ lives on the device thread; state_ is changed only on this object's thread,
    // through the queued call.
    if (lastState_ == state)
        return;
    lastState_ = state;
    QMetaObject::invokeMethod(this, [this, state] { state_ = state; }, Qt::QueuedConnection);
}

void DeviceThread::post(std::function<void(DeviceTraffic&)> call) {
    QMetaObject::invokeMethod(
        traffic_, [traffic = traffic_, call = std::move(call)] { call(*traffic); },
        Qt::QueuedConnection);
}

// The blocking invoke lets the lambda capture locals by reference. An exception is caught on the
// device thread and rethrown here once the state is copied.
void DeviceThread::onDeviceNow(const std::function<void(DeviceLink&)>& call) {
    const DeviceFields asked = fields();
    std::exception_ptr failure;
    DeviceState state;
    QMetaObject::invokeMethod(
        traffic_,
        [&] {
            traffic_->take(asked);
            try {
                call(traffic_->link());
            } catch (...) {
                failure = std::current_exception();
            }
            state = traffic_->state();
            // Recorded so that a later relayState with this same state sends nothing.
            lastState_ = state;
        },
        Qt::BlockingQueuedConnection);
    // What the call said on its way (panel texts, a failed connection) is
    // heard before it returns, as when it ran on this thread.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // Set after the flush, because queued relayState updates delivered by the flush may carry an
    // older state.
    state_ = state;
    // The link may change the address while it runs (useParallel picks 888 or 632), so the owner's
    // field follows it.
    parallelAddress = state.parallelAddress;
    if (failure)
        std::rethrow_exception(failure);
}

void DeviceThread::onDeviceLater(std::function<void(DeviceLink&)> call, bool switchesOutput,
                                 Done done) {
    // Raised on this thread and lowered only in the queued completion, so idle() stays false until
    // done has run.
    ++pending_;
    post([this, asked = fields(), call = std::move(call), switchesOutput,
          done = std::move(done)](DeviceTraffic& traffic) {
        exchangeOnDevice(traffic, asked, call, switchesOutput, done);
    });
}

void DeviceThread::exchangeOnDevice(DeviceTraffic& traffic, const DeviceFields& asked,
                                    const std::function<void(DeviceLink&)>& call,
                                    bool switchesOutput, const Done& done) {
    // The call waits for the line; failureOf turns what it raises into a DeviceFailure. done is
    // queued after the signals the call already queued, so it runs after them.
    traffic.exchange([this, &traffic, asked, call, done] {
        traffic.take(asked);
        const std::optional<DeviceFailure> failure = failureOf([&] { call(traffic.link()); });
        QMetaObject::invokeMethod(
            this,
            [this, failure, done] {
                --pending_;
                if (done)
                    done(failure);
            },
            Qt::QueuedConnection);
    }, switchesOutput);
}

void DeviceThread::loadPortLibrary() {
    onDeviceNow([](DeviceLink& link) { link.loadPortLibrary(); });
}

void DeviceThread::unloadPortLibrary() {
    onDeviceNow([](DeviceLink& link) { link.unloadPortLibrary(); });
}

void DeviceThread::closePort() {
    // Through the traffic: what waits for the line is refused along with it,
    // and what is queued behind it no longer goes out as it comes up.
    traffic_->beginClosing();
    onDeviceNow([this](DeviceLink&) { traffic_->close(); });
}

void DeviceThread::setConnection(int index) {
    onDeviceNow([index](DeviceLink& link) { link.setConnection(index); });
}

void DeviceThread::setConnectionLater(int index) {
    // Nothing waits here; stateChanged sends the new state through the sink to relayState.
    post([asked = fields(), index](DeviceTraffic& traffic) {
        traffic.take(asked);
        traffic.link().setConnection(index);
        traffic.stateChanged();
    });
}

void DeviceThread::chooseConnection(int index) {
    onDeviceNow([index](DeviceLink& link) { link.chooseConnection(index); });
}

void DeviceThread::setKeepConnection(bool keep) {
    onDeviceNow([keep](DeviceLink& link) { link.setKeepConnection(keep); });
}

void DeviceThread::standBy() {
    onDeviceNow([](DeviceLink& link) { link.standBy(); });
}

void DeviceThread::takeUp() {
    onDeviceNow([](DeviceLink& link) { link.takeUp(); });
}

void DeviceThread::testLink(Done done) {
    // A request made while one waits returns at once, and its done is never called.
    if (linkTestWaiting_)
        return;
    linkTestWaiting_ = true;
    onDeviceLater([](DeviceLink& link) { link.testLink(); }, false,
                  [this, done = std::move(done)](const std::optional<DeviceFailure>& failure) {
                      linkTestWaiting_ = false;
                      if (done)
                          done(failure);
                  });
}

void DeviceThread::testLinkEvery(int intervalMs, Done failed) {
    post([this, intervalMs, failed = std::move(failed)](DeviceTraffic& traffic) {
        // The timer is parented to the traffic, so it lives and dies on the device thread.
        // Disconnecting drops the previous handler, so a second call replaces both the interval
        // and failed.
        if (!linkTimer_)
            linkTimer_ = new QTimer(&traffic);
        linkTimer_->disconnect();
        quietRepeats_ = true;
        connect(linkTimer_, &QTimer::timeout, &traffic, [this, &traffic, failed] {
            // One still waiting for the line makes another needless. The
            // test takes the fields the link was last given.
            if (std::exchange(linkTestQueued_, true))
                return;
            traffic.exchange(
                [this, &traffic, failed] {
                    linkTestQueued_ = false;
                    const std::optional<DeviceFailure> failure =
                        failureOf([&] { traffic.link().testLink(); });
                    // Only failures come back; a passing test says nothing here.
                    if (failure && failed)
                        QMetaObject::invokeMethod(
                            this, [failed, failure] { failed(failure); }, Qt::QueuedConnection);
                },
                false);
        });
        linkTimer_->start(intervalMs);
    });
}

void DeviceThread::stopLinkTests() {
    post([this](DeviceTraffic&) {
        // The timer is stopped, not deleted; a later testLinkEvery starts it again.
        if (linkTimer_)
            linkTimer_->stop();
        quietRepeats_ = false;
    });
}

void DeviceThread::chooseOutput(int n, Done done) {
    ++pending_;
    post([this, n, asked = fields(), done = std::move(done)](DeviceTraffic& traffic) {
        // A connection that takes its pulses ahead answers on its own thread
        // and takes no turn on the line; the answer comes back here unless
        // this has gone.
        traffic.take(asked);
        // chooseAhead reports whether the connection took the pulse itself. Otherwise the choice
        // takes its turn on the line, switching an output. pending_ falls on either path.
        const bool handedOver = traffic.chooseAhead(
            n, [back = back_, this, done](const std::optional<DeviceFailure>& failure) {
                back.post([this, done, failure] {
                    --pending_;
                    if (done)
                        done(failure);
                });
            });
        if (!handedOver)
            exchangeOnDevice(traffic, asked, [n](DeviceLink& link) { link.chooseOutput(n); },
                             true, done);
    });
}

PulseJob::Outcome DeviceThread::pulse(const PulseDeadline& deadline, int output,
                                      Withdrawal withdrawn, quint64 ticket,
                                      std::function<void()> handedOver) {
    // Shared between this caller and the device thread. It is listed under the mutex before it is
    // posted, so the destructor can finish it even if the thread never runs it.
    const auto job = std::make_shared<PulseJob>(deadline, output, std::move(withdrawn), ticket);
    job->handedOver = std::move(handedOver);
    {
        QMutexLocker lock(&handedOverMutex_);
        handedOver_.insert(job);
    }
    post([job](DeviceTraffic& traffic) { traffic.pulse(job); });
    // Blocks the calling thread until the job is finished, by the device thread or by the
    // destructor.
    const PulseJob::Outcome outcome = job->wait();
    QMutexLocker lock(&handedOverMutex_);
    handedOver_.erase(job);
    return outcome;
}

// Expectations are said without waking the device thread: one more only
// holds the line longer, which the thread sees at its next look. A settled
// one wakes it only when an exchange waits for the line.
void DeviceThread::expectPulse(quint64 ticket, qint64 dueNs) {
    traffic_->expectations().expect(ticket, dueNs);
}

void DeviceThread::pulseSettled(quint64 ticket) {
    // A pump is posted only when settling reports true and an exchange is waiting for the line.
    if (traffic_->expectations().settle(ticket) && traffic_->exchangesWaiting())
        post([](DeviceTraffic& traffic) { traffic.pump(); });
}

void DeviceThread::expectPulsesAt(qint64 dueNs) {
    // The current real time goes along with the due time, so the expectation can be measured from
    // now.
    traffic_->expectations().expectAt(dueNs, PulseDeadline::realNowNs());
}

} // namespace cantrel
