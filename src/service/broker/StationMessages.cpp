/*
 * Writes and reads the JSON payloads a station exchanges over its broker: its state, its events,
 * the answers to commands and Home Assistant's discovery configs, each as compact JSON. Event
 * messages name their eight log fields from one shared table, which eventMessage and
 * readEventMessage both walk in the same order. readCommand turns a command payload into a kind
 * and a number, or else a fault text that answerMessage sends back under the command's id.
 */
#include "service/broker/StationMessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace cantrel {

namespace {

// The names of the event's log fields in their order; the writer reads fields by index and the
// reader rebuilds the list in this order.
const char* const kEventFields[] = {"stamp", "event", "time", "output",
                                    "comment", "media", "late", "detail"};

// Compact JSON has no line breaks, so each message is one line.
QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

QByteArray stateMessage(const ServiceState& state, bool running) {
    QJsonObject object;
    object.insert(QStringLiteral("running"), running);
    object.insert(QStringLiteral("since"), runText(state.runningSince));
    object.insert(QStringLiteral("settings"), state.settingsFile);
    object.insert(QStringLiteral("calendar"), state.monthCalendar);
    object.insert(QStringLiteral("day"), state.dayFile);
    object.insert(QStringLiteral("connection"), state.connectionText);
    object.insert(QStringLiteral("link"), state.linkText);
    // Fewer than four cells give a null "next"; cells after the fourth are not sent.
    if (state.nextRow.size() >= 4) {
        QJsonObject next;
        next.insert(QStringLiteral("time"), state.nextRow[0]);
        next.insert(QStringLiteral("output"), state.nextRow[1]);
        next.insert(QStringLiteral("comment"), state.nextRow[2]);
        next.insert(QStringLiteral("media"), state.nextRow[3]);
        object.insert(QStringLiteral("next"), next);
    } else {
        object.insert(QStringLiteral("next"), QJsonValue::Null);
    }
    object.insert(QStringLiteral("next_in_ms"), qint64(state.msToNext));
    object.insert(QStringLiteral("marks"), QJsonArray::fromStringList(state.marks));
    object.insert(QStringLiteral("problems"), QJsonArray::fromStringList(state.problems));
    return compact(object);
}

QString runText(const QDateTime& since) {
    // UTC gives the same text in any time zone, and milliseconds keep apart two runs started
    // within one second.
    return since.toUTC().toString(Qt::ISODateWithMs);
}

QByteArray eventMessage(const QString& run, quint64 seq, const ServiceEvent& event) {
    QJsonObject object;
    object.insert(QStringLiteral("run"), run);
    object.insert(QStringLiteral("seq"), qint64(seq));
    const QStringList fields = event.fields();
    // value(i) gives an empty string past the list's end, so each of the eight keys is always
    // written.
    for (int i = 0; i < 8; ++i)
        object.insert(QLatin1String(kEventFields[i]), fields.value(i));
    return compact(object);
}

std::optional<EventMessage> readEventMessage(const QByteArray& message) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(message, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // Without a numeric seq and a string run, a message cannot be placed in a run and is refused.
    if (!object.value(QStringLiteral("seq")).isDouble() ||
        !object.value(QStringLiteral("run")).isString())
        return std::nullopt;
    QStringList fields;
    for (const char* name : kEventFields) {
        const QJsonValue value = object.value(QLatin1String(name));
        // Each of the eight fields must be a string; one missing field refuses the whole message.
        if (!value.isString())
            return std::nullopt;
        fields << value.toString();
    }
    return EventMessage{object.value(QStringLiteral("run")).toString(),
                        quint64(object.value(QStringLiteral("seq")).toInteger()),
                        ServiceEvent::fromFields(fields)};
}

StationCommand readCommand(const QByteArray& message, bool retained) {
    StationCommand command;
    // The size is checked before parsing, so an oversized payload is never parsed and its answer
    // has no id.
    if (message.size() > kCommandBytes) {
        command.fault = QStringLiteral("Not a command: longer than %1 bytes").arg(kCommandBytes);
        return command;
    }
    const QJsonDocument document = QJsonDocument::fromJson(message);
    // Invalid JSON or a non-object gives an empty object: no id, and neither key, so the fault
    // below answers it.
    const QJsonObject object = document.object();
    command.id = object.value(QStringLiteral("id"));
    // The id is read before this check, so the refusal still comes back under the caller's id.
    if (retained) {
        command.fault = QStringLiteral("Not taken: a command sent retained would run again at "
                                       "every connect; send it without retain");
        return command;
    }
    const QJsonValue fire = object.value(QStringLiteral("fire"));
    const QJsonValue execute = object.value(QStringLiteral("execute"));
    const QJsonValue& number = fire.isUndefined() ? execute : fire;
    // A value that is not a number fails isDouble. The ±1e9 bound keeps the int conversion in
    // range, and the whole-number test refuses {"fire":2.5}. {"fire":5,"execute":3} fails the
    // first test, since both keys are present.
    const double value = number.toDouble(0.5);
    if (fire.isUndefined() == execute.isUndefined() || !number.isDouble() || value < -1e9 ||
        value > 1e9 || value != double(int(value))) {
        command.fault = QStringLiteral("Not a command: send {\"fire\": OUTPUT} or {\"execute\": ROW}");
        return command;
    }
    command.kind = fire.isUndefined() ? StationCommand::Kind::Execute : StationCommand::Kind::Fire;
    command.number = int(value);
    return command;
}

QByteArray answerMessage(const QJsonValue& id, const QString& failure) {
    QJsonObject object;
    // Only an absent id is left out; an id sent as null comes back as null.
    if (!id.isUndefined())
        object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("ok"), failure.isEmpty());
    if (!failure.isEmpty())
        object.insert(QStringLiteral("error"), failure);
    return compact(object);
}

