/*
 * Keeps a table of the stations heard under one topic prefix and prints it as aligned columns.
 * take sorts each message by its last topic level into a station's online flag, its parsed state
 * or its event count, dropping repeats and counting gaps within a run. lines and allWell then only
 * read the stored state JSON and the last failure. A station enters the table with the first
 * message that names it.
 */
#include "service/broker/StationBoard.h"

#include "service/broker/StationMessages.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace cantrel {

namespace {

// Only these two events count as a failure; any other event leaves lastFailure as it was.
bool failure(const QString& event) {
    return event == QLatin1String("failed") || event == QLatin1String("missed");
}

// A missing or null "next" means no row is left; otherwise e.g. "next 08:15:00  P3  News", with
// the comment left out when it is empty.
QString nextText(const QJsonObject& state) {
    const QJsonValue next = state.value(QStringLiteral("next"));
    if (!next.isObject())
        return QStringLiteral("no row left today");
    const QJsonObject row = next.toObject();
    QString text = QStringLiteral("next %1  P%2")
                       .arg(row.value(QStringLiteral("time")).toString(),
                            row.value(QStringLiteral("output")).toString());
    if (const QString comment = row.value(QStringLiteral("comment")).toString(); !comment.isEmpty())
        text += QStringLiteral("  ") + comment;
    return text;
}

// A missing "marks" array reads as empty, so it counts zero.
int marksFailed(const QJsonObject& state) {
    const QJsonArray marks = state.value(QStringLiteral("marks")).toArray();
    return int(std::count_if(marks.begin(), marks.end(),
                             [](const QJsonValue& m) { return m.toString() == u"!"; }));
}

// An offline status wins over any state. With no state yet, the status decides: online, or
// "unknown" when no status has been heard either.
QString stateText(const StationBoard::Station& station) {
    if (station.online == false)
        return QStringLiteral("offline");
    if (!station.state)
        return station.online ? QStringLiteral("online") : QStringLiteral("unknown");
    const QJsonObject& state = *station.state;
    if (!state.value(QStringLiteral("running")).toBool())
        return QStringLiteral("not running");
    const QDateTime since =
        QDateTime::fromString(state.value(QStringLiteral("since")).toString(), Qt::ISODateWithMs);
    return QStringLiteral("running since ") +
           since.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

bool StationBoard::take(const QString& topic, const QByteArray& payload) {
    // The slash keeps prefix "schools" from taking "schools2/...".
    if (!topic.startsWith(prefix_ + u'/'))
        return false;
    const QStringList levels = topic.mid(prefix_.size() + 1).split(u'/');
    // Exactly two levels must follow the prefix: "schools/north-17/state" gives "north-17" and
    // "state"; deeper topics are refused.
    if (levels.size() != 2 || levels[0].isEmpty())
        return false;
    const QString& name = levels[0];
    const QString& kind = levels[1];
    if (kind == QLatin1String("status")) {
        Station& station = stations_[name];
        const std::optional<bool> was = station.online;
        // Any payload but "online" counts as offline. The first status always counts as a change,
        // since it moves from none to a value.
        station.online = payload == kOnline;
        return was != station.online;
    }
    if (kind == QLatin1String("state")) {
        const QJsonDocument document = QJsonDocument::fromJson(payload);
        // Unreadable state JSON keeps the station's last state.
        if (!document.isObject())
            return false;
        stations_[name].state = document.object();
        // A state counts as a change even when it is the same as before.
        return true;
    }
    // Only events are counted; any other kind, alerts among them, shows nothing.
    if (kind != QLatin1String("events"))
        return false;
    const std::optional<EventMessage> message = readEventMessage(payload);
    if (!message)
        return false;
    Station& station = stations_[name];
    // A new run numbers its events from 1 again.
    if (message->run == station.run && message->seq <= station.seq) {
        ++station.repeats;
        return false;
    }
    if (message->run == station.run && message->seq > station.seq + 1)
        station.gaps += message->seq - station.seq - 1;
    station.run = message->run;
    station.seq = message->seq;
    ++station.events;
    if (failure(message->event.event.event))
        station.lastFailure = eventLabel(message->event.event) +
                              (message->event.event.detail.isEmpty()
                                   ? QString()
                                   : QStringLiteral(": ") + message->event.event.detail);
    return true;
}

QStringList StationBoard::lines() const {
    QList<QStringList> rows{{QStringLiteral("STATION"), QStringLiteral("STATE"),
                             QStringLiteral("LINK"), QStringLiteral("NEXT"),
                             QStringLiteral("LAST FAILURE")}};
    // The map is ordered by name, so the rows come sorted by station.
    for (const auto& [name, station] : stations_) {
        const QJsonObject state = station.state.value_or(QJsonObject());
        // An unknown status still lets a running state count as up; otherwise link and next show
        // "-".
        const bool up = station.online != false && state.value(QStringLiteral("running")).toBool();
        QString failed = station.lastFailure;
        // A failure heard while watching wins over the count of rows marked "!" in the state.
        if (const int marked = marksFailed(state); failed.isEmpty() && marked > 0)
            failed = marked == 1 ? QStringLiteral("1 row marked ! today")
                                 : QStringLiteral("%1 rows marked ! today").arg(marked);
        rows.append({name, stateText(station),
                     up ? state.value(QStringLiteral("link")).toString() : QStringLiteral("-"),
                     up ? nextText(state) : QStringLiteral("-"),
                     failed.isEmpty() ? QStringLiteral("-") : failed});
    }
    // Only the first four columns are padded, each to its widest cell (header included) plus two
    // spaces; the last column runs on unpadded.
    QList<qsizetype> widths(4, 0);
    for (const QStringList& row : rows)
        for (int i = 0; i < 4; ++i)
            widths[i] = std::max(widths[i], row[i].size());
    QStringList out;
    for (const QStringList& row : rows) {
        QString line;
        for (int i = 0; i < 4; ++i)
            line += row[i].leftJustified(widths[i] + 2);
        out << line + row[4];
    }
    return out;
}

bool StationBoard::allWell() const {
    // all_of over an empty map is true, so a board that has heard no station counts as all well.
    return std::all_of(stations_.begin(), stations_.end(), [](const auto& entry) {
        const Station& s = entry.second;
        // An unknown status fails here: online must have been heard.
        return s.online == true && s.state &&
               s.state->value(QStringLiteral("running")).toBool() && s.lastFailure.isEmpty() &&
               marksFailed(*s.state) == 0;
    });
}

} // namespace cantrel
