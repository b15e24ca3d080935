#pragma once

#include "run/AsRunLog.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace cantrel {

// Desktop notifications through the notification server on the session bus
// (org.freedesktop.Notifications), when one is there: none is started for
// us, and a server that is missing or slow to answer holds up nothing.
class DesktopNotifier final : public QObject {
    Q_OBJECT
  public:
    explicit DesktopNotifier(const QDBusConnection& bus, QObject* parent = nullptr);

    // Posts what an event that matters says: a row failed or missed, the
    // link down or back, a schedule file that does not read, the run ended
    // ("run left"). Those stay until dismissed, but link back, which takes
    // the place of link down's. Rows take each other's place too, counting
    // the earlier ones, so a bad hour leaves one notification, not a pile.
    void post(const AsRunEvent& event);
    // Every notification posted has been answered (or refused).
    bool idle() const { return pending_ == 0 && missed_.isEmpty(); }

  private slots:
    // The server closed one: the next of its kind is a new one.
    void closed(uint id, uint reason);

  private:
    // One notification that the next of its kind takes the place of: its id
    // once the server has answered; a post while the answer is out waits for
    // it, and only the newest waiting one is sent.
    struct Slot {
        quint32 id = 0;
        bool awaited = false;
        std::function<void()> waiting;
    };
    // The rows failed or missed in one go, as one notification.
    void postMissed();
    // A row's notification, with the earlier rows it takes the place of.
    void postRows(const QString& summary, const QString& detail, const AsRunEvent& first,
                  int rows);
    void sendIn(Slot& slot, const QString& summary, const QString& body, bool stays);
    // Sends one; then, when given, gets the id the server gave it (0 when
    // it was refused).
    void send(const QString& summary, const QString& body, bool stays, quint32 replaces,
              std::function<void(quint32 id)> then = {});

    QDBusConnection bus_;
    int pending_ = 0;
    QList<AsRunEvent> missed_;
    Slot link_;
    Slot rows_;
    // The rows the rows' notification has told of, and the first of them.
    int rowsTold_ = 0;
    AsRunEvent firstRowTold_;
};

} // namespace cantrel
