#include "device/network/RelayWorker.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace cantrel {

namespace {
// The worker wakes this long before a switch and sleeps the rest on the
// clock itself, as the device thread does.
constexpr qint64 kWakeAheadNs = 10'000'000;
constexpr qint64 kCheckMarginNs = 20'000'000;
// How long a stop waits for the thread before leaving it to end by itself.
constexpr auto kStopWait = std::chrono::milliseconds(200);

QString detailFor(const RelayTarget& target, const QString& why) {
    return QStringLiteral("output %1, %2: %3").arg(target.output).arg(target.describe(), why);
}
} // namespace

QString relayUnconfirmedText() {
    return QStringLiteral("No confirmation from the relay");
}

QString relayLeftOnText() {
    return QStringLiteral("Relay left on");
}

struct RelayWorker::Action {
    enum Kind { Switch, Off, Check, Fail } kind = Switch;
    RelayTarget target;
    PulseDeadline deadline; // Switch and Off; a check goes when it may
    qint64 pulseNs = 0;
    Withdrawn withdrawn;
    std::function<void(const PulseAnswer&)> done;
    std::function<void(std::optional<QString>)> checked;
    qint64 startedSteadyNs = 0; // an Off: when its On began
    PulseAnswer failure;        // a Fail: what it answers
};

struct RelayWorker::Shared {
    std::unique_ptr<NetworkRelay> relay;
    std::shared_ptr<PulseExpectations> expected;
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Action> timed; // switches and offs, by deadline
    std::vector<Action> checks;
    bool stopping = false;
    bool finished = false;
    std::condition_variable ended;

    // The next timed action's index, or -1.
    int nextTimed() const {
        int best = -1;
        for (int i = 0; i < int(timed.size()); ++i)
            if (best < 0 || timed[i].deadline.remainingNs() < timed[best].deadline.remainingNs())
                best = i;
        return best;
    }
};

RelayWorker::RelayWorker(std::unique_ptr<NetworkRelay> relay,
                         std::shared_ptr<PulseExpectations> expected)
    : shared_(std::make_shared<Shared>()) {
    shared_->relay = std::move(relay);
    shared_->expected = std::move(expected);
    thread_ = std::thread([shared = shared_] { run(shared); });
}

RelayWorker::~RelayWorker() {
    std::vector<Action> refused;
    {
        std::unique_lock lock(shared_->mutex);
        shared_->stopping = true;
        // What has not begun is not given; the offs owed stay.
        for (auto it = shared_->timed.begin(); it != shared_->timed.end();) {
            if (it->kind == Action::Switch) {
                refused.push_back(std::move(*it));
                it = shared_->timed.erase(it);
            } else {
                ++it;
            }
        }
        refused.insert(refused.end(), std::make_move_iterator(shared_->checks.begin()),
                       std::make_move_iterator(shared_->checks.end()));
        shared_->checks.clear();
        shared_->wake.notify_all();
    }
    // As a closed port refuses a pulse.
    PulseAnswer closed;
    closed.given = true;
    closed.failure = QStringLiteral("Can't write to port");
    closed.detail = QStringLiteral("the run has ended");
    for (Action& action : refused) {
        if (action.done)
            action.done(closed);
        if (action.checked)
            action.checked(std::nullopt);
    }
    std::unique_lock lock(shared_->mutex);
    if (shared_->ended.wait_for(lock, kStopWait, [&] { return shared_->finished; })) {
        lock.unlock();
        thread_.join();
    } else {
        // A call to a slow relay ends within its own time limit; the thread
        // keeps what it needs alive until then.
        thread_.detach();
    }
}

void RelayWorker::pulse(const RelayTarget& target, const PulseDeadline& deadline, qint64 pulseNs,
                        Withdrawn withdrawn, std::function<void(const PulseAnswer&)> done) {
    Action action;
    action.kind = Action::Switch;
    action.target = target;
    action.deadline = deadline;
    action.pulseNs = pulseNs;
    action.withdrawn = std::move(withdrawn);
    action.done = std::move(done);
    schedule(std::move(action));
}

void RelayWorker::failAt(const PulseDeadline& deadline, const PulseAnswer& answer,
                         Withdrawn withdrawn, std::function<void(const PulseAnswer&)> done) {
    Action action;
    action.kind = Action::Fail;
    action.deadline = deadline;
    action.failure = answer;
    action.withdrawn = std::move(withdrawn);
    action.done = std::move(done);
    schedule(std::move(action));
}

