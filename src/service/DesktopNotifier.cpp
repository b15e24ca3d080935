/*
 * Turns run events into desktop notifications, sent as asynchronous Notify calls on the session
 * bus. Link changes share one replaceable notification, and failed or missed rows share another;
 * each is tracked by a Slot that holds the id the server answered with. A post made while an
 * answer is still out waits, and only the newest one is kept. Missed rows that arrive together are
 * gathered and posted once control returns to the event loop, or sooner when another event comes.
 * The server's NotificationClosed clears a slot, so the next post opens a new notification.
 */
#include "service/DesktopNotifier.h"

#include "service/ServiceBus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

namespace cantrel {

namespace {

// The notification's urgency hint: critical ones stay on most servers even
// without the timeout of 0.
constexpr uchar kNormal = 1;
constexpr uchar kCritical = 2;
// Rows missed together listed in their one notification; the rest counted.
constexpr int kListedRows = 10;

} // namespace

DesktopNotifier::DesktopNotifier(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {
    // Listens for the server's NotificationClosed so that closed() learns which ids it dropped.
    bus_.connect(QStringLiteral("org.freedesktop.Notifications"),
                 QStringLiteral("/org/freedesktop/Notifications"),
                 QStringLiteral("org.freedesktop.Notifications"),
                 QStringLiteral("NotificationClosed"), this, SLOT(closed(uint, uint)));
}

void DesktopNotifier::post(const AsRunEvent& event) {
    const QString& what = event.event;
    // What came after rows missed goes after them.
    if (what != QLatin1String("missed") && !missed_.isEmpty())
        postMissed();
    // Both link events go into link_, so link back replaces a link down that is still shown, and
    // it is the only one sent as not staying.
    if (what == QLatin1String("link back")) {
        sendIn(link_, QStringLiteral("Link back"), event.detail, false);
    } else if (what == QLatin1String("link down")) {
        sendIn(link_, QStringLiteral("Link down"), event.detail, true);
    } else if (what == QLatin1String("failed")) {
        postRows(QStringLiteral("Failed: ") + rowLabel(event), event.detail, event, 1);
    } else if (what == QLatin1String("missed")) {
        // Rows passed over in one tick (a suspend, the clock set forward)
        // come one after another: they make one notification, not a pile.
        missed_.push_back(event);
        // Only a batch's first row schedules the flush; later ones join the list before the
        // zero-delay timer fires.
        if (missed_.size() == 1)
            QTimer::singleShot(0, this, &DesktopNotifier::postMissed);
    } else if (what == QLatin1String("run left")) {
        // Run ended and not-loaded notices go out with replaces 0 and no slot, so each one is a
        // notification of its own.
        send(QStringLiteral("Run ended"), event.detail, true, 0);
    } else if (what.endsWith(QLatin1String(" not loaded"))) {
        // "Day not loaded": a schedule file that does not read, said once.
        send(what.left(1).toUpper() + what.mid(1), event.detail, true, 0);
    }
}

void DesktopNotifier::closed(uint id, uint) {
    // A slot that has no id yet holds 0, so an id of 0 must not match it.
    if (id == 0)
        return;
    if (rows_.id == id) {
        rows_.id = 0;
        // The notification that counted the rows is gone, so the count starts again with the next
        // one.
        rowsTold_ = 0;
    }
    if (link_.id == id)
        link_.id = 0;
}

void DesktopNotifier::postMissed() {
    const QList<AsRunEvent> rows = std::exchange(missed_, {});
    // Empty when a later event already flushed the batch before this scheduled call ran.
    if (rows.isEmpty())
        return;
    if (rows.size() == 1) {
        postRows(QStringLiteral("Missed: ") + rowLabel(rows[0]), rows[0].detail, rows[0], 1);
        return;
    }
    // With 13 rows, the body is the first row's detail, ten row labels and "and 3 more".
    QStringList body{rows[0].detail};
    for (qsizetype i = 0; i < rows.size() && i < kListedRows; ++i)
        body << rowLabel(rows[i]);
    if (rows.size() > kListedRows)
        body << QStringLiteral("and %1 more").arg(rows.size() - kListedRows);
    postRows(QStringLiteral("Missed: %1 rows, %2 to %3")
                 .arg(QString::number(rows.size()), rows.first().rowTime, rows.last().rowTime),
             body.join(u'\n'), rows.first(), int(rows.size()));
}

void DesktopNotifier::postRows(const QString& summary, const QString& detail,
                               const AsRunEvent& first, int rows) {
    QString body = detail;
    // A failed row told first sets firstRowTold_ and makes rowsTold_ 1. A following batch of three
    // missed rows then adds "1 earlier row too, from" that row and leaves rowsTold_ at 4.
    if (rowsTold_ > 0)
        body += QStringLiteral("\n%1 earlier %2 too, from %3")
                    .arg(QString::number(rowsTold_),
                         rowsTold_ == 1 ? QStringLiteral("row") : QStringLiteral("rows"),
                         rowLabel(firstRowTold_));
    else
        firstRowTold_ = first;
    rowsTold_ += rows;
    sendIn(rows_, summary, body, true);
}

void DesktopNotifier::sendIn(Slot& slot, const QString& summary, const QString& body, bool stays) {
    if (slot.awaited) {
        // Each post made while the answer is out overwrites the last, so only the newest is sent.
        slot.waiting = [this, &slot, summary, body, stays] { sendIn(slot, summary, body, stays); };
        return;
    }
    slot.awaited = true;
    send(summary, body, stays, slot.id, [&slot](quint32 id) {
        // A refused call gives id 0, so the next post in this slot opens a new notification
        // instead of replacing one.
        slot.id = id;
        slot.awaited = false;
        if (slot.waiting)
            std::exchange(slot.waiting, {})();
    });
}

void DesktopNotifier::send(const QString& summary, const QString& body, bool stays,
                           quint32 replaces, std::function<void(quint32)> then) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Only a server that is there: a headless machine must not start one.
    call.setAutoStartService(false);
    const QVariantMap hints{
        {QStringLiteral("urgency"), QVariant::fromValue(stays ? kCritical : kNormal)},
        {QStringLiteral("desktop-entry"), QStringLiteral("org.cantrel.Cantrel")}};
    // Notify's arguments in order: application name, id to replace (0 for a new one), icon,
    // summary, body, no actions, hints, and an expiry of 0 (never) for those that stay or -1 (the
    // server's default) otherwise.
    call << QStringLiteral("Cantrel") << replaces << QStringLiteral("cantrel") << summary << body
         << QStringList() << hints << qint32(stays ? 0 : -1);
    // Counts calls sent and not yet answered; idle() relies on it.
    ++pending_;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, then = std::move(then)](QDBusPendingCallWatcher* finished) {
                // Deleted later, since the watcher is still emitting this signal.
                finished->deleteLater();
                --pending_;
                const QDBusPendingReply<quint32> reply = *finished;
                if (then)
                    then(reply.isValid() ? reply.value() : 0);
            });
}

} // namespace cantrel
