/*
 * Converts service events and state between their C++ form and what travels on the bus. An event
 * goes out as eight strings and comes back through fromFields. The state is rebuilt from the
 * interface's property map under the same names ServiceObject exports, with defaults where a
 * property is missing. The two label functions build the short row and event texts that the status
 * text uses.
 */
#include "service/ServiceBus.h"

#include <QDBusArgument>
#include <QDBusMetaType>

namespace cantrel {

namespace {

using EventFields = QList<QStringList>;

// A missing property gives an empty string.
QString property(const QVariantMap& properties, const char* name) {
    return properties.value(QLatin1String(name)).toString();
}

// A list of lists arrives as the bus's own argument until it is taken apart.
template <typename T> T demarshalled(const QVariant& value) {
    // Over the bus a nested list arrives wrapped as a QDBusArgument and is taken apart by
    // qdbus_cast. A QVariant that already holds the type is read directly.
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<T>(value.value<QDBusArgument>());
    return value.value<T>();
}

} // namespace

// An unset lateMs gives an empty seventh field, so 0 ms late still shows as "0".
QStringList ServiceEvent::fields() const {
    return {time,
            event.event,
            event.rowTime,
            event.output,
            event.comment,
            event.media,
            event.lateMs ? QString::number(*event.lateMs) : QString(),
            event.detail};
}

// value() gives empty text for missing fields, so a short list still makes an event. A seventh
// field that is not a whole number leaves lateMs unset.
ServiceEvent ServiceEvent::fromFields(const QStringList& fields) {
    bool isNumber = false;
    const qint64 late = fields.value(6).toLongLong(&isNumber);
    return {fields.value(0),
            {fields.value(1), fields.value(2), fields.value(3), fields.value(4), fields.value(5),
             isNumber ? std::optional<qint64>(late) : std::nullopt, fields.value(7)}};
}

QString rowLabel(const AsRunEvent& event) {
    // Each field is trimmed, blank ones are left out, and the rest are joined by two spaces.
    // Output 3 becomes "P3".
    QStringList parts;
    if (!event.rowTime.trimmed().isEmpty())
        parts << event.rowTime.trimmed();
    if (!event.output.trimmed().isEmpty())
        parts << QStringLiteral("P") + event.output.trimmed();
    if (!event.comment.trimmed().isEmpty())
        parts << event.comment.trimmed();
    return parts.join(QStringLiteral("  "));
}

QString eventLabel(const AsRunEvent& event) {
    const QString row = rowLabel(event);
    return row.isEmpty() ? event.event : event.event + u' ' + row;
}

// Where a property is missing, outputCount falls back to 16 and msToNext to -1, matching
// ServiceState's defaults. The rest read as empty or 0.
ServiceState ServiceState::fromProperties(const QVariantMap& properties) {
    ServiceState state;
    state.runningSince = QDateTime::fromString(property(properties, "RunningSince"), Qt::ISODate);
    state.processId = properties.value(QStringLiteral("ProcessId")).toUInt();
    state.settingsFile = property(properties, "SettingsFile");
    state.monthCalendar = property(properties, "MonthCalendar");
    state.dayFile = property(properties, "DayFile");
    state.connectionText = property(properties, "ConnectionText");
    state.linkText = property(properties, "LinkText");
    state.selectedOutput = properties.value(QStringLiteral("SelectedOutput")).toInt();
    state.outputCount = properties.value(QStringLiteral("OutputCount"), 16).toInt();
    state.runAdvance = properties.value(QStringLiteral("RunAdvance")).toInt();
    state.nextRow = properties.value(QStringLiteral("NextRow")).toStringList();
    state.msToNext = properties.value(QStringLiteral("NextRowIn"), -1).toLongLong();
    state.marks = properties.value(QStringLiteral("Marks")).toStringList();
    state.problems = properties.value(QStringLiteral("Problems")).toStringList();
    state.relays = properties.value(QStringLiteral("Relays")).toStringList();
    for (const QStringList& fields :
         demarshalled<EventFields>(properties.value(QStringLiteral("RecentEvents"))))
        state.recentEvents << ServiceEvent::fromFields(fields);
    return state;
}

void registerServiceTypes() {
    // The list of string lists that RecentEvents carries.
    qDBusRegisterMetaType<EventFields>();
}

} // namespace cantrel
