// The device thread against the simulated device: a due pulse comes before
// an exchange that could hold it up and goes out on its moment, never before;
// the caller never waits for the device; what the link says comes back in
// the order it was said, the request's end last.
#include "device/DeviceTestSupport.h"
#include "device/DeviceThread.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace cantrel;
using namespace cantrel::test;

namespace {

QString bin() {
    return qEnvironmentVariable("CANTREL_TEST_BIN");
}

// A device thread on COM1, the simulated device behind it.
struct Line {
    QTemporaryDir dir;
    DevSim sim{bin() + "/cantrel-devsim", dir.path()};
    std::unique_ptr<DeviceThread> device;
    QStringList events;

    bool start(const QStringList& simOptions = {}) {
        if (!sim.start(QStringList{"--micro"} + simOptions))
            return false;
        qputenv("CANTREL_COM1", sim.linkPath().toLocal8Bit());
        device = std::make_unique<DeviceThread>(QStringList{});
        device->setConnection(2);
        qunsetenv("CANTREL_COM1");
        QObject::connect(device.get(), &DeviceThread::linkTextChanged,
                         [this](const QString& text) { events << "link " + text; });
        QObject::connect(device.get(), &DeviceThread::selectedOutputChanged,
                         [this](int n) { events << QStringLiteral("show %1").arg(n); });
        QObject::connect(device.get(), &DeviceThread::linkLost,
                         [this](const QString& why) { events << "lost " + why; });
        return device->serialOpen();
    }
    DeviceThread::Done recordDone() {
        return [this](const std::optional<DeviceFailure>& failure) {
            events << "done " + (failure ? failure->text : QStringLiteral("ok"));
        };
    }
};

// Gives a pulse from a thread of its own, as a row's worker does.
PulseJob::Outcome pulseFromAnotherThread(DeviceThread& device, const PulseDeadline& due,
                                         int output, quint64 ticket = 0) {
    PulseJob::Outcome outcome;
    QThread* worker = QThread::create([&] { outcome = device.pulse(due, output, {}, ticket); });
    worker->start();
    while (!worker->wait(QDeadlineTimer(5)))
        QCoreApplication::processEvents();
    delete worker;
    return outcome;
}

} // namespace

class TestDeviceThread : public QObject {
    Q_OBJECT
  private slots:
    void aDuePulseComesFirst_data();
    void aDuePulseComesFirst();
    void aClickThatFitsGoesOutFirst_data();
    void aClickThatFitsGoesOutFirst();
    void aParallelClickHoldsTheLineForItsPulse_data();
    void aParallelClickHoldsTheLineForItsPulse();
    void aParallelLinkTestHoldsNoPulse();
    void aTicketHoldsTheLineUntilSettled();
    void aNewPortIsNotJudgedByTheOldOne_data();
    void aNewPortIsNotJudgedByTheOldOne();
    void theCallerNeverWaitsForTheDevice();
    void resultsComeBackInOrder_data();
    void resultsComeBackInOrder();
    void linkTestsOfItsOwnTellOnlyChanges();
    void aClosedPortSendsNothing_data();
    void aClosedPortSendsNothing();
};

// A link test asked for just before a pulse is due, against a device that
// answers late (the read waits its full 100 ms): it waits, the pulse goes
// out at its moment and not before it, and the link test right after it.
// An expectation the engine gave (the rows of the next second) holds the
// line as a worker's ticket does.
void TestDeviceThread::aDuePulseComesFirst_data() {
    QTest::addColumn<bool>("byTicket");
    QTest::newRow("a worker's ticket") << true;
    QTest::newRow("rows about to fall due") << false;
}

