#include "device/DeviceLink.h"

#include "device/DeviceProtocol.h"
#include "device/ParallelOutputs.h"
#include "device/SerialPort.h"
#include "device/network/NetworkConnection.h"
#include "platform/ProgramError.h"

namespace cantrel {

// Until a connection is chosen, the parallel port at the address the fields
// name stands in, without showing itself on the panel.
DeviceLink::DeviceLink(QStringList portLibraryFiles, ComPortOpener openComPort, QObject* parent)
    : QObject(parent), portLibrary_(std::move(portLibraryFiles)),
      openComPort_(std::move(openComPort)),
      connection_(std::make_unique<ParallelOutputs>(portLibrary_, *this, report(), false)) {}

// The connection goes first: a relay's last answer may still be on its way.
DeviceLink::~DeviceLink() {
    connection_.reset();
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

void DeviceLink::install(std::unique_ptr<OutputConnection> connection) {
    connection_.reset();
    if (!connection || connection->index() != kNetworkConnection)
        relayBoard_->clear();
    connection_ = std::move(connection);
}

void DeviceLink::setConnection(int index) {
    askedConnection_ = index;
    if (standingBy_ || closed_)
        return;
    if (index == kNetworkConnection)
        useNetwork();
    else if (index == 0 || index == 1)
        useParallel(index);
    else
        // Computed unsigned so that no stored value can overflow.
        useSerial(static_cast<int>(static_cast<unsigned>(index) - 1u));
}

void DeviceLink::useParallel(int index) {
    parallelAddress = index == 0 ? 888 : 632;
    // A serial port in force closes before the parallel one shows.
    connection_.reset();
    install(std::make_unique<ParallelOutputs>(portLibrary_, *this, report(), true));
    emit linkTextChanged(QStringLiteral("Wait"));
    emit outputCountChanged(connection_->outputCount());
}

void DeviceLink::useSerial(int number) {
    auto* inForce = dynamic_cast<SerialOutputs*>(connection_.get());
    try {
        if (inForce && inForce->port() && inForce->index() == number + 1)
            inForce->setUpAgain();
        else
            install(std::make_unique<SerialOutputs>(SerialOutputs::openLine(openComPort_, number),
                                                    number, openComPort_, *this, report()));
    } catch (const ProgramError& failure) {
        if (!keepConnection_) {
            emit connectionFailed(failure.text(), failure.detail());
            return;
        }
        // Kept: the port is the connection in force all the same, without
        // its port, until a link test opens it.
        auto kept = std::make_unique<SerialOutputs>(nullptr, number, openComPort_, *this, report());
        const bool heldByWindow = kept->heldByWindow(failure);
        install(std::move(kept));
        comNumber = static_cast<quint32>(number);
        if (!heldByWindow) {
            emit connectionFailed(failure.text(), failure.detail());
            emit linkLost(failure.oneLine());
        }
        emit outputCountChanged(connection_->outputCount());
        return;
    }
    comNumber = static_cast<quint32>(number);
    emit connectionTextChanged(serialConnectionText(comNumber, deviceId));
    emit outputCountChanged(connection_->outputCount());
}

void DeviceLink::useNetwork() {
    // The old relays' connections close before the new ones open.
    connection_.reset();
    install(std::make_unique<NetworkConnection>(outputMapPath(), *this, report(), expected_,
                                                relayBoard_));
    emit outputCountChanged(connection_->outputCount());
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
    return connection_ ? connection_->index() : (parallelAddress == 632 ? 1 : 0);
}

int DeviceLink::outputCount() const {
    return connection_ ? connection_->outputCount() : 4;
}

qint64 DeviceLink::holdNs(bool switchesOutput) const {
    // Refused at once while there is none.
    return connection_ ? connection_->holdNs(switchesOutput) : kHoldMarginNs;
}

void DeviceLink::refuseWhileAway() const {
    if (closed_)
        throw ProgramError(QStringLiteral("Can't write to port"), closedWhy());
    if (standingBy_)
        throw ProgramError(QStringLiteral("Can't write to port"),
                           QStringLiteral("the device is held by the service"));
}

void DeviceLink::pulseOutput(int output) {
    refuseWhileAway();
    connection_->pulse(output & 0xFF);
}

void DeviceLink::testLink() {
    if (standingBy_ || closed_)
        return;
    connection_->testLink();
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
    install(nullptr);
}

void DeviceLink::takeUp() {
    standingBy_ = false;
    setConnection(askedConnection());
}

void DeviceLink::close() {
    closed_ = true;
    install(nullptr);
}

} // namespace cantrel
