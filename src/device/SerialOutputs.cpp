#include "device/SerialOutputs.h"

#include "device/DeviceProtocol.h"
#include "device/PortHolder.h"
#include "device/SerialPort.h"
#include "platform/ProgramError.h"

#include <algorithm>

namespace cantrel {

namespace {
constexpr qint32 kDeviceBaudRate = 28800;
// The last uses the hold is taken from: a device slower than it was shows
// within a few link tests.
constexpr std::size_t kMeasuredUses = 8;
} // namespace

std::unique_ptr<ComPort> SerialOutputs::openLine(const ComPortOpener& open, int number) {
    QString why;
    std::unique_ptr<ComPort> port = open(QStringLiteral("COM%1").arg(number), &why);
    if (!port)
        throw ProgramError(QStringLiteral("Can't open port"), why);
    // A port that fails here is closed again as it goes out of scope.
    setUp(*port);
    return port;
}

void SerialOutputs::setUp(ComPort& port) {
    if (!port.configure(kDeviceBaudRate))
        throw ProgramError(QStringLiteral("Can't setup com config"));
    if (!port.setTimeouts(ComTimeouts{}))
        throw ProgramError(QStringLiteral("Can't setup timeouts"));
}

SerialOutputs::SerialOutputs(std::unique_ptr<ComPort> port, int number, ComPortOpener open,
                             const OutputFields& fields, ConnectionReport& report)
    : port_(std::move(port)), number_(number), open_(std::move(open)), fields_(fields),
      report_(report) {}

bool SerialOutputs::heldByWindow(const ProgramError& failure) {
    problem_ = failure.detail().isEmpty() ? failure.text() : failure.detail();
    const std::optional<OwnPortHolder> holder =
        ownProgramHolding(comDevicePath(QStringLiteral("COM%1").arg(number_)));
    if (!holder || holder->service) {
        windowHoldsPort_ = false;
        return false;
    }
    if (!std::exchange(windowHoldsPort_, true))
        report_.tellHeldByWindow(problem_ + QStringLiteral("; this run takes the port when "
                                                           "the window lets it go"));
    return true;
}

void SerialOutputs::testLink() {
    if (!port_) {
        try {
            port_ = openLine(open_, number_);
        } catch (const ProgramError& failure) {
            if (!heldByWindow(failure))
                report_.tellLinkLost(failure.oneLine());
            return;
        }
        windowHoldsPort_ = false;
        usesNs_.clear();
        report_.showConnection(serialConnectionText(quint32(number_), fields_.deviceId));
    }
    exchange(0);
}

qint64 SerialOutputs::holdNs(bool) const {
    // A port being opened again, or not yet measured, takes what it takes.
    if (!port_ || usesNs_.empty())
        return kExchangeBoundNs;
    const qint64 longest = *std::max_element(usesNs_.begin(), usesNs_.end());
    return std::min(longest + longest / 4 + kHoldMarginNs, kExchangeBoundNs);
}

void SerialOutputs::measure(qint64 startNs) {
    usesNs_.push_back(PulseDeadline::steadyNowNs() - startNs);
    if (usesNs_.size() > kMeasuredUses)
        usesNs_.pop_front();
}

void SerialOutputs::fail(const QString& text, const QString& detail) {
    report_.tellLinkLost(TextFailure::withDetail(text, detail));
    throw ProgramError(text, detail);
}

int SerialOutputs::exchange(int output) {
    output &= 0xFF;
    if (!port_)
        fail(QStringLiteral("Can't write to port"), problem_);
    // Each use tells what the next may take, a failed one too (a read that
    // ran out of time is the longest there is).
    struct Measured {
        SerialOutputs& serial;
        const qint64 startNs = PulseDeadline::steadyNowNs();
        ~Measured() { serial.measure(startNs); }
    } measured{*this};
    port_->purgeInput();
    if (port_->write(buildRequest(fields_.deviceId, output)) < 0)
        fail(QStringLiteral("Can't write to port"), port_->failure());
    char reply[ReplyBufferSize];
    const qint64 received = port_->read(reply, ReplyBufferSize);
    if (received < 0)
        fail(QStringLiteral("Can't read from port"), port_->failure());
    const ReplyMeaning meaning = decodeReply(QByteArrayView(reply, received), output);
    // The output the device reports as selected is shown, never sent back:
    // the device has switched it already (at start, on its own panel), and
    // only a click, Execute or a row fires an output.
    if (meaning.reportedOutput)
        report_.deviceSelected(*meaning.reportedOutput);
    // The device has now selected this output. It counts as the selected
    // one at once: otherwise the next link test would report it as a new
    // selection and fire the same output a second time.
    if (meaning.acknowledged)
        report_.deviceSelected(output);
    report_.showLink(meaning.linkText);
    // An output is switched only on the device's word: anything else is a
    // failure, never a row fired (the link panel has said it already).
    if (output != 0 && !meaning.acknowledged)
        throw ProgramError(QStringLiteral("No confirmation from the device"),
                           QStringLiteral("COM%1: %2").arg(number_).arg(meaning.unconfirmed));
    return static_cast<int>(received);
}

} // namespace cantrel
