/*
 * Orders the device thread's traffic so that a pulse goes out at its deadline and no exchange
 * starts on the line if it could still be running when a pulse falls due. Pulses either go
 * straight to a connection that gives them on its own threads (handOver), or queue in pulses_
 * where a precise timer wakes the thread shortly before the deadline and givePulse sleeps out the
 * rest. Exchanges queue in waiting_ and pump runs them only while pulseDueSoon says the line is
 * free. After each pulse, givePulse settles its expectation, arms the next pulse and pumps. close
 * drains both queues at once.
 */
#include "device/DeviceTraffic.h"

#include "platform/ProgramError.h"

#include <algorithm>

namespace cantrel {

namespace {

// The timer wakes the thread this long before a pulse; the rest is an
// absolute sleep, which no timer's rounding reaches.
constexpr qint64 kWakeAheadNs = 10'000'000;
// Rounds nanoseconds up to whole milliseconds and clamps them to between 0 and one day: 1 ns gives
// 1 ms, 1,000,001 ns gives 2 ms.
int msCeil(qint64 ns) {
    return int(std::clamp<qint64>((ns + 999'999) / 1'000'000, 0, 24 * 3600 * 1000));
}

} // namespace

// Catches ProgramError before TextFailure, so a ProgramError is reported as one of the program's
// own texts; any other std::exception keeps only its what() text, and no detail.
std::optional<DeviceFailure> failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ProgramError& failure) {
        return DeviceFailure{failure.text(), failure.detail(), true};
    } catch (const TextFailure& failure) {
        return DeviceFailure{failure.text(), failure.detail(), false};
    } catch (const std::exception& failure) {
        return DeviceFailure{QString::fromLocal8Bit(failure.what()), {}, false};
    }
    return std::nullopt;
}

// Later calls are ignored once an outcome is set, so a waiter sees only the first one; wakeAll
// releases every thread blocked in wait.
void PulseJob::finish(const Outcome& outcome) {
    QMutexLocker lock(&mutex_);
    if (outcome_)
        return;
    outcome_ = outcome;
    finished_.wakeAll();
}

PulseJob::Outcome PulseJob::wait() {
    QMutexLocker lock(&mutex_);
    while (!outcome_)
        finished_.wait(&mutex_);
    return *outcome_;
}

DeviceTraffic::DeviceTraffic(QStringList portLibraryFiles, ComPortOpener openComPort)
    : link_(new DeviceLink(std::move(portLibraryFiles), std::move(openComPort), this)),
      pulseTimer_(this), retryTimer_(this) {
    link_->setExpectations(expectations_);
    pulseTimer_.setSingleShot(true);
    pulseTimer_.setTimerType(Qt::PreciseTimer);
    connect(&pulseTimer_, &QTimer::timeout, this, &DeviceTraffic::givePulse);
    retryTimer_.setSingleShot(true);
    retryTimer_.setTimerType(Qt::PreciseTimer);
    connect(&retryTimer_, &QTimer::timeout, this, &DeviceTraffic::pump);
}

// Each pulse still queued is finished with a default outcome (given false), so no thread stays
// blocked in PulseJob::wait.
DeviceTraffic::~DeviceTraffic() {
    for (const std::shared_ptr<PulseJob>& job : pulses_)
        job->finish({});
}

void DeviceTraffic::take(const DeviceFields& fields) {
    link_->parallelAddress = fields.parallelAddress;
    link_->pulseMs = fields.pulseMs;
    link_->deviceId = fields.deviceId;
}

DeviceState DeviceTraffic::state() const {
    return {link_->connectionIndex(), link_->askedConnection(), link_->serialOpen(),
            link_->standingBy(),      link_->selectedOutput(),  link_->parallelAddress,
            link_->outputCount()};
}

void DeviceTraffic::exchange(std::function<void()> run, bool switchesOutput) {
    waiting_.push_back({std::move(run), switchesOutput});
    pump();
}

// The closed state is read once per call; once the link is closed, exchanges run at once without
// waiting for pulses.
void DeviceTraffic::pump() {
    const bool closed = closedForGood();
    exchangesWaiting_ = !waiting_.empty();
    // exchangesWaiting_ is already set while the queue is looked at, so a settle from another
    // thread in the meantime still leads to a pump.
    while (!waiting_.empty()) {
        qint64 retryNs = -1;
        if (!closed && pulseDueSoon(link_->holdNs(waiting_.front().switchesOutput), &retryNs)) {
            // With retryNs at -1 no timer is armed, and the queue waits for givePulse, which calls
            // pump after each pulse.
            if (retryNs >= 0)
                retryTimer_.start(msCeil(retryNs));
            return;
        }
        // Moved out before pop_front, because the pop destroys the queued element while run still
        // has to be called.
        const std::function<void()> run = std::move(waiting_.front().run);
        waiting_.pop_front();
        run();
        if (stateSink_)
            stateSink_(state());
    }
    exchangesWaiting_ = false;
}

bool DeviceTraffic::pulseDueSoon(qint64 holdNs, qint64* retryNs) {
    // Example: a queued pulse due in 30 ms with a 150 ms hold gives 30 < 150, so the exchange
    // waits. Otherwise the expectations decide for the span from now to now plus holdNs.
    if (!pulses_.empty() && pulses_.front()->deadline.remainingNs() < holdNs)
        return true;
    const qint64 now = PulseDeadline::realNowNs();
    return expectations_->holdLine(now, now + holdNs, retryNs);
}

void DeviceTraffic::pulse(std::shared_ptr<PulseJob> job) {
    // Tries the connection first; the job only goes on the local queue when the link is closed,
    // has no connection, or the connection refuses it.
    if (!closedForGood() && link_->connection() && handOver(job))
        return;
    pulses_.push_back(std::move(job));
    armPulse();
}

namespace {
PulseJob::Outcome outcomeOf(const PulseAnswer& answer) {
    PulseJob::Outcome outcome;
    outcome.given = answer.given;
    outcome.startedSteadyNs = answer.startedSteadyNs;
    if (!answer.failure.isEmpty())
        outcome.failure = DeviceFailure{answer.failure, answer.detail, true};
    return outcome;
}
} // namespace

bool DeviceTraffic::handOver(const std::shared_ptr<PulseJob>& job) {
    const Withdrawal withdrawal = job->withdrawal;
    // Only the low 8 bits of output are passed on; the job is finished from the connection's
    // thread once the answer comes.
    if (!link_->connection()->handOver(
            job->output & 0xFF, job->deadline, [withdrawal] { return withdrawn(withdrawal); },
            [job](const PulseAnswer& answer) { job->finish(outcomeOf(answer)); }))
        return false;
    // The connection keeps its own line free for it; the link tests hold
    // back for the rows still expected.
    if (job->ticket != 0)
        expectations_->settle(job->ticket);
    expectations_->momentPassed(job->deadline.realNs);
    if (job->handedOver)
        job->handedOver();
    return true;
}

bool DeviceTraffic::chooseAhead(int n,
                                std::function<void(const std::optional<DeviceFailure>&)> answer) {
    if (closedForGood() || !link_->connection())
        return false;
    const bool taken = link_->connection()->handOver(
        n, PulseDeadline::now(), {},
        [answer](const PulseAnswer& given) { answer(outcomeOf(given).failure); });
    // The output only becomes the selected one when the connection took it.
    if (taken)
        link_->setSelectedOutput(n);
    return taken;
}

bool DeviceTraffic::closedForGood() {
    // The close itself happens here on the device thread, even when beginClosing was called from
    // another thread.
    if (closing_ && !link_->closed())
        link_->close();
    return link_->closed();
}

void DeviceTraffic::close() {
    closing_ = true;
    closedForGood();
    pulseTimer_.stop();
    retryTimer_.stop();
    // Each pulse and exchange still waiting is refused now, not at its moment.
    while (!pulses_.empty())
        givePulse();
    pump();
}

void DeviceTraffic::armPulse() {
    if (pulses_.empty() || pulseTimer_.isActive())
        return;
    // A closed link refuses at once: nobody waits for a moment that sends nothing.
    if (closedForGood()) {
        givePulse();
        return;
    }
    const qint64 left = pulses_.front()->deadline.remainingNs();
    if (left > kWakeAheadNs) {
        // Example: with 250 ms left, the timer runs 240 ms; integer division rounds down, so it
        // never wakes after the deadline, and sleepUntil takes care of the rest.
        pulseTimer_.start(int((left - kWakeAheadNs) / 1'000'000));
        return;
    }
    givePulse();
}

void DeviceTraffic::givePulse() {
    const std::shared_ptr<PulseJob> job = std::move(pulses_.front());
    pulses_.pop_front();
    if (!closedForGood())
        sleepUntil(job->deadline);
    // A withdrawn pulse is not given: it comes back as never given.
    PulseJob::Outcome outcome;
    if (!withdrawn(job->withdrawal)) {
        outcome.given = true;
        // The steady time is read before the write, so it marks when the write began.
        outcome.startedSteadyNs = PulseDeadline::steadyNowNs();
        outcome.failure = failureOf([&] { link_->pulseOutput(job->output); });
    }
    job->finish(outcome);
    // The moment has come and gone: the rows still to pulse in it hold the
    // line by their own tickets, this one no longer.
    if (job->ticket != 0)
        expectations_->settle(job->ticket);
    expectations_->momentPassed(job->deadline.realNs);
    if (stateSink_)
        stateSink_(state());
    // The next pulse is armed before pump runs, so pump measures exchanges against the new queue
    // head.
    armPulse();
    pump();
}

} // namespace cantrel
