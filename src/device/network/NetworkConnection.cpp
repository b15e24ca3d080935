/*
 * Runs outputs as network relays for the device thread: the map is read once, and its faults or
 * its lack of outputs go to the report as a failed connection. Pulses pass through handOver to
 * NetworkOutputs, which answers on a worker's thread. The blocking pulse waits on that answer. A
 * link test runs one at a time, and its result is posted back through back_ so that checked runs
 * on this object's thread and sets the link panel.
 */
#include "device/network/NetworkConnection.h"

#include "platform/ProgramError.h"

#include <QFileInfo>

#include <future>

namespace cantrel {

NetworkConnection::NetworkConnection(const QString& mapPath, const OutputFields& fields,
                                     ConnectionReport& report,
                                     std::shared_ptr<PulseExpectations> expected,
                                     std::shared_ptr<RelayStatusBoard> board)
    : fields_(fields), report_(report),
      outputs_(readOutputMap(mapPath), std::move(expected), std::move(board)) {
    report_.showConnection(QStringLiteral("Connection: Network"));
    report_.showLink(QStringLiteral("Wait"));
    const OutputMap& map = outputs_.map();
    const QString fileName = QFileInfo(mapPath).fileName();
    QStringList problems;
    for (const OutputMapProblem& problem : map.problems)
        problems << problemText(fileName, problem);
    if (!problems.isEmpty()) {
        report_.tellConnectionFailed(QStringLiteral("The output map has faults"),
                                 problems.join(QLatin1Char('\n')));
        report_.tellLinkLost(problems.join(QStringLiteral("; ")));
    } else if (map.outputs.empty()) {
        const QString none = QStringLiteral("%1 names no output").arg(mapPath);
        report_.tellConnectionFailed(QStringLiteral("No outputs on the network"), none);
        report_.tellLinkLost(none);
    }
}

// Answers still on their way are dropped: they are no longer this link's.
NetworkConnection::~NetworkConnection() {
    back_.forget();
}

// Always accepted: the output is cut to its low byte, and pulseMs becomes nanoseconds, so 250 ms
// goes on as 250,000,000 ns.
bool NetworkConnection::handOver(int output, const PulseDeadline& deadline,
                                 std::function<bool()> withdrawn,
                                 std::function<void(const PulseAnswer&)> done) {
    outputs_.pulse(output & 0xFF, deadline, qint64(fields_.pulseMs) * 1'000'000,
                   std::move(withdrawn), std::move(done));
    return true;
}

void NetworkConnection::pulse(int output) {
    // The promise lives on this stack, and get() below keeps it alive until done has filled it,
    // whichever thread done runs on.
    std::promise<PulseAnswer> promise;
    std::future<PulseAnswer> answered = promise.get_future();
    handOver(output, PulseDeadline::now(), {},
             [&promise](const PulseAnswer& answer) { promise.set_value(answer); });
    const PulseAnswer answer = answered.get();
    // A failure is told as a lost link before it is thrown, so the panel shows it even where the
    // throw is caught.
    if (!answer.failure.isEmpty()) {
        report_.tellLinkLost(TextFailure::withDetail(answer.failure, answer.detail));
        throw ProgramError(answer.failure, answer.detail);
    }
}

void NetworkConnection::testLink() {
    // A test still under way makes this call do nothing; checked clears the flag when the answer
    // arrives.
    if (std::exchange(checking_, true))
        return;
    // back is captured by copy: after the destructor's forget, a late answer posted through it is
    // dropped rather than reaching a gone this.
    outputs_.checkAll([back = back_, this](const QStringList& down, int asked) {
        back.post([this, down, asked] { checked(down, asked); });
    });
}

void NetworkConnection::checked(const QStringList& down, int asked) {
    // Cleared first, so a round that tells nothing still lets the next test run.
    checking_ = false;
    // A round whose relays were all left out (a pulse was due) tells nothing.
    if (asked == 0 && !outputs_.map().outputs.empty())
        return;
    if (down.isEmpty() && asked > 0) {
        report_.showLink(QStringLiteral("Link OK"));
        return;
    }
    // Which relays and why first: the link's text alone says neither.
    if (!down.isEmpty())
        report_.tellLinkLost(down.join(QStringLiteral("; ")));
    // Some relays answered and some did not: asked 3 with 1 down gives "Link error", while 2 asked
    // and 2 down gives "No link".
    report_.showLink(asked > down.size() ? QStringLiteral("Link error")
                                         : QStringLiteral("No link"));
}

} // namespace cantrel
