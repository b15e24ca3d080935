#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace cantrel {

// What a watcher knows of every station under a prefix, from the messages
// it hears on prefix/NAME/status, /state, /events and /alerts: whether each
// is online and running, its link, its next row, and its last failure.
class StationBoard {
  public:
    explicit StationBoard(QString prefix) : prefix_(std::move(prefix)) {}

    // One message as it came; false when it changed nothing shown (a topic
    // of no station, an event heard again).
    bool take(const QString& topic, const QByteArray& payload);

    // A header, then a line per station by name:
    // "north-17  running since 2026-12-14 08:00  Link OK  next 08:15:00  P3  News  failed 08:00:00  P3  x: why"
    QStringList lines() const;
    // Every station heard of online and running, with no row failed or
    // missed today and none told of while watching.
    bool allWell() const;
    int stations() const { return int(stations_.size()); }

    struct Station {
        std::optional<bool> online; // from its status
        std::optional<QJsonObject> state;
        QString run;      // the run its last event came from
        quint64 seq = 0;  // the number of that event
        quint64 events = 0;
        quint64 repeats = 0; // events heard again (after the station reconnected)
        quint64 gaps = 0;    // events never heard
        QString lastFailure;
    };
    const std::map<QString, Station>& byName() const { return stations_; }

  private:
    QString prefix_;
    std::map<QString, Station> stations_;
};

} // namespace cantrel
