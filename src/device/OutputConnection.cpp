#include "device/OutputConnection.h"

#include "platform/ProgramError.h"

namespace cantrel {

// Given by the device thread at its moment, through pulse: a pulse handed
// over ahead of it is answered at its moment, as that would.
void OutputConnection::handOver(int output, const PulseDeadline& deadline,
                                std::function<bool()> withdrawn,
                                std::function<void(const PulseAnswer&)> done) {
    sleepUntil(deadline);
    PulseAnswer answer;
    if (withdrawn && withdrawn()) {
        done(answer);
        return;
    }
    answer.given = true;
    answer.startedSteadyNs = PulseDeadline::steadyNowNs();
    try {
        pulse(output);
    } catch (const ProgramError& failure) {
        answer.failure = failure.text();
        answer.detail = failure.detail();
    }
    done(answer);
}

} // namespace cantrel
