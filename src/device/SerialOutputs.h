#pragma once

#include "device/ComPort.h"
#include "device/OutputConnection.h"

#include <deque>
#include <functional>
#include <memory>

namespace cantrel {

class ProgramError;

// Opens a port by its name ("COM3"); null when it cannot be opened, and then
// why names the device and the reason ("COM3 (/dev/ttyS2): no such device").
using ComPortOpener =
    std::function<std::unique_ptr<ComPort>(const QString& portName, QString* why)>;

// Outputs 1 to 16 of the switching device on a serial line: one request and
// one reply per output switched, and a status request as the link test.
class SerialOutputs final : public OutputConnection {
  public:
    // Opens COM<number> and sets its line up. Raises "Can't open port" (with
    // the device and why), "Can't setup com config", "Can't setup timeouts".
    static std::unique_ptr<ComPort> openLine(const ComPortOpener& open, int number);
    // Sets an open line up again; raises as openLine.
    static void setUp(ComPort& port);

    // port null: the connection is kept without its port (nobody is there
    // to choose another); each link test tries to open it again.
    SerialOutputs(std::unique_ptr<ComPort> port, int number, ComPortOpener open,
                  const OutputFields& fields, ConnectionReport& report);

    int index() const override { return number_ + 1; }
    int outputCount() const override { return 16; }
    void pulse(int output) override { exchange(output); }
    // A status request; a kept port that is not open is tried again first.
    void testLink() override;
    // What the device takes to answer, measured on this port's last uses.
    qint64 holdNs(bool switchesOutput) const override;
    bool holdsSerialPort() const override { return port_ != nullptr; }

    const ComPort* port() const { return port_.get(); }
    // The same port chosen again: its line is set up again, not reopened.
    void setUpAgain() { setUp(*port_); }
    // The port did not open, for failure: kept as why. True when this
    // program's window holds it, which lets it go once it sees the run:
    // said once while it lasts, and no link failure.
    bool heldByWindow(const ProgramError& failure);

    // One request and reply; gives the link text and returns the number of
    // reply bytes. Raises "Can't write to port" and "Can't read from port",
    // leaving the link text as it was.
    //
    // A reply that reports another selected output (1..16) makes it the
    // selected one, shown and never fired back. A request for an output that
    // the device acknowledged makes that output the selected one; one it
    // did not raises "No confirmation from the device" with the port and
    // what came instead, after the link text.
    int exchange(int output);

  private:
    [[noreturn]] void fail(const QString& text, const QString& detail);
    void measure(qint64 startNs);

    std::unique_ptr<ComPort> port_;
    const int number_;
    const ComPortOpener open_;
    const OutputFields& fields_;
    ConnectionReport& report_;
    // Why a kept port is not open.
    QString problem_;
    bool windowHoldsPort_ = false;
    // How long the last uses of the port took (ns), from its opening on.
    std::deque<qint64> usesNs_;
};

} // namespace cantrel
