#pragma once

#include "service/ServiceBus.h"

#include <QByteArray>
#include <QJsonValue>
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
//   .../command  what the station is asked to do (readCommand)
//   .../answer   the station's answer to each command (answerMessage)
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

// A command heard on the command topic: {"fire":5} fires output 5,
// {"execute":3} executes row 3 of today's day file; an "id" (any JSON
// value) comes back in the answer, so a caller can match the two. A message
// that is not a command (not JSON, neither or both of fire and execute, not
// a whole number, longer than kCommandBytes) has the fault that answers it;
// so has one that came retained, which would run again at every connect.
struct StationCommand {
    enum class Kind { Fire, Execute };
    Kind kind = Kind::Fire;
    int number = 0;
    QJsonValue id{QJsonValue::Undefined};
    QString fault;
};
inline constexpr qsizetype kCommandBytes = 1024;
StationCommand readCommand(const QByteArray& message, bool retained);

// The answer to a command: {"id":7,"ok":true}, or with the failure
// {"error":"No output 17: the connection has outputs 1 to 16","id":7,"ok":false};
// without "id" when the command had none.
QByteArray answerMessage(const QJsonValue& id, const QString& failure);

// Home Assistant's MQTT discovery: a sensor for the next row, one for the
// link, a binary sensor for running, each bound to the station's status
// for its availability. Retained (topic, config) pairs under
// homeassistant/.
QList<std::pair<QString, QByteArray>> discoveryMessages(const StationTopics& topics,
                                                        const QString& stationName);

} // namespace cantrel
