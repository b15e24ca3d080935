#pragma once

#include "device/OutputConnection.h"
#include "device/network/NetworkOutputs.h"
#include "platform/PostBack.h"

#include <QObject>

#include <memory>

namespace cantrel {

// Outputs 1 to 16 as relays on the network, where the output map names them.
// Each pulse is handed to its relay's own thread ahead of its moment, so no
// relay holds the device thread; the link test asks every relay in use.
class NetworkConnection final : public OutputConnection {
  public:
    // The map is read from mapPath now; its faults, or a map that names no
    // output, are said as a failed connection and a link lost. The relays'
    // connections open at once, ahead of the first pulse.
    NetworkConnection(const QString& mapPath, const OutputFields& fields,
                      ConnectionReport& report, std::shared_ptr<PulseExpectations> expected,
                      std::shared_ptr<RelayStatusBoard> board);
    ~NetworkConnection() override;

    int index() const override { return kNetworkConnectionIndex; }
    int outputCount() const override { return 16; }
    // Waits here for the relay's answer: only for a pulse that reached the
    // device thread before the relays became the connection.
    void pulse(int output) override;
    // Asks every relay now; the panels follow once all have answered.
    void testLink() override;
    qint64 holdNs(bool) const override { return 0; }
    bool handOver(int output, const PulseDeadline& deadline, std::function<bool()> withdrawn,
                  std::function<void(const PulseAnswer&)> done) override;

  private:
    void checked(const QStringList& down, int asked);

    const OutputFields& fields_;
    ConnectionReport& report_;
    NetworkOutputs outputs_;
    // One link test at a time; its answer comes back to this thread.
    bool checking_ = false;
    QObject context_;
    PostBack back_{&context_};
};

} // namespace cantrel