QList<std::pair<QString, QByteArray>> discoveryMessages(const StationTopics& topics,
                                                        const QString& stationName) {
    // Home Assistant's ids take letters, digits, '_' and '-'.
    QString id = QStringLiteral("cantrel_") + stationName;
    // Each character outside the allowed set becomes '_': station "north 17" gives
    // "cantrel_north_17".
    for (QChar& c : id)
        if (!c.isLetterOrNumber() && c != u'_' && c != u'-')
            c = u'_';
    QJsonObject device;
    device.insert(QStringLiteral("identifiers"), QJsonArray{id});
    device.insert(QStringLiteral("name"), QStringLiteral("Cantrel ") + stationName);
    device.insert(QStringLiteral("manufacturer"), QStringLiteral("Cantrel"));
    // Every config shares the device, the state topic and the availability on the status topic;
    // only the name, the id and the template differ.
    const auto config = [&](const QString& what, const QString& name, const QString& template_) {
        QJsonObject object;
        object.insert(QStringLiteral("name"), name);
        object.insert(QStringLiteral("unique_id"), id + u'_' + what);
        object.insert(QStringLiteral("state_topic"), topics.state());
        object.insert(QStringLiteral("value_template"), template_);
        object.insert(QStringLiteral("availability_topic"), topics.status());
        object.insert(QStringLiteral("payload_available"), QLatin1String(kOnline));
        object.insert(QStringLiteral("payload_not_available"), QLatin1String(kOffline));
        object.insert(QStringLiteral("device"), device);
        return object;
    };
    // A null "next" in the state gives "none today" instead of the row.
    QJsonObject next = config(QStringLiteral("next"), QStringLiteral("Next row"),
                              QStringLiteral("{{ value_json.next.time ~ ' P' ~ "
                                             "value_json.next.output ~ ' ' ~ "
                                             "value_json.next.comment if value_json.next "
                                             "else 'none today' }}"));
    QJsonObject link =
        config(QStringLiteral("link"), QStringLiteral("Link"), QStringLiteral("{{ value_json.link }}"));
    QJsonObject running = config(QStringLiteral("running"), QStringLiteral("Running"),
                                 QStringLiteral("{{ 'ON' if value_json.running else 'OFF' }}"));
    running.insert(QStringLiteral("device_class"), QStringLiteral("running"));
    const QString prefix = QStringLiteral("homeassistant/");
    // Topics take the form homeassistant/COMPONENT/ID/OBJECT/config, one for each of the three
    // entities.
    return {{prefix + QStringLiteral("sensor/") + id + QStringLiteral("/next/config"), compact(next)},
            {prefix + QStringLiteral("sensor/") + id + QStringLiteral("/link/config"), compact(link)},
            {prefix + QStringLiteral("binary_sensor/") + id + QStringLiteral("/running/config"),
             compact(running)}};
}

} // namespace cantrel
