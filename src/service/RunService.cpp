/*
 * Puts a running schedule on the session bus and turns its as-run events into alerts. RunService
 * listens to the HeadlessRun's log and device signals. Each logged event goes into a short recent
 * list, the problems map and the eventLogged signal. Events that matter go to alert: link drops
 * are first folded by LinkFold, and a "run left" is held until the run ends by itself. Device and
 * row changes restart a zero-interval single-shot timer, so changes that come together give one
 * stateChanged. ServiceObject, created in publish, reads RunService for each property, passes on
 * the two calls, and turns stateChanged into StateChanged and PropertiesChanged.
 */
#include "service/RunService.h"

#include "device/DeviceThread.h"
#include "platform/ProgramError.h"
#include "run/DueScan.h"
#include "run/HeadlessRun.h"
#include "run/RunDocuments.h"
#include "run/RunEngine.h"
#include "schedule/Cells.h"
#include "schedule/StringGridModel.h"
#include "service/AlertCommand.h"
#include "service/DesktopNotifier.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMetaProperty>

namespace cantrel {

namespace {

// What the bus sees of the service: its properties, its two calls and its
// signals, each named as D-Bus names them.
class ServiceObject final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.cantrel.Cantrel.Service")
    Q_PROPERTY(QString RunningSince READ runningSince)
    Q_PROPERTY(uint ProcessId READ processId)
    Q_PROPERTY(QString SettingsFile READ settingsFile)
    Q_PROPERTY(QString MonthCalendar READ monthCalendar)
    Q_PROPERTY(QString DayFile READ dayFile)
    Q_PROPERTY(QString ConnectionText READ connectionText)
    Q_PROPERTY(QString LinkText READ linkText)
    Q_PROPERTY(int SelectedOutput READ selectedOutput)
    Q_PROPERTY(int OutputCount READ outputCount)
    Q_PROPERTY(int RunAdvance READ runAdvance)
    Q_PROPERTY(QStringList NextRow READ nextRow)
    Q_PROPERTY(qlonglong NextRowIn READ nextRowIn)
    Q_PROPERTY(QStringList Marks READ marks)
    Q_PROPERTY(QStringList Problems READ problems)
    Q_PROPERTY(QStringList Relays READ relays)
    Q_PROPERTY(QList<QStringList> RecentEvents READ recentEvents)
  public:
    // Parented to the service, so the service owns it. told_ starts as the properties at creation,
    // so the first PropertiesChanged carries only what differs from then.
    ServiceObject(RunService& service, const QDBusConnection& bus)
        : QObject(&service), service_(service), bus_(bus) {
        // Each logged event goes out as the Event signal with its eight fields, in the order
        // fields() gives them.
        connect(&service, &RunService::eventLogged, this, [this](const ServiceEvent& event) {
            const QStringList f = event.fields();
            emit Event(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
        });
        // StateChanged goes first, then PropertiesChanged for just the values that moved. A state
        // change that leaves every property as it was sends only StateChanged.
        connect(&service, &RunService::stateChanged, this, [this] {
            emit StateChanged();
            tellChangedProperties();
        });
        told_ = properties();
    }

    // Qt::ISODate keeps the offset since_ was given, which ServiceState::fromProperties reads back
    // with the same format.
    QString runningSince() const { return service_.since().toString(Qt::ISODate); }
    uint processId() const { return uint(QCoreApplication::applicationPid()); }
    QString settingsFile() const { return service_.settingsFile(); }
    QString monthCalendar() const { return service_.run().documents().monthCalendarName(); }
    QString dayFile() const { return service_.dayFile(); }
    QString connectionText() const { return service_.run().connectionText(); }
    QString linkText() const { return service_.run().linkText(); }
    int selectedOutput() const { return service_.selectedOutput(); }
    int outputCount() const { return service_.run().outputCount(); }
    int runAdvance() const { return service_.run().engine().runAdvance(); }
    // An empty list and -1 when no row is left today, as RunService::nextRow gives them.
    QStringList nextRow() const { return service_.nextRow().first; }
    qlonglong nextRowIn() const { return service_.nextRow().second; }
    QStringList marks() const { return service_.marks(); }
    QStringList problems() const { return service_.problems(); }
    QStringList relays() const { return service_.run().device().relayStatus(); }
    // Each event as its eight fields, oldest first. registerServiceTypes makes this list of string
    // lists known to the bus.
    QList<QStringList> recentEvents() const {
        QList<QStringList> events;
        for (const ServiceEvent& event : service_.recentEvents())
            events << event.fields();
        return events;
    }

  public slots:
    // Answered once the output has gone out: the line may be busy.
    void FireOutput(int output) {
        // The reply is sent later: by the done callback once the output has gone out, or by answer
        // if fireOutput throws first. The message and connection are taken now because message()
        // is only valid while this slot runs.
        setDelayedReply(true);
        const QDBusMessage call = message();
        QDBusConnection bus = connection();
        // Capturing by reference is enough because answer runs the lambda before returning. The
        // inner callback captures call and bus by value because it may run after this slot has
        // returned.
        answer(call, bus, [&] {
            service_.fireOutput(output, RunService::kOverTheBus, [call, bus](const QString& failure) mutable {
                bus.send(failure.isEmpty() ? call.createReply()
                                           : call.createErrorReply(kServiceFailed, failure));
            });
        });
    }
    // Answered at once: an error reply if executeRow throws, otherwise the plain reply QtDBus
    // sends when the slot returns.
    void ExecuteRow(int row) {
        answer([&] { service_.executeRow(row, RunService::kOverTheBus); });
    }

  signals:
    void Event(const QString& time, const QString& event, const QString& rowTime,
               const QString& output, const QString& comment, const QString& media,
               const QString& lateMs, const QString& detail);
    void StateChanged();

  private:
    // A delayed call refused before it goes out is answered at once.
    template <typename Call> void answer(const QDBusMessage& call, QDBusConnection& bus, Call&& fire) {
        // TextFailure is caught first for its own one-line text. Any other std::exception gives
        // its what() text, read as local 8-bit. Anything else is not caught here.
        try {
            fire();
        } catch (const TextFailure& failure) {
            bus.send(call.createErrorReply(kServiceFailed, failure.oneLine()));
        } catch (const std::exception& failure) {
            bus.send(call.createErrorReply(kServiceFailed, QString::fromLocal8Bit(failure.what())));
        }
    }
    // For calls that are not delayed: sendErrorReply stands in for the automatic reply to the
    // current message, so it works only while the slot runs.
    template <typename Call> void answer(Call&& call) {
        try {
            call();
        } catch (const TextFailure& failure) {
            sendErrorReply(kServiceFailed, failure.oneLine());
        } catch (const std::exception& failure) {
            sendErrorReply(kServiceFailed, QString::fromLocal8Bit(failure.what()));
        }
    }

    // Every property as it reads now, by its name on the bus.
    QVariantMap properties() const {
        QVariantMap all;
        // propertyOffset skips QObject's own properties, so only the interface's sixteen are read.
        const QMetaObject* meta = metaObject();
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
            all.insert(QString::fromLatin1(meta->property(i).name()), meta->property(i).read(this));
        return all;
    }

    // The standard PropertiesChanged signal, which the interface's
    // properties promise by default: the values that changed since the last.
    void tellChangedProperties() {
        // Compares by QVariant equality with what was last sent, and told_ is updated even when
        // nothing changed. For example, if only Marks moved, the signal carries just Marks.
        const QVariantMap now = properties();
        QVariantMap changed;
        for (auto it = now.begin(); it != now.end(); ++it)
            if (told_.value(it.key()) != it.value())
                changed.insert(it.key(), it.value());
        told_ = now;
        if (changed.isEmpty())
            return;
        QDBusMessage signal = QDBusMessage::createSignal(
            kServicePath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("PropertiesChanged"));
        // The arguments of PropertiesChanged: the interface name, the changed values, and an empty
        // list of invalidated names, because every changed value is sent in full.
        signal << QString(kServiceInterface) << changed << QStringList();
        bus_.send(signal);
    }

    RunService& service_;
    QDBusConnection bus_;
    QVariantMap told_;
};

// The exact event names that go straight to alert. "run left" and the link events are handled
// earlier in logged, so they never reach this check.
bool matters(const QString& event) {
    for (const char* name : {"failed", "missed", "day not loaded", "calendar not loaded",
                             "plan not loaded"})
        if (event == QLatin1String(name))
            return true;
    return false;
}

} // namespace

RunService::RunService(HeadlessRun& run, const QString& settingsFile, const QDateTime& since,
                       QObject* parent)
    : QObject(parent), run_(run), settingsFile_(settingsFile),
      // With its offset, so a reader elsewhere reads the same instant.
      since_(since.toOffsetFromUtc(since.offsetFromUtc())) {
    // The alert command exists only when the environment names a program. Its output lines go to
    // the run's say.
    if (const QString program = AlertCommand::fromEnvironment(); !program.isEmpty())
        alertCommand_ =
            std::make_unique<AlertCommand>(program, [&run](const QString& line) { run.say(line); });
    // Each as-run entry becomes a ServiceEvent whose time is formatted as the as-run log writes
    // it.
    connect(&run, &HeadlessRun::logged, this, [this](const QDateTime& at, const AsRunEvent& event) {
        logged({AsRunLog::formatTime(at), event});
    });
    // A held "run left" is alerted only when the run ends by itself. If the run ends otherwise, it
    // is kept but never told.
    connect(&run, &HeadlessRun::endedByItself, this, [this] {
        if (runLeft_)
            alert(*runLeft_);
    });
    // Zero interval and single shot: restarting the timer while it is pending still gives one
    // timeout, so several changes in one pass of the event loop give one stateChanged.
    changed_.setSingleShot(true);
    changed_.setInterval(0);
    connect(&changed_, &QTimer::timeout, this, &RunService::stateChanged);
    const auto change = [this] { changed_.start(); };
    // The link test says its text every 3 s; only a new one is a change.
    connect(&run.device(), &DeviceThread::connectionTextChanged, this, [this](const QString& text) {
        // std::exchange stores the new text and returns the old one, so the timer starts only when
        // the text differs.
        if (std::exchange(connectionText_, text) != text)
            changed_.start();
    });
    connect(&run.device(), &DeviceThread::linkTextChanged, this, [this](const QString& text) {
        if (std::exchange(linkText_, text) != text)
            changed_.start();
    });
    connect(&run.device(), &DeviceThread::outputCountChanged, this, change);
    // selectedOutput_ is the service's only copy of the selected output. It stays 0 until the
    // device first reports one.
    connect(&run.device(), &DeviceThread::selectedOutputChanged, this, [this](int output) {
        selectedOutput_ = output;
        changed_.start();
    });
    // Any edit, reshaping or reset of today's rows can move the marks and the next row.
    StringGridModel& rows = run.documents().dayRows();
    connect(&rows, &StringGridModel::dataChanged, this, change);
    connect(&rows, &StringGridModel::structureChanged, this, change);
    connect(&rows, &StringGridModel::modelReset, this, change);
}

RunService::~RunService() = default;

void RunService::publish(const QDBusConnection& connection) {
    QDBusConnection bus = connection;
    // With no bus, nothing is registered and notifier_ stays null, so alert only runs the alert
    // command.
    if (!bus.isConnected()) {
        run_.say(QStringLiteral("Cannot be watched: no session bus (%1); cantrel --status cannot "
                                "see this run and no desktop notification is posted")
                     .arg(bus.lastError().message()));
        return;
    }
    // The meta types must be registered before the RecentEvents property is marshalled.
    registerServiceTypes();
    notifier_ = std::make_unique<DesktopNotifier>(bus);
    // The object's parent is the service, which owns it. Every slot, signal and property is
    // exported under kServicePath.
    bus.registerObject(kServicePath, new ServiceObject(*this, bus),
                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                           QDBusConnection::ExportAllProperties);
    // DontQueueService with DontAllowReplacement means a name held by another run gives a reply
    // other than ServiceRegistered. This run then goes on without the name, but its object stays
    // on its connection.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(kServiceName, QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid())
        run_.say(QStringLiteral("Cannot be watched: %1 on the session bus: %2")
                     .arg(kServiceName, reply.error().message()));
    else if (reply.value() != QDBusConnectionInterface::ServiceRegistered)
        run_.say(QStringLiteral("Cannot be watched: another cantrel --run has %1 on the session "
                                "bus; cantrel --status sees that one")
                     .arg(kServiceName));
}

void RunService::finish(bool endedByItself) {
    // The held link state is told first, so its alert is among what the loop below waits for.
    linkFold_.flush();
    if (!endedByItself)
        return;
    // Polls every 20 ms, running events so notifications and commands can progress, until both are
    // idle or 5000 ms have passed. A command still running after 5 s is left running.
    const QDeadlineTimer deadline(kSettleMs);
    const auto busy = [this] {
        return (notifier_ && !notifier_->idle()) || (alertCommand_ && !alertCommand_->idle());
    };
    while (busy() && !deadline.hasExpired()) {
        // Each pass uses a fresh local loop. The singleShot is parented to that loop, so it cannot
        // fire into a loop that is gone.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

QString RunService::dayFile() const {
    const RunEngine& engine = run_.engine();
    // In full: whoever asks (--status, the window) has a folder of its own.
    return engine.scheduleToday() ? QFileInfo(run_.documents().dayScheduleName()).absoluteFilePath()
                                  : engine.dayText();
}

// Builds the same values the bus properties give, from the service's own copies where it keeps
// them.
ServiceState RunService::state() const {
    ServiceState state;
    state.runningSince = since_;
    state.processId = quint32(QCoreApplication::applicationPid());
    state.settingsFile = settingsFile_;
    state.monthCalendar = run_.documents().monthCalendarName();
    state.dayFile = dayFile();
    state.connectionText = run_.connectionText();
    state.linkText = run_.linkText();
    state.selectedOutput = selectedOutput_;
    state.outputCount = run_.outputCount();
    state.runAdvance = run_.engine().runAdvance();
    std::tie(state.nextRow, state.msToNext) = nextRow();
    state.marks = marks();
    state.problems = problems();
    state.relays = run_.device().relayStatus();
    state.recentEvents = QList<ServiceEvent>(recent_.begin(), recent_.end());
    return state;
}

// Ordered by file key, because problems_ is a std::map: "calendar" comes before "day", and "day"
// before "plan".
QStringList RunService::problems() const {
    QStringList lines;
    for (const auto& [file, line] : problems_)
        lines << line;
    return lines;
}

QStringList RunService::marks() const {
    const StringGridModel& rows = run_.documents().dayRows();
    QStringList marks;
    // Rows before kFirstDayRow are skipped, giving one mark per schedule row in grid order.
    for (int row = kFirstDayRow; row < rows.gridRowCount(); ++row)
        marks << rows.cell(DayCol::Mark, row);
    return marks;
}

std::pair<QStringList, qint64> RunService::nextRow() const {
    const std::optional<RunEngine::NextRow> next = run_.engine().nextRow();
    if (!next)
        return {{}, -1};
    // mid(DayCol::Time) drops the columns before the time, leaving time through media file.
    return {run_.documents().dayRows().rowCells(next->row).mid(DayCol::Time), next->msLeft};
}

void RunService::fireOutput(int output, const QString& how,
                            std::function<void(const QString&)> done) {
    // Output numbers start at 1. With 16 outputs, 0 and 17 both throw, naming the range 1 to 16.
    const int count = run_.outputCount();
    if (output < 1 || output > count)
        throw ProgramError(QStringLiteral("No output %1: the connection has outputs 1 to %2")
                               .arg(output)
                               .arg(count));
    // done is handed on for the run to call once the output has gone out or failed.
    run_.fireOutput(output, how, std::move(done));
}

void RunService::executeRow(int row, const QString& how) {
    if (!run_.engine().scheduleToday())
        throw ProgramError(QStringLiteral("No row %1: no schedule today").arg(row));
    const StringGridModel& rows = run_.documents().dayRows();
    // Row numbers start at 1 and count today's rows. With a grid of kFirstDayRow + 4 rows, rows 1
    // to 4 are accepted, and row 1 is grid row kFirstDayRow.
    const int count = rows.gridRowCount() - kFirstDayRow;
    if (row < 1 || row > count)
        throw ProgramError(QStringLiteral("No row %1: today's day file %2 has rows 1 to %3")
                               .arg(QString::number(row), run_.documents().dayScheduleName(),
                                    QString::number(count)));
    run_.engine().executeRow(kFirstDayRow + row - 1, how);
}

void RunService::logged(const ServiceEvent& event) {
    // A schedule file that does not read is a problem until it is loaded.
    const QString& what = event.event.event;
    // "X not loaded" sets the problem for file X and "X loaded" clears it. The " not loaded" check
    // comes first, because those names also end in " loaded". For example, "day not loaded" is
    // stored under "day", and "day loaded" erases it.
    const QLatin1StringView notLoaded(" not loaded"), loaded(" loaded");
    if (what.endsWith(notLoaded))
        problems_[what.chopped(notLoaded.size())] = what + QStringLiteral(": ") + event.event.detail;
    else if (what.endsWith(loaded))
        problems_.erase(what.chopped(loaded.size()));
    // recent_ keeps at most kRecentEvents, dropping the oldest first.
    recent_.push_back(event);
    if (recent_.size() > kRecentEvents)
        recent_.pop_front();
    emit eventLogged(event);
    changed_.start();
    // Exactly one route is taken: "run left" is held, link events go through the fold, and any
    // other event is alerted only if matters names it.
    if (what == QLatin1String("run left"))
        runLeft_ = event;
    else if (what == QLatin1String("link down") || what == QLatin1String("link back"))
        linkFold_.take(event);
    else if (matters(what))
        alert(event);
}

void RunService::alert(const ServiceEvent& event) {
    // Emitted for every alert, even with no bus and no command. The notifier and the command are
    // each optional.
    emit alerted(event);
    if (notifier_)
        notifier_->post(event.event);
    if (alertCommand_)
        alertCommand_->run(event);
}

} // namespace cantrel

#include "RunService.moc"