void TestDeviceThread::aDuePulseComesFirst() {
    QFETCH(bool, byTicket);
    Line line;
    // Late past both reads, so neither answer lands in the other's.
    QVERIFY(line.start({"--late-ms", "400"}));
    line.sim.setMode("late");
    const qint64 dueNs = PulseDeadline::realNowNs() + 120'000'000;
    if (byTicket)
        line.device->expectPulse(1, dueNs);
    else
        line.device->expectPulsesAt(dueNs);
    line.device->testLink(line.recordDone());

    const PulseJob::Outcome outcome =
        pulseFromAnotherThread(*line.device, PulseDeadline::atRealNs(dueNs), 3);
    if (byTicket)
        line.device->pulseSettled(1);
    QVERIFY(outcome.given);
    // Its answer comes after the read: the output is not confirmed.
    QVERIFY(outcome.failure);
    QCOMPARE(outcome.failure->text, QStringLiteral("No confirmation from the device"));
    QCOMPARE(outcome.failure->detail, QStringLiteral("COM1: no reply"));
    QTRY_VERIFY_WITH_TIMEOUT(line.device->idle(), 10000);

    const auto requests = line.sim.stampedRequests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].second, QStringLiteral("FD 00 03 7B"));
    QCOMPARE(requests[1].second, QStringLiteral("FD 00 00 06"));
    QVERIFY2(requests[0].first >= dueNs, qPrintable(QString::number(requests[0].first - dueNs)));
    QCOMPARE(line.events.constLast(), QStringLiteral("done ok"));
}

// A click 100 ms before a row's pulse, after a link test has shown what an
// exchange with this device takes: one that answers at once has room for
// the click before the pulse, and the bank ends on the row's output; one
// that answers after the whole read has not, and the click waits for the
// pulse. Either way the pulse goes out on its moment and the bank shows
// what the device ends on.
void TestDeviceThread::aClickThatFitsGoesOutFirst_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("lateMs");  // how late the device's answers come in mode late
    QTest::addColumn<int>("leadMs");  // the click, this long before the pulse
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<int>("shown");
    QTest::newRow("device answering at once")
        << "normal" << 400 << 100 << QStringList{"FD 00 09 7D", "FD 00 03 7B"} << 3;
    QTest::newRow("device answering late")
        << "late" << 400 << 100 << QStringList{"FD 00 03 7B", "FD 00 09 7D"} << 9;
    // An exchange of 100 ms is held for with a quarter to spare: a click 90 ms
    // before the pulse would have made it late.
    QTest::newRow("answers 100 ms late, clicked 90 ms before")
        << "late" << 100 << 90 << QStringList{"FD 00 03 7B", "FD 00 09 7D"} << 9;
}

void TestDeviceThread::aClickThatFitsGoesOutFirst() {
    QFETCH(QString, mode);
    QFETCH(int, lateMs);
    QFETCH(int, leadMs);
    QFETCH(QStringList, requests);
    QFETCH(int, shown);
    Line line;
    QVERIFY(line.start({"--late-ms", QString::number(lateMs)}));
    line.sim.setMode(mode);
    line.device->testLink();
    QTRY_VERIFY_WITH_TIMEOUT(line.device->idle(), 10000);
    QTest::qWait(500); // a late answer to the test lands before the next request
    const qsizetype before = line.sim.stampedRequests().size();

    const qint64 dueNs = PulseDeadline::realNowNs() + qint64(leadMs) * 1'000'000;
    line.device->expectPulse(1, dueNs);
    line.device->chooseOutput(9, line.recordDone());
    const PulseJob::Outcome outcome =
        pulseFromAnotherThread(*line.device, PulseDeadline::atRealNs(dueNs), 3);
    line.device->pulseSettled(1);
    QVERIFY(outcome.given);
    QTRY_VERIFY_WITH_TIMEOUT(line.device->idle(), 10000);

    const auto stamped = line.sim.stampedRequests().mid(before);
    QStringList sent;
    qint64 pulseNs = 0;
    for (const auto& [ns, request] : stamped) {
        sent << request;
        if (request.startsWith("FD 00 03"))
            pulseNs = ns;
    }
    QCOMPARE(sent, requests);
    QVERIFY2(pulseNs >= dueNs && pulseNs < dueNs + 20'000'000,
             qPrintable(QString::number(pulseNs - dueNs)));
    // What the pulse said comes after the click's end.
    QTRY_COMPARE(line.device->selectedOutput(), shown);
    QCOMPARE(line.events.filter("show ").constLast(), QStringLiteral("show %1").arg(shown));
}

