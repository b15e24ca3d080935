#pragma once

#include "service/LinkFold.h"
#include "service/ServiceBus.h"

#include <QDBusConnection>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace cantrel {

class AlertCommand;
class DesktopNotifier;
class HeadlessRun;

// `cantrel --run` as a service: on the session bus it gives its state and
// every as-run event as it happens, and takes an output fired by hand and a
// row executed; the events that matter (a row failed or missed, the link
// down and back, the run ended by itself) become desktop notifications and
// start the alert command. The bus lets only the user who runs it reach it.
class RunService final : public QObject {
    Q_OBJECT
  public:
    // settingsFile: the file the run read; since: when it started.
    RunService(HeadlessRun& run, const QString& settingsFile, const QDateTime& since,
               QObject* parent = nullptr);
    ~RunService() override;

    // Puts the service on the bus, and posts notifications there. Says once
    // when it cannot be watched: no bus, or its name taken by another run
    // (which does not stop this one).
    void publish(const QDBusConnection& bus);

    // Before the program ends: after a run that ended by itself, its
    // notifications and alert commands are waited for, up to kSettleMs; a
    // slow alert command is left running.
    void finish(bool endedByItself);
    static constexpr int kSettleMs = 5000;

    // The last events the state keeps.
    static constexpr int kRecentEvents = 10;
    const QDateTime& since() const { return since_; }
    const QString& settingsFile() const { return settingsFile_; }
    const std::deque<ServiceEvent>& recentEvents() const { return recent_; }
    // The mark of each of today's rows; the next row's cells (time to media
    // file) and the ms to its pulse.
    QStringList marks() const;
    std::pair<QStringList, qint64> nextRow() const;
    // The schedule files that do not read now ("day not loaded: ..."), as
    // long as they do not.
    QStringList problems() const;
    // The file the run has loaded, which a window beside it matches its own
    // against; on a day of nothing, why, as the as-run log says it.
    QString dayFile() const;
    // All of the above, as the bus gives it.
    ServiceState state() const;
    // The output the device has selected, by its last word: 0 while none is
    // known.
    int selectedOutput() const { return selectedOutput_; }

    // The two calls, from where how says (kOverTheBus...), as the log's
    // detail. Each raises, with its text, what keeps it from going out: an
    // output or a row that is not there. An output goes out once the line
    // is free; done then gets why it failed, or an empty text.
    void fireOutput(int output, const QString& how, std::function<void(const QString&)> done);
    void executeRow(int row, const QString& how);
    static inline const QString kOverTheBus = QStringLiteral("by hand over the bus");
    static inline const QString kOverTheBroker = QStringLiteral("by hand over the broker");

    HeadlessRun& run() const { return run_; }

  signals:
    void eventLogged(const ServiceEvent& event);
    // An event a person is told of (notification, alert command): a row
    // failed or missed, a file that does not read, the link down or back
    // as folded, the run ended by itself.
    void alerted(const ServiceEvent& event);
    // The connection, the link, the selected output, today's rows or their
    // marks changed; said once for changes that come together.
    void stateChanged();

  private:
    void logged(const ServiceEvent& event);
    void alert(const ServiceEvent& event);

    HeadlessRun& run_;
    const QString settingsFile_;
    const QDateTime since_;
    std::deque<ServiceEvent> recent_;
    // The last "run left", told once the run is known to have ended by itself.
    std::optional<ServiceEvent> runLeft_;
    std::unique_ptr<DesktopNotifier> notifier_;
    std::unique_ptr<AlertCommand> alertCommand_;
    // The link's drops and returns, as the person is told of them.
    LinkFold linkFold_{[this](const ServiceEvent& event) { alert(event); }};
    QTimer changed_;
    QString connectionText_;
    QString linkText_;
    int selectedOutput_ = 0;
    // By file ("day", "calendar", "plan"): its "not loaded" line.
    std::map<QString, QString> problems_;
};

} // namespace cantrel
