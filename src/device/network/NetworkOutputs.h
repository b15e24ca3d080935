#pragma once

#include "device/network/OutputMap.h"
#include "device/network/RelayStatusBoard.h"
#include "device/network/RelayWorker.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

namespace cantrel {

// The outputs that are relays on the network, as the map names them: one
// worker per connection, opened as soon as the map is taken, so that no
// pulse waits for a connection to be made.
class NetworkOutputs {
  public:
    // makeRelay: the relay for a connection (the real kinds by default).
    using RelayMaker = std::function<std::unique_ptr<NetworkRelay>(const RelayTarget&)>;
    // board shows the map's targets and their answers while this serves.
    NetworkOutputs(const OutputMap& map, std::shared_ptr<PulseExpectations> expected,
                   std::shared_ptr<RelayStatusBoard> board,
                   RelayMaker makeRelay = makeNetworkRelay);
    ~NetworkOutputs();
    NetworkOutputs(const NetworkOutputs&) = delete;
    NetworkOutputs& operator=(const NetworkOutputs&) = delete;

    const OutputMap& map() const { return map_; }

    // Switches output at the deadline; done gets the answer on a worker's
    // thread. An output the map does not name fails at once; output 0
    // switches nothing.
    void pulse(int output, const PulseDeadline& deadline, qint64 pulseNs,
               RelayWorker::Withdrawn withdrawn, std::function<void(const PulseAnswer&)> done);
    // The link test: asks every target of the map, and gives done the ones
    // that are not there ("output 9, http GET http://10.0.0.9/relay: connection
    // refused"), and how many were asked, once all have answered. Any thread.
    void checkAll(std::function<void(const QStringList& down, int asked)> done);

  private:
    OutputMap map_;
    // Shared with the workers' callbacks, which may come after this is gone
    // (a worker left to end a slow call).
    std::shared_ptr<RelayStatusBoard> board_;
    std::map<QString, std::unique_ptr<RelayWorker>> workers_; // by connection key
};

// The text for an output that no line of the map names.
QString noRelayText();

} // namespace cantrel
