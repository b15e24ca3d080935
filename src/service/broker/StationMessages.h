#pragma once

#include "service/ServiceBus.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include <utility>

namespace cantrel {

// Where a station reports on its broker, below the topic the map names
// ("schools/north-17"):
//   .../status   "online" or "offline", retained; the broker's last will
//                sets "offline" when the station dies or loses its network
//   .../state    the run's state, retained (stateMessage)
//   .../events   each as-run event as it is written, QoS 1 (eventMessage)
//   .../alerts   the events a person must hear of, QoS 1 (eventMessage)
struct StationTopics {
    QString base;
    QString status() const { return base + QStringLiteral("/status"); }
    QString state() const { return base + QStringLiteral("/state"); }
    QString events() const { return base + QStringLiteral("/events"); }
    QString alerts() const { return base + QStringLiteral("/alerts"); }
};

inline constexpr char kOnline[] = "online";
inline constexpr char kOffline[] = "offline";

// When a run started, as its state and its events name it: in UTC, which
// every reader takes alike ("2026-12-14T08:00:00.000Z").
QString runText(const QDateTime& since);

// The run's state as one JSON object:
// {"running":true,"since":"2026-12-14T08:00:00Z","settings":"...","calendar":"...",
//  "day":"...","connection":"Connection: COM1   Device ID: 0","link":"Link OK",
//  "next":{"time":"08:00:00","output":"3","comment":"News","media":"..."},
//  "next_in_ms":5000,"marks":["+",""],"problems":[]}
// "next" is null when no row is left today; running false once the run ended.
QByteArray stateMessage(const ServiceState& state, bool running);

// One as-run event, its eight log fields by name, after the run it comes
// from (when it started) and its number in that run (from 1, so that a
// reader sees a gap or a repeat):
// {"run":"2026-12-14T08:00:00.000Z","seq":7,"stamp":"2026-12-14 08:00:00.002 +00:00",
//  "event":"fired","time":"08:00:00","output":"3","comment":"News","media":"/srv/news.mp3",
//  "late":"2","detail":""}
QByteArray eventMessage(const QString& run, quint64 seq, const ServiceEvent& event);
struct EventMessage {
    QString run;
    quint64 seq = 0;
    ServiceEvent event;
};
// The event read back; none when message is not one.
std::optional<EventMessage> readEventMessage(const QByteArray& message);

// Home Assistant's MQTT discovery: a sensor for the next row, one for the
// link, a binary sensor for running, each bound to the station's status
// for its availability. Retained (topic, config) pairs under
// homeassistant/.
QList<std::pair<QString, QByteArray>> discoveryMessages(const StationTopics& topics,
                                                        const QString& stationName);

} // namespace cantrel