// A row's ticket that is overdue (its file still opening) holds a click back
// until it is settled. Settled from another thread, as a worker does, the
// click goes at once; the pulse of a ticket settles it as it is given, so a
// click held by it goes right after the pulse, before the row's worker
// has been told.
void TestDeviceThread::aTicketHoldsTheLineUntilSettled() {
    Line line;
    QVERIFY(line.start());
    line.device->testLink();
    QTRY_VERIFY_WITH_TIMEOUT(line.device->idle(), 10000);
    const auto sentSince = [&line](qsizetype before) {
        QStringList sent;
        for (const auto& [ns, request] : line.sim.stampedRequests().mid(before))
            sent << request.left(8);
        return sent;
    };

    qsizetype before = line.sim.stampedRequests().size();
    line.device->expectPulse(1, PulseDeadline::realNowNs());
    line.device->chooseOutput(5, line.recordDone());
    QTest::qWait(300);
    QCOMPARE(sentSince(before), QStringList());
    QThread* settler = QThread::create([&line] { line.device->pulseSettled(1); });
    settler->start();
    settler->wait();
    delete settler;
    QTRY_VERIFY_WITH_TIMEOUT(line.device->idle(), 2000);
    QCOMPARE(sentSince(before), QStringList{"FD 00 05"});

    before = line.sim.stampedRequests().size();
    line.device->expectPulse(2, PulseDeadline::realNowNs());
    line.device->chooseOutput(9, line.recordDone());
    const qint64 dueNs = PulseDeadline::realNowNs() + 200'000'000;
    const PulseJob::Outcome outcome =
        pulseFromAnotherThread(*line.device, PulseDeadline::atRealNs(dueNs), 3, 2);
    QVERIFY(outcome.given);
    QTRY_VERIFY_WITH_TIMEOUT(line.device->idle(), 2000);
    const auto stamped = line.sim.stampedRequests().mid(before);
    QCOMPARE(sentSince(before), (QStringList{"FD 00 03", "FD 00 09"}));
    QVERIFY2(stamped[1].first - stamped[0].first < 50'000'000,
             qPrintable(QString::number(stamped[1].first - stamped[0].first)));
}

// On the parallel port a click is a pulse of its own (100 ms): clicked 250
// ms before a row's pulse it fits and goes first; clicked 60 ms before, it
// waits until the row's pulse has been given. (The port is set idle, FF,
// as the library loads.)
void TestDeviceThread::aParallelClickHoldsTheLineForItsPulse_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("leadMs");
    QTest::addColumn<QStringList>("writes");
    // The library sets 0378 idle as it loads; then the port's own writes.
    const auto on = [](const QString& port, QStringList writes) {
        for (QString& write : writes)
            write.prepend(port + ' ');
        return QStringList{"0378 FF"} + writes;
    };
    const QStringList clickFirst{"FD", "FF", "FB", "FF"};
    const QStringList pulseFirst{"FB", "FF", "FD", "FF"};
    QTest::newRow("250 ms before") << "0378" << 250 << on("0378", clickFirst);
    QTest::newRow("60 ms before") << "0378" << 60 << on("0378", pulseFirst);
    // Held for its pulse and no more: not the bound kept for a serial port.
    QTest::newRow("130 ms before") << "0378" << 130 << on("0378", clickFirst);
    QTest::newRow("LPT278, 130 ms before") << "0278" << 130 << on("0278", clickFirst);
}