void RelayWorker::schedule(Action action) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->stopping) {
        lock.unlock();
        action.done({});
        return;
    }
    shared_->timed.push_back(std::move(action));
    shared_->wake.notify_all();
}

void RelayWorker::check(const RelayTarget& target,
                        std::function<void(std::optional<QString>)> done) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->stopping) {
        lock.unlock();
        done(std::nullopt);
        return;
    }
    Action action;
    action.kind = Action::Check;
    action.target = target;
    action.checked = std::move(done);
    shared_->checks.push_back(std::move(action));
    shared_->wake.notify_all();
}

void RelayWorker::run(const std::shared_ptr<Shared>& shared) {
    // The connection is opened ahead of the first pulse; a failure here is
    // told by the link test, and the pulse opens it again.
    shared->relay->open();
    std::unique_lock lock(shared->mutex);
    for (;;) {
        const int next = shared->nextTimed();
        if (next < 0 && shared->checks.empty()) {
            if (shared->stopping)
                break;
            shared->wake.wait(lock);
            continue;
        }
        const qint64 leftNs = next < 0 ? INT64_MAX : shared->timed[next].deadline.remainingNs();
        if (leftNs <= kWakeAheadNs) {
            Action action = std::move(shared->timed[next]);
            shared->timed.erase(shared->timed.begin() + next);
            lock.unlock();
            sleepUntil(action.deadline);
            perform(*shared, action);
            lock.lock();
            continue;
        }
        if (!shared->checks.empty()) {
            Action check = std::move(shared->checks.front());
            shared->checks.erase(shared->checks.begin());
            // A check may take the whole time limit: not when a pulse could
            // be due before it ends.
            const qint64 boundNs = qint64(check.target.timeoutMs) * 1'000'000 + kCheckMarginNs;
            const qint64 nowNs = PulseDeadline::realNowNs();
            qint64 retryNs = 0;
            const bool held = leftNs < boundNs + kWakeAheadNs ||
                              (shared->expected &&
                               shared->expected->holdLine(nowNs, nowNs + boundNs, &retryNs));
            lock.unlock();
            check.checked(held ? std::nullopt
                               : std::optional<QString>(shared->relay->check(check.target)));
            lock.lock();
            continue;
        }
        if (shared->stopping && next < 0)
            break;
        shared->wake.wait_for(lock, std::chrono::nanoseconds(leftNs - kWakeAheadNs));
    }
    shared->finished = true;
    shared->ended.notify_all();
}

void RelayWorker::perform(Shared& shared, Action& action) {
    if (action.kind == Action::Fail) {
        if (action.withdrawn && action.withdrawn()) {
            action.done({});
            return;
        }
        action.failure.startedSteadyNs = PulseDeadline::steadyNowNs();
        action.done(action.failure);
        return;
    }
    PulseAnswer answer;
    if (action.kind == Action::Off) {
        answer.given = true;
        answer.startedSteadyNs = action.startedSteadyNs;
        const QString why = shared.relay->switchOutput(action.target, RelaySwitch::Off);
        if (!why.isEmpty()) {
            answer.failure = relayLeftOnText();
            answer.detail =
                detailFor(action.target, QStringLiteral("switched on, but not off: ") + why);
        }
        action.done(answer);
        return;
    }
    if (action.withdrawn && action.withdrawn()) {
        action.done(answer);
        return;
    }
    answer.given = true;
    answer.startedSteadyNs = PulseDeadline::steadyNowNs();
    const RelaySwitch what = action.target.pulses() ? RelaySwitch::Pulse : RelaySwitch::On;
    if (const QString why = shared.relay->switchOutput(action.target, what); !why.isEmpty()) {
        answer.failure = relayUnconfirmedText();
        answer.detail = detailFor(action.target, why);
        action.done(answer);
        return;
    }
    if (what == RelaySwitch::Pulse) {
        action.done(answer);
        return;
    }
    // On: the answer waits for the off, which is owed even if the worker
    // is stopping.
    Action off = std::move(action);
    off.kind = Action::Off;
    off.startedSteadyNs = answer.startedSteadyNs;
    // The pulse lasts its time from when the relay took the on.
    off.deadline = PulseDeadline::atRealNs(
        std::max(off.deadline.realNs, PulseDeadline::realNowNs()) + off.pulseNs);
    std::unique_lock lock(shared.mutex);
    shared.timed.push_back(std::move(off));
}

} // namespace cantrel
