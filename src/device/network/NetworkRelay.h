#pragma once

#include "device/network/OutputMap.h"

#include <memory>

namespace cantrel {

// One connection to relays on the network (a Modbus server, a broker, an HTTP
// host), used by one thread at a time, which it may block for at most the
// target's time limit per call. Each call answers with why the relay did not
// confirm, in plain words ("connection refused", "no answer within 1000 ms",
// "HTTP 500 Internal Server Error"), or an empty text when it did.
class NetworkRelay {
  public:
    virtual ~NetworkRelay() = default;

    // Opens the connection ahead of a pulse, when it is not open.
    virtual QString open() = 0;
    // Switches target as asked and waits for the relay's word: the Modbus
    // reply to the write, the broker's acknowledgement (QoS 1), a 2xx status.
    // Opens the connection first when it is not open.
    virtual QString switchOutput(const RelayTarget& target, RelaySwitch what) = 0;
    // The link test: is target there (a read of its coil, the broker's
    // connection, the status request)?
    virtual QString check(const RelayTarget& target) = 0;
};

// The relay for target's kind and connection.
std::unique_ptr<NetworkRelay> makeNetworkRelay(const RelayTarget& target);
std::unique_ptr<NetworkRelay> makeModbusRelay(const RelayTarget& target);
std::unique_ptr<NetworkRelay> makeMqttRelay(const RelayTarget& target);
std::unique_ptr<NetworkRelay> makeHttpRelay(const RelayTarget& target);

} // namespace cantrel
