#pragma once

#include "device/PulseDeadline.h"

#include <QString>
#include <QtGlobal>

#include <functional>

namespace cantrel {

// The device record's fields the connections work with: kept by the link,
// read at each use, so a change takes effect on the next pulse.
struct OutputFields {
    quint32 parallelAddress = 888;
    quint32 pulseMs = 100;
    quint32 comNumber = 0;
    qint32 deviceId = 0;
};

// What a connection tells the panels as it goes; the link passes it on.
class ConnectionReport {
  public:
    virtual void showConnection(const QString& text) = 0;
    virtual void showLink(const QString& text) = 0;
    // The link was found down, and why.
    virtual void tellLinkLost(const QString& why) = 0;
    // The device says it has output n (1..16) selected: shown, never fired.
    virtual void deviceSelected(int output) = 0;
    // The port is held by this program's window, which lets it go once it
    // sees the run: said instead of linkLost.
    virtual void tellHeldByWindow(const QString& text) = 0;
    // The connection could not be set up as asked, for a plain message box.
    virtual void tellConnectionFailed(const QString& text, const QString& detail) = 0;

  protected:
    ~ConnectionReport() = default;
};

// How a pulse handed over ahead of its moment went.
struct PulseAnswer {
    bool given = false; // false: withdrawn, or the connection went first
    QString failure;    // empty when confirmed
    QString detail;
    qint64 startedSteadyNs = 0;
};

// One connection to the outputs: the parallel port, the serial box, or
// relays on the network. The device thread drives every kind the same way;
// only the connection itself knows which it is.
class OutputConnection {
  public:
    virtual ~OutputConnection() = default;

    // What the settings keep for it: 0 LPT378, 1 LPT278, k COM(k-1), -1 the
    // relays on the network.
    virtual int index() const = 0;
    // Outputs 1..count can be chosen.
    virtual int outputCount() const = 0;
    // Switches output (low 8 bits; 0 switches nothing) for the pulse time,
    // from now, and returns once it is confirmed; raises why not.
    virtual void pulse(int output) = 0;
    // Asks whether the outputs are there and tells the panels; raises what
    // the operator must be told.
    virtual void testLink() = 0;
    // How long a use started now holds the device thread: a link test, or
    // an output when switchesOutput.
    virtual qint64 holdNs(bool switchesOutput) const = 0;
    // A serial port open now (the window lets its settings follow).
    virtual bool holdsSerialPort() const { return false; }

    // A connection that gives its pulses on threads of its own takes each
    // as soon as it is handed over, gives it at its deadline and calls done
    // on another thread: the device thread is never held by it. The others
    // answer false, and the device thread gives theirs through pulse, at
    // the deadline.
    virtual bool handOver(int /*output*/, const PulseDeadline& /*deadline*/,
                          std::function<bool()> /*withdrawn*/,
                          std::function<void(const PulseAnswer&)> /*done*/) {
        return false;
    }
};

// The relays on the network, as the settings keep them. Negative, so that an
// older build refuses it (--run) or fails to open it as a serial port (the
// window), and never takes another port for it.
inline constexpr int kNetworkConnectionIndex = -1;

// The longest a use of a line may hold the device thread, with room for the
// write; and the room added to what a use was measured to take.
inline constexpr qint64 kExchangeBoundNs = 150'000'000;
inline constexpr qint64 kHoldMarginNs = 5'000'000;

} // namespace cantrel