void TestDeviceThread::aParallelClickHoldsTheLineForItsPulse() {
    QFETCH(QString, port);
    QFETCH(int, leadMs);
    QFETCH(QStringList, writes);
    QTemporaryDir dir;
    const QString trace = dir.filePath("ports.trace");
    const QByteArray portVariable = "CANTREL_PARPORT_" + port.mid(1).toLatin1();
    qputenv(portVariable, "/nonexistent/parport");
    qputenv("CANTREL_PORT_TRACE", trace.toLocal8Bit());
    DeviceThread device(QStringList{bin() + "/inpout32"});
    device.loadPortLibrary();
    device.setConnection(port == "0378" ? 0 : 1);

    const qint64 dueNs = PulseDeadline::realNowNs() + qint64(leadMs) * 1'000'000;
    device.expectPulse(1, dueNs);
    device.chooseOutput(2);
    const PulseJob::Outcome outcome =
        pulseFromAnotherThread(device, PulseDeadline::atRealNs(dueNs), 3);
    device.pulseSettled(1);
    QVERIFY(outcome.given);
    QCOMPARE(outcome.failure.has_value(), false);
    QTRY_VERIFY_WITH_TIMEOUT(device.idle(), 10000);
    qunsetenv("CANTREL_PORT_TRACE");
    qunsetenv(portVariable);

    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList written;
    // "yyyy-MM-dd HH:mm:ss.zzz 0378 FB" per write.
    for (const QString& line : QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts))
        written << line.section(' ', 2);
    QCOMPARE(written, writes);
}

// A parallel link test only looks at the port, which takes no time on the
// line: asked 60 ms before a pulse, it is done before the pulse begins (a
// click there would have to wait: it is a pulse of 100 ms).
void TestDeviceThread::aParallelLinkTestHoldsNoPulse() {
    qputenv("CANTREL_PARPORT_378", "/nonexistent/parport");
    DeviceThread device(QStringList{bin() + "/inpout32"});
    device.loadPortLibrary();
    device.setConnection(0);
    qunsetenv("CANTREL_PARPORT_378");

    const qint64 dueNs = PulseDeadline::realNowNs() + 60'000'000;
    device.expectPulse(1, dueNs);
    qint64 testDoneSteadyNs = 0;
    device.testLink([&](const std::optional<DeviceFailure>&) {
        testDoneSteadyNs = PulseDeadline::steadyNowNs();
    });
    const PulseJob::Outcome outcome =
        pulseFromAnotherThread(device, PulseDeadline::atRealNs(dueNs), 3);
    device.pulseSettled(1);
    QVERIFY(outcome.given);
    QTRY_VERIFY_WITH_TIMEOUT(device.idle(), 10000);
    QVERIFY(testDoneSteadyNs > 0);
    QVERIFY2(testDoneSteadyNs < outcome.startedSteadyNs,
             qPrintable(QString::number((testDoneSteadyNs - outcome.startedSteadyNs) / 1000000)));
}

// COM1's device answers at once and its link tests show it; the connection
// then goes to COM2, whose device answers 100 ms late. A click 100 ms before
// a pulse waits for it: what COM1 took says nothing of COM2, and until COM2
// has shown what it takes the line is held for the bound. The same when the
// parallel port came between (COM1's port object is gone by then).
void TestDeviceThread::aNewPortIsNotJudgedByTheOldOne_data() {
    QTest::addColumn<bool>("parallelBetween");
    QTest::newRow("COM1, then COM2") << false;
    QTest::newRow("COM1, LPT378, then COM2") << true;
}

