/*
 * Returns the relay for the target's kind, or null for a kind outside Modbus, MQTT and HTTP.
 */
#include "device/network/NetworkRelay.h"

namespace cantrel {

std::unique_ptr<NetworkRelay> makeNetworkRelay(const RelayTarget& target) {
    switch (target.kind) {
    case RelayKind::Modbus:
        return makeModbusRelay(target);
    case RelayKind::Mqtt:
        return makeMqttRelay(target);
    case RelayKind::Http:
        return makeHttpRelay(target);
    }
    return nullptr;
}

} // namespace cantrel
