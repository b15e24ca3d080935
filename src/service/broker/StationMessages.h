#pragma once

#include "service/ServiceBus.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace cantrel {

// Where a station reports on its broker, below the topic the map names
// ("schools/north-17"):
//   .../status   "online" or "offline", retained; the broker's last will
//                sets "offline" when the station dies or loses its network
//   .../state    the run's state, retained (stateMessage)
//   .../events   each as-run event as it is written, QoS 1 (eventMessage)
//   .../alerts   the events a person must hear of, QoS 1 (eventMessage)
//   .../command  commands, taken only when the map turns them on
//   .../answer   what came of each command
struct StationTopics {
    QString base;
    QString status() const { return base + QStringLiteral("/status"); }
    QString state() const { return base + QStringLiteral("/state"); }
    QString events() const { return base + QStringLiteral("/events"); }
    QString alerts() const { return base + QStringLiteral("/alerts"); }
    QString command() const { return base + QStringLiteral("/command"); }
    QString answer() const { return base + QStringLiteral("/answer"); }
};

inline constexpr char kOnline[] = "online";
inline constexpr char kOffline[] = "offline";

// The run's state as one JSON object:
// {"running":true,"since":"2026-12-14T08:00:00Z","settings":"...","calendar":"...",
//  "day":"...","connection":"Connection: COM1   Device ID: 0","link":"Link OK",
//  "next":{"time":"08:00:00","output":"3","comment":"News","media":"..."},
//  "next_in_ms":5000,"marks":["+",""],"problems":[]}
// "next" is null when no row is left today; running false once the run ended.
QByteArray stateMessage(const ServiceState& state, bool running);

// One as-run event, its eight log fields by name, after its number in this
// run (from 1, so that a reader sees a gap or a repeat):
// {"seq":7,"stamp":"2026-12-14 08:00:00.002 +00:00","event":"fired","time":"08:00:00",
//  "output":"3","comment":"News","media":"/srv/news.mp3","late":"2","detail":""}
QByteArray eventMessage(quint64 seq, const ServiceEvent& event);
// The event read back; false when message is not one.
bool readEventMessage(const QByteArray& message, quint64* seq, ServiceEvent* event);

// Home Assistant's MQTT discovery: a sensor for the next row, one for the
// link, a binary sensor for running, each bound to the station's status
// for its availability. Retained (topic, config) pairs under
// homeassistant/.
QList<std::pair<QString, QByteArray>> discoveryMessages(const StationTopics& topics,
                                                        const QString& stationName);

} // namespace cantrel