void TestDeviceThread::aNewPortIsNotJudgedByTheOldOne() {
    QFETCH(bool, parallelBetween);
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("one");
    QDir(dir.path()).mkdir("two");
    DevSim fast(bin() + "/cantrel-devsim", dir.filePath("one"));
    DevSim late(bin() + "/cantrel-devsim", dir.filePath("two"));
    QVERIFY(fast.start({"--micro"}));
    QVERIFY(late.start({"--micro", "--late-ms", "100"}));
    late.setMode("late");
    qputenv("CANTREL_COM1", fast.linkPath().toLocal8Bit());
    qputenv("CANTREL_COM2", late.linkPath().toLocal8Bit());
    qputenv("CANTREL_PARPORT_378", "/nonexistent/parport");
    DeviceThread device(QStringList{bin() + "/inpout32"});
    device.loadPortLibrary();
    device.setConnection(2);
    for (int i = 0; i < 3; ++i) {
        device.testLink();
        QTRY_VERIFY_WITH_TIMEOUT(device.idle(), 10000);
    }
    if (parallelBetween)
        device.setConnection(0);
    device.setConnection(3);
    qunsetenv("CANTREL_COM1");
    qunsetenv("CANTREL_COM2");
    qunsetenv("CANTREL_PARPORT_378");
    QVERIFY(device.serialOpen());

    const qint64 dueNs = PulseDeadline::realNowNs() + 100'000'000;
    device.expectPulse(1, dueNs);
    device.chooseOutput(9);
    const PulseJob::Outcome outcome =
        pulseFromAnotherThread(device, PulseDeadline::atRealNs(dueNs), 3);
    device.pulseSettled(1);
    QVERIFY(outcome.given);
    QTRY_VERIFY_WITH_TIMEOUT(device.idle(), 10000);

    QStringList sent;
    qint64 pulseNs = 0;
    for (const auto& [ns, request] : late.stampedRequests()) {
        sent << request;
        if (request.startsWith("FD 00 03"))
            pulseNs = ns;
    }
    QCOMPARE(sent, (QStringList{"FD 00 03 7B", "FD 00 09 7D"}));
    QVERIFY2(pulseNs >= dueNs && pulseNs < dueNs + 20'000'000,
             qPrintable(QString::number(pulseNs - dueNs)));
}

// A silent device holds its line for the whole read, never the caller: the
// call returns at once, the caller's timers go on, and the text comes later.
void TestDeviceThread::theCallerNeverWaitsForTheDevice() {
    Line line;
    QVERIFY(line.start());
    line.sim.setMode("silent");
    int ticks = 0;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] { ticks += line.device->idle() ? 0 : 1; });
    timer.start();
    line.device->testLink(line.recordDone());
    QVERIFY(!line.device->idle());
    QVERIFY(line.events.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(line.device->idle(), 10000);
    QVERIFY2(ticks > 0, "the caller's timer never ran while the device was silent");
    QCOMPARE(line.events, (QStringList{"link No link", "done ok"}));
}

// As the link said it on its own thread: a report of another output shows
// it before the exchange's text (nothing is sent back); a line that hangs up
// is lost before the failure comes back.
void TestDeviceThread::resultsComeBackInOrder_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("report of output 7")
        << "normal" << QStringList{"show 7", "link Link OK", "done ok"};
    QTest::newRow("hang-up") << "hangup"
                             << QStringList{"lost Can't read from port: COM1 (%1): the line failed "
                                            "(the device unplugged, or hung up)",
                                            "done Can't read from port"};
}

void TestDeviceThread::resultsComeBackInOrder() {
    QFETCH(QString, mode);
    QFETCH(QStringList, events);
    Line line;
    QVERIFY(line.start({"--selected", "7"}));
    line.sim.setMode(mode);
    line.device->testLink(line.recordDone());
    QTRY_VERIFY_WITH_TIMEOUT(line.device->idle(), 10000);
    for (QString& event : events)
        event.replace("%1", line.sim.linkPath());
    QCOMPARE(line.events, events);
    QCOMPARE(line.device->selectedOutput(), mode == "normal" ? 7 : 0);
}

