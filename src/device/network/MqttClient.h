#pragma once

#include "device/network/OutputMap.h"

#include <QString>

struct mosquitto;

namespace cantrel {

// A libmosquitto client for one broker of the map (an MQTT relay's or the
// station line's): MQTT 3.1.1, the line's user and password, and for mqtts
// the system's authorities and the line's own, with the broker's certificate
// checked. Its id is "cantrel-<what>-<host>-<pid>-<n>", taken by no other
// client: a broker drops the older of two clients with one id. Null, with
// why, when it cannot be made. owner is what the callbacks get.
mosquitto* newMqttClient(const RelayTarget& broker, const char* what, void* owner, QString* why);

// "Connection Refused: not authorised." -> "not authorised"; libmosquitto's
// and the system's other texts in lower case without their full stop.
QString connackText(int rc);
QString mosquittoText(int rc);
QString lowerText(const char* text);

// Why the broker's certificate was refused ("the broker's certificate is not
// for broker.lan", "... has expired", "... is not trusted"), read from the
// client's TLS session while it is still there: when libmosquitto's log
// says "certificate verify failed".
QString certificateText(mosquitto* mosq, const QString& host);

} // namespace cantrel
