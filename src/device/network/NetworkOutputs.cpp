/*
 * Sends each output's pulses and link checks to the worker of its target's connection, and puts
 * every answer on the status board. The constructor makes one worker per connection key, so
 * targets that share a host or broker share one relay and one thread. A pulse's answer reaches the
 * board before the caller's done. checkAll gathers the answers of all targets in a shared round
 * and calls done once, when the last one arrives.
 */
#include "device/network/NetworkOutputs.h"

#include "platform/ProgramError.h"

#include <atomic>

namespace cantrel {

QString noRelayText() {
    return QStringLiteral("No relay for this output");
}

NetworkOutputs::NetworkOutputs(const OutputMap& map, std::shared_ptr<PulseExpectations> expected,
                               std::shared_ptr<RelayStatusBoard> board, RelayMaker makeRelay)
    : map_(map), board_(std::move(board)) {
    board_->show(map_);
    // makeRelay is called only for the first target of each key: outputs 1 and 2 on one Modbus
    // host and port get a single worker.
    for (const auto& [output, target] : map_.outputs) {
        std::unique_ptr<RelayWorker>& worker = workers_[target.connectionKey()];
        if (!worker)
            worker = std::make_unique<RelayWorker>(makeRelay(target), expected);
    }
}

// The workers go first: what they refuse as they stop still reaches the board.
NetworkOutputs::~NetworkOutputs() {
    workers_.clear();
}

void NetworkOutputs::pulse(int output, const PulseDeadline& deadline, qint64 pulseNs,
                           RelayWorker::Withdrawn withdrawn,
                           std::function<void(const PulseAnswer&)> done) {
    PulseAnswer answer;
    // Output 0 is given at once with no failure and switches nothing.
    if (output == 0) {
        answer.given = true;
        answer.startedSteadyNs = PulseDeadline::steadyNowNs();
        done(answer);
        return;
    }
    const auto named = map_.outputs.find(output);
    if (named == map_.outputs.end()) {
        answer.given = true;
        answer.failure = noRelayText();
        answer.detail = QStringLiteral("output %1 is not in outputs.conf").arg(output);
        // At its moment, as a relay's refusal would come; at once when no
        // relay is there to keep the time.
        if (workers_.empty()) {
            answer.startedSteadyNs = PulseDeadline::steadyNowNs();
            done(answer);
        } else {
            // Any worker can keep the time; the first in key order is used.
            workers_.begin()->second->failAt(deadline, answer, std::move(withdrawn),
                                             std::move(done));
        }
        return;
    }
    workers_.at(named->second.connectionKey())
        ->pulse(named->second, deadline, pulseNs, std::move(withdrawn),
                [board = board_, output, done = std::move(done)](const PulseAnswer& given) {
                    board->add(output, given);
                    done(given);
                });
}

void NetworkOutputs::checkAll(std::function<void(const QStringList& down, int asked)> done) {
    struct Round {
        QMutex mutex;
        std::map<int, QString> down;
        int asked = 0;
        int left = 0;
        std::function<void(const QStringList&, int)> done;
    };
    auto round = std::make_shared<Round>();
    round->done = std::move(done);
    // One answer is awaited per target, not per worker.
    round->left = int(map_.outputs.size());
    if (round->left == 0) {
        round->done({}, 0);
        return;
    }
    for (const auto& [output, target] : map_.outputs) {
        workers_.at(target.connectionKey())
            ->check(target, [round, target, board = board_](std::optional<QString> why) {
                // An empty optional means the worker did not ask this target; it does not count as
                // asked but still counts down left.
                if (why)
                    board->checked(target.output, *why);
                QMutexLocker lock(&round->mutex);
                if (why) {
                    ++round->asked;
                    if (!why->isEmpty())
                        round->down[target.output] = QStringLiteral("output %1, %2: %3")
                                                         .arg(target.output)
                                                         .arg(target.describe(), *why);
                }
                if (--round->left > 0)
                    return;
                QStringList down;
                for (const auto& entry : round->down)
                    down << entry.second;
                // The lock is released first, so done runs on the last answer's thread without
                // holding the round's mutex.
                lock.unlock();
                round->done(down, round->asked);
            });
    }
}

} // namespace cantrel