// Link tests the device thread asks by itself, every 100 ms: the device
// gets each one, this thread hears what the first said once while the link
// stays so,
// then what changes: a device gone silent, and back; a line hung up and
// opened again (said down by the loss, so up again is said again). A
// failure goes to its callback; after stopLinkTests no test goes out.
void TestDeviceThread::linkTestsOfItsOwnTellOnlyChanges() {
    Line line;
    QVERIFY(line.start());
    line.device->testLinkEvery(100, [&line](const std::optional<DeviceFailure>& failure) {
        line.events << "failed " + (failure ? failure->text : QString());
    });
    QTest::qWait(1000);
    // The device's own selection, shown once, and the link.
    const QStringList first{"show 1", "link Link OK"};
    QCOMPARE(line.events, first);
    QVERIFY2(line.sim.stampedRequests().size() >= 7,
             qPrintable(QString::number(line.sim.stampedRequests().size())));

    line.sim.setMode("silent");
    QTRY_COMPARE_WITH_TIMEOUT(line.events.size(), 3, 3000);
    QTest::qWait(500);
    line.sim.setMode("normal");
    QTRY_COMPARE_WITH_TIMEOUT(line.events.size(), 4, 3000);
    QTest::qWait(500);
    QCOMPARE(line.events, first + QStringList({"link No link", "link Link OK"}));

    line.sim.setMode("hangup");
    QTRY_VERIFY_WITH_TIMEOUT(line.events.filter("failed ").size() > 0, 3000);
    line.sim.setMode("normal");
    QTRY_COMPARE_WITH_TIMEOUT(line.events.constLast(), QStringLiteral("link Link OK"), 5000);
    QVERIFY(line.events.contains("lost Can't read from port: COM1 (" + line.sim.linkPath() +
                                 "): the line failed (the device unplugged, or hung up)"));

    line.device->stopLinkTests();
    QTest::qWait(300);
    const qsizetype sent = line.sim.stampedRequests().size();
    QTest::qWait(500);
    QCOMPARE(line.sim.stampedRequests().size(), sent);
}

// The run ends while a pulse waits for its moment: it is refused at once,
// not given at its moment, and nothing reaches any port afterwards, above
// all not the parallel port in place of a serial one that was closed (the
// port library traces every write, so a pulse there would show).
void TestDeviceThread::aClosedPortSendsNothing_data() {
    QTest::addColumn<int>("connection");
    QTest::newRow("COM1") << 2;
    QTest::newRow("LPT378") << 0;
}

void TestDeviceThread::aClosedPortSendsNothing() {
    QFETCH(int, connection);
    Line line;
    QVERIFY(line.sim.start({"--micro"}));
    const QString trace = line.dir.filePath("ports.trace");
    qputenv("CANTREL_PORT_TRACE", trace.toLocal8Bit());
    qputenv("CANTREL_PARPORT_378", "/nonexistent/parport");
    qputenv("CANTREL_COM1", line.sim.linkPath().toLocal8Bit());
    DeviceThread device(QStringList{bin() + "/inpout32"});
    device.loadPortLibrary();
    device.setConnection(connection);
    QCOMPARE(device.connectionIndex(), connection);

    const PulseDeadline due = PulseDeadline::atRealNs(PulseDeadline::realNowNs() + 600'000'000);
    PulseJob::Outcome waiting;
    QThread* worker = QThread::create([&] { waiting = device.pulse(due, 3); });
    worker->start();
    QTest::qWait(100);
    device.closePort();
    QVERIFY(worker->wait(QDeadlineTimer(5000)));
    delete worker;
    QVERIFY2(due.remainingNs() > 200'000'000, "the refused pulse waited for its moment");
    const PulseJob::Outcome later = pulseFromAnotherThread(device, PulseDeadline::now(), 4);
    std::optional<DeviceFailure> clicked;
    device.chooseOutput(5, [&](const std::optional<DeviceFailure>& failure) { clicked = failure; });
    QTRY_VERIFY_WITH_TIMEOUT(device.idle(), 5000);
    device.testLink();
    QTRY_VERIFY_WITH_TIMEOUT(device.idle(), 5000);
    device.unloadPortLibrary();
    qunsetenv("CANTREL_PORT_TRACE");
    qunsetenv("CANTREL_PARPORT_378");
    qunsetenv("CANTREL_COM1");

    for (const std::optional<DeviceFailure>& failure : {waiting.failure, later.failure, clicked}) {
        QVERIFY(failure);
        QCOMPARE(failure->text, QStringLiteral("Can't write to port"));
        QCOMPARE(failure->detail, QStringLiteral("the run has ended"));
    }
    QCOMPARE(line.sim.requests(), QStringList());
    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The library's idle byte as it loads, and nothing after it.
    const QStringList written = QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(written.size(), 1);
    QVERIFY2(written[0].endsWith(" 0378 FF"), qPrintable(written[0]));
}

QTEST_GUILESS_MAIN(TestDeviceThread)
#include "test_device_thread.moc"
