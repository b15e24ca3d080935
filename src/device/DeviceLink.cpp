#include "device/DeviceLink.h"

#include "device/DeviceProtocol.h"
#include "device/PortHolder.h"
#include "device/SerialPort.h"
#include "platform/ProgramError.h"

#include <QFileInfo>
#include <QThread>

#include <future>

namespace cantrel {

namespace {
constexpr qint32 DeviceBaudRate = 28800;

// The port library says "/dev/parport0: No such file or directory"; the
// operator reads "LPT378 (/dev/parport0): No such file or directory", as for
// a serial port.
QString parallelDetail(quint32 address, const QString& problem) {
    const QString name = parallelPortName(address);
    const qsizetype colon = problem.indexOf(QLatin1String(": "));
    return colon > 0
               ? QStringLiteral("%1 (%2)%3").arg(name, problem.left(colon), problem.mid(colon))
               : name + QStringLiteral(": ") + problem;
}
} // namespace

DeviceLink::DeviceLink(QStringList portLibraryFiles, ComPortOpener openComPort, QObject* parent)
    : QObject(parent), portLibrary_(std::move(portLibraryFiles)),
      openComPort_(std::move(openComPort)) {}

DeviceLink::~DeviceLink() {
    back_.forget();
}

ComPortOpener DeviceLink::defaultComPortOpener() {
    return [](const QString& portName, QString* why) { return openSerialComPort(portName, why); };
}

void DeviceLink::loadPortLibrary() {
    portLibrary_.load();
    portLibrary_.out32(static_cast<quint16>(parallelAddress), IdleByte);
}

void DeviceLink::unloadPortLibrary() {
    portLibrary_.unload();
}

void DeviceLink::setComPort(int number, qint32 baudRate) {
    const QString portName = QStringLiteral("COM%1").arg(number);
    if (number == 0) {
        port_.reset();
        return;
    }
    std::unique_ptr<ComPort> opened;
    ComPort* port = port_.get();
    if (!port_ || static_cast<quint32>(number) != comNumber) {
        QString why;
        opened = openComPort_(portName, &why);
        if (!opened) {
            throw ProgramError(QStringLiteral("Can't open port"), why);
        }
        port = opened.get();
    }
    // A newly opened port that fails here is closed again as it goes out of
    // scope; the one in force stays.
    if (!port->configure(baudRate)) {
        throw ProgramError(QStringLiteral("Can't setup com config"));
    }
    if (!port->setTimeouts(ComTimeouts{})) {
        throw ProgramError(QStringLiteral("Can't setup timeouts"));
    }
    if (opened) {
        port_ = std::move(opened); // closes the old port, after the new one is ready
        ++portsOpened_;
    }
    comNumber = static_cast<quint32>(number);
}

void DeviceLink::setConnection(int index) {
    askedConnection_ = index;
    if (standingBy_ || closed_)
        return;
    if (index == kNetworkConnection) {
        useNetwork();
        return;
    }
    if (index == 0 || index == 1) {
        parallelAddress = index == 0 ? 888 : 632;
        dropNetwork();
        setComPort(0, 0);
        serialPending_ = false;
        showParallel(portLibrary_.problem(static_cast<quint16>(parallelAddress)));
        emit linkTextChanged(QStringLiteral("Wait"));
        emit outputCountChanged(4);
        return;
    }
    // Computed unsigned so that no stored value can overflow.
    const int number = static_cast<int>(static_cast<unsigned>(index) - 1u);
    try {
        setComPort(number, DeviceBaudRate);
    } catch (const ProgramError& failure) {
        if (!keepConnection_) {
            emit connectionFailed(failure.text(), failure.detail());
            return;
        }
        // Kept: the port is the connection in force all the same, without
        // its port, until a link test opens it.
        port_.reset();
        dropNetwork();
        comNumber = static_cast<quint32>(number);
        serialPending_ = true;
        parallelPresent_.reset();
        serialNotOpen(failure, true);
        emit outputCountChanged(16);
        return;
    }
    serialPending_ = false;
    parallelPresent_.reset();
    dropNetwork();
    emit connectionTextChanged(serialConnectionText(comNumber, deviceId));
    emit outputCountChanged(16);
}

void DeviceLink::dropNetwork() {
    network_.reset();
    relayBoard_->clear();
}

void DeviceLink::useNetwork() {
    setComPort(0, 0);
    serialPending_ = false;
    parallelPresent_.reset();
    windowHoldsPort_ = false;
    const QString path = outputMapPath();
    const OutputMap map = readOutputMap(path);
    // The old relays' connections close before the new ones open.
    network_.reset();
    network_ = std::make_unique<NetworkOutputs>(map, expected_, relayBoard_);
    ++networkRounds_;
    networkRoundPending_ = false;
    emit connectionTextChanged(QStringLiteral("Connection: Network"));
    emit linkTextChanged(QStringLiteral("Wait"));
    emit outputCountChanged(16);
    const QString fileName = QFileInfo(path).fileName();
    QStringList problems;
    for (const OutputMapProblem& problem : map.problems)
        problems << problemText(fileName, problem);
    if (!problems.isEmpty()) {
        emit connectionFailed(QStringLiteral("The output map has faults"),
                              problems.join(QLatin1Char('\n')));
        emit linkLost(problems.join(QStringLiteral("; ")));
    } else if (map.outputs.empty()) {
        const QString none = QStringLiteral("%1 names no output").arg(path);
        emit connectionFailed(QStringLiteral("No outputs on the network"), none);
        emit linkLost(none);
    }
}

void DeviceLink::chooseConnection(int index) {
    const std::optional<int> before = askedConnection_;
    setConnection(index);
    // Beside the service the choice is only remembered; a kept port is the
    // connection whether it opened or not.
    if (standingBy_ || keepConnection_ || connectionIndex() == index)
        return;
    askedConnection_ = before;
}

int DeviceLink::connectionIndex() const {
    if (network_)
        return kNetworkConnection;
    if (port_ || serialPending_) {
        return static_cast<int>(comNumber + 1);
    }
    return parallelAddress == 632 ? 1 : 0;
}

void DeviceLink::reopenSerial() {
    try {
        setComPort(static_cast<int>(comNumber), DeviceBaudRate);
    } catch (const ProgramError& failure) {
        serialNotOpen(failure, false);
        return;
    }
    serialPending_ = false;
    windowHoldsPort_ = false;
    emit connectionTextChanged(serialConnectionText(comNumber, deviceId));
}

void DeviceLink::serialNotOpen(const ProgramError& failure, bool atConnection) {
    serialProblem_ = failure.detail().isEmpty() ? failure.text() : failure.detail();
    const std::optional<OwnPortHolder> holder =
        ownProgramHolding(comDevicePath(QStringLiteral("COM%1").arg(comNumber)));
    if (holder && !holder->service) {
        if (!std::exchange(windowHoldsPort_, true))
            emit portHeldByWindow(serialProblem_ +
                                  QStringLiteral("; this run takes the port when the window "
                                                 "lets it go"));
        return;
    }
    windowHoldsPort_ = false;
    if (atConnection)
        emit connectionFailed(failure.text(), failure.detail());
    emit linkLost(failure.oneLine());
}

QString DeviceLink::parallelProblem() {
    const QString problem = portLibrary_.problem(static_cast<quint16>(parallelAddress));
    if (parallelPresent_ && *parallelPresent_ != problem.isEmpty()) {
        showParallel(problem);
    }
    return problem;
}

void DeviceLink::showParallel(const QString& problem) {
    parallelPresent_ = problem.isEmpty();
    emit connectionTextChanged(parallelConnectionText(parallelAddress, *parallelPresent_));
    if (!problem.isEmpty()) {
        emit linkLost(parallelDetail(parallelAddress, problem));
    }
}

void DeviceLink::fail(const QString& text, const QString& detail) {
    emit linkLost(TextFailure::withDetail(text, detail));
    throw ProgramError(text, detail);
}

void DeviceLink::pulseOutput(int output) {
    output &= 0xFF;
    refuseOnceClosed();
    if (standingBy_)
        throw ProgramError(QStringLiteral("Can't write to port"),
                           QStringLiteral("the device is held by the service"));
    if (port_ || serialPending_) {
        exchange(output);
        return;
    }
    if (network_) {
        pulseOnNetwork(output);
        return;
    }
    const std::optional<quint8> pulse = parallelPulseByte(output);
    if (!pulse) {
        return;
    }
    // A pulse that reaches no device is a failure, never a row fired.
    if (const QString problem = parallelProblem(); !problem.isEmpty()) {
        fail(QStringLiteral("Can't write to port"), parallelDetail(parallelAddress, problem));
    }
    const auto address = static_cast<quint16>(parallelAddress);
    portLibrary_.out32(address, *pulse);
    QThread::msleep(pulseMs);
    portLibrary_.out32(address, IdleByte);
}

void DeviceLink::pulseOnNetwork(int output) {
    std::promise<RelayAnswer> promise;
    std::future<RelayAnswer> answered = promise.get_future();
    network_->pulse(output, PulseDeadline::now(), qint64(pulseMs) * 1'000'000, {},
                    [&promise](const RelayAnswer& answer) { promise.set_value(answer); });
    const RelayAnswer answer = answered.get();
    if (!answer.failure.isEmpty())
        fail(answer.failure, answer.detail);
}

void DeviceLink::testNetwork() {
    if (std::exchange(networkRoundPending_, true))
        return;
    network_->checkAll([back = back_, this, round = networkRounds_](const QStringList& down,
                                                                     int asked) {
        back.post([this, down, asked, round] { networkChecked(down, asked, round); });
    });
}

void DeviceLink::networkChecked(const QStringList& down, int asked, quint64 round) {
    if (round != networkRounds_ || !network_)
        return;
    networkRoundPending_ = false;
    // A round whose relays were all left out (a pulse was due) tells nothing.
    if (asked == 0 && !network_->map().outputs.empty())
        return;
    if (down.isEmpty() && asked > 0) {
        emit linkTextChanged(QStringLiteral("Link OK"));
        return;
    }
    // Which relays and why first: the link's text alone says neither.
    if (!down.isEmpty())
        emit linkLost(down.join(QStringLiteral("; ")));
    emit linkTextChanged(asked > down.size() ? QStringLiteral("Link error")
                                             : QStringLiteral("No link"));
}

int DeviceLink::exchange(int output) {
    output &= 0xFF;
    refuseOnceClosed();
    if (!port_) {
        fail(QStringLiteral("Can't write to port"), serialPending_ ? serialProblem_ : QString());
    }
    port_->purgeInput();
    if (port_->write(buildRequest(deviceId, output)) < 0) {
        fail(QStringLiteral("Can't write to port"), port_->failure());
    }
    char reply[ReplyBufferSize];
    const qint64 received = port_->read(reply, ReplyBufferSize);
    if (received < 0) {
        fail(QStringLiteral("Can't read from port"), port_->failure());
    }
    const ReplyMeaning meaning = decodeReply(QByteArrayView(reply, received), output);
    // The output the device reports as selected is shown, never sent back:
    // the device has switched it already (at start, on its own panel), and
    // only a click, Execute or a row fires an output.
    if (meaning.reportedOutput) {
        select(*meaning.reportedOutput);
    }
    // The device has now selected this output. It counts as the selected
    // one at once: otherwise the next link test would report it as a new
    // selection and fire the same output a second time.
    if (meaning.acknowledged) {
        select(output);
    }
    emit linkTextChanged(meaning.linkText);
    // An output is switched only on the device's word: anything else is a
    // failure, never a row fired (the link panel has said it already).
    if (output != 0 && !meaning.acknowledged) {
        throw ProgramError(QStringLiteral("No confirmation from the device"),
                           QStringLiteral("COM%1: %2").arg(comNumber).arg(meaning.unconfirmed));
    }
    return static_cast<int>(received);
}

bool DeviceLink::select(int n) {
    if (n < 1 || n > 16 || n == selectedOutput_) {
        return false;
    }
    selectedOutput_ = n;
    emit selectedOutputChanged(n);
    return true;
}

void DeviceLink::chooseOutput(int n) {
    select(n);
    pulseOutput(n);
}

void DeviceLink::standBy() {
    askedConnection_ = askedConnection();
    standingBy_ = true;
    dropNetwork();
    setComPort(0, 0);
    serialPending_ = false;
    parallelPresent_.reset();
}

void DeviceLink::takeUp() {
    standingBy_ = false;
    setConnection(askedConnection());
}

void DeviceLink::close() {
    closed_ = true;
    port_.reset();
    dropNetwork();
    serialPending_ = false;
}

void DeviceLink::refuseOnceClosed() const {
    if (closed_)
        throw ProgramError(QStringLiteral("Can't write to port"), closedWhy());
}

void DeviceLink::testLink() {
    if (standingBy_ || closed_)
        return;
    if (network_) {
        testNetwork();
        return;
    }
    if (serialPending_) {
        reopenSerial();
    }
    if (port_) {
        exchange(0);
    } else if (!serialPending_) {
        parallelProblem();
    }
}

} // namespace cantrel
