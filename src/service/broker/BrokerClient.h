#pragma once

#include "device/network/OutputMap.h"

#include <QString>

#include <string>

struct mosquitto;

namespace cantrel {

// A libmosquitto client for the station line's broker: MQTT 3.1.1, its user
// and password, and for mqtts the system's authorities and the line's own,
// with the broker's certificate checked. Null, with why, when it cannot be
// made. owner is what the callbacks get.
mosquitto* newBrokerClient(const StationBroker& broker, const std::string& id, void* owner,
                           QString* why);

// A client id that no other client takes: "cantrel-<what>-<host>-<pid>-<n>".
std::string brokerClientId(const char* what);

// "Connection Refused: not authorised." -> "not authorised"; libmosquitto's
// other texts in lower case without their full stop.
QString connackText(int rc);
QString mosquittoText(int rc);

} // namespace cantrel
