#pragma once

#include "device/OutputConnection.h"
#include "device/PortLibrary.h"
#include "device/PulseExpectations.h"
#include "device/SerialOutputs.h"
#include "device/network/RelayStatusBoard.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace cantrel {

// The connection to the switching device: the port library, the connection
// in force (a parallel port, the serial box or relays on the network, each
// an OutputConnection), the device's fields (address, pulse time, COM
// number, device ID) and the output it has selected, which the radio bank
// shows. Lives on the device thread; a pulse or an exchange blocks it, by
// design, except on a connection that takes its pulses ahead.
class DeviceLink final : public QObject, public OutputFields, private ConnectionReport {
    Q_OBJECT
  public:
    explicit DeviceLink(QStringList portLibraryFiles = PortLibrary::defaultFileNames(),
                        ComPortOpener openComPort = defaultComPortOpener(),
                        QObject* parent = nullptr);
    ~DeviceLink() override;
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    static ComPortOpener defaultComPortOpener();

    // Loads the port library, resolves Inp32 and Out32 and writes the idle byte
    // 0xFF to parallelAddress. Raises the three "Reinstall application" texts.
    void loadPortLibrary();
    void unloadPortLibrary();

    // For the run without a window, where nobody is there to choose the port
    // again: a serial port that cannot be opened stays the connection in force,
    // without its port, and each link test tries to open it again.
    void setKeepConnection(bool keep) { keepConnection_ = keep; }

    // Another program holds the device (the service beside the window): the
    // serial port is closed and stays closed, a connection set is only
    // remembered, and the link test rests. takeUp() opens the connection
    // asked last, as setConnection does.
    void standBy();
    void takeUp();
    bool standingBy() const { return standingBy_; }

    // The run ends: the serial port closes and nothing goes out any more,
    // on no connection (a parallel port is never taken up in its place).
    // A pulse or an exchange asked from then on raises "Can't write to
    // port" with why; the link test rests.
    void close();
    bool closed() const { return closed_; }
    // Why a pulse or an exchange asked after close was refused.
    static QString closedWhy() { return QStringLiteral("the run has ended"); }

    static constexpr int kNetworkConnection = kNetworkConnectionIndex;

    // 0 LPT378, 1 LPT278, k COM(k-1), kNetworkConnection the relays on the
    // network (the map is read as it is set). The same serial port again is
    // set up again without reopening; another is opened and set up before
    // the old one closes. A port that fails ("Can't open port" with the
    // device and why, "Can't setup com config", "Can't setup timeouts") is
    // not raised: it goes out as connectionFailed and the connection in
    // force stays, unless it is kept (setKeepConnection).
    void setConnection(int index);
    // The operator's choice (Setup > Port): as setConnection, but a port that
    // does not open is not remembered either; the connection asked before
    // stays what the settings keep.
    void chooseConnection(int index);
    int connectionIndex() const;
    // The index last asked of setConnection, whatever came of it; before
    // any, the connection in force. What the settings keep.
    int askedConnection() const { return askedConnection_.value_or(connectionIndex()); }

    // Fires one output (low 8 bits) on the connection in force and returns
    // once it is confirmed; raises why not, and "Can't write to port" beside
    // the service or once closed. Output 0 fires nothing.
    void pulseOutput(int output);

    // The link test, every 3000 ms, as the connection in force does it.
    void testLink();

    // The connection in force; null while standing by or closed.
    OutputConnection* connection() const { return connection_.get(); }
    // How long a use started now holds the device thread.
    qint64 holdNs(bool switchesOutput) const;
    // Outputs 1..count can be chosen on the connection in force.
    int outputCount() const;
    // True while a serial port is open.
    bool serialOpen() const { return connection_ && connection_->holdsSerialPort(); }

    // Each relay's target and last answer, for the status; any thread.
    std::shared_ptr<const RelayStatusBoard> relayBoard() const { return relayBoard_; }
    // What the relays' workers hold the link tests back for.
    void setExpectations(std::shared_ptr<PulseExpectations> expected) {
        expected_ = std::move(expected);
    }

    // The output the device has selected as far as the program knows: 0 for
    // none yet.
    int selectedOutput() const { return selectedOutput_; }
    // The operator chose output n (1..16) on the radio bank: it becomes the
    // selected one, and fires.
    void chooseOutput(int n);
    // Takes n (1..16) as the selected output without firing it.
    void setSelectedOutput(int n) { select(n); }

  signals:
    // Status bar panel 0 and panel 1.
    void connectionTextChanged(const QString& text);
    void linkTextChanged(const QString& text);
    // Outputs 1..count can be chosen on the connection now in force.
    void outputCountChanged(int count);
    // The device's selected output changed by its own report or by a
    // request it acknowledged: shown, not fired again.
    void selectedOutputChanged(int output);
    // A connection that could not be set up, for a plain message box:
    // the text, and which device and why.
    void connectionFailed(const QString& text, const QString& detail);
    // The link was found down, and why: a port that could not be (re)opened,
    // an exchange that failed, a parallel port in force that writes do not
    // reach, relays that did not answer. Said at each failure; the link
    // panel keeps its text.
    void linkLost(const QString& why);
    // A kept serial port that this program's window holds: no link failure,
    // since the window lets go of it once it sees the run. Said once while
    // it lasts, instead of linkLost.
    void portHeldByWindow(const QString& text);

  private:
    // What the connections tell, said as the signals.
    void showConnection(const QString& text) override { emit connectionTextChanged(text); }
    void showLink(const QString& text) override { emit linkTextChanged(text); }
    void tellLinkLost(const QString& why) override { emit linkLost(why); }
    void deviceSelected(int output) override { select(output); }
    void tellHeldByWindow(const QString& text) override { emit portHeldByWindow(text); }
    void tellConnectionFailed(const QString& text, const QString& detail) override {
        emit connectionFailed(text, detail);
    }
    ConnectionReport& report() { return *this; }
    // Makes n the selected output; true when it was not already.
    bool select(int n);
    // Raises "Can't write to port" once closed or beside the service.
    void refuseWhileAway() const;
    void useParallel(int index);
    void useSerial(int number);
    void useNetwork();
    // The new connection takes over from the one in force, which closes.
    void install(std::unique_ptr<OutputConnection> connection);

    PortLibrary portLibrary_;
    ComPortOpener openComPort_;
    std::unique_ptr<OutputConnection> connection_;
    int selectedOutput_ = 0;
    std::optional<int> askedConnection_;
    bool keepConnection_ = false;
    bool standingBy_ = false;
    bool closed_ = false;
    std::shared_ptr<PulseExpectations> expected_;
    const std::shared_ptr<RelayStatusBoard> relayBoard_ = std::make_shared<RelayStatusBoard>();
};

} // namespace cantrel
