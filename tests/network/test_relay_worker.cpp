// The relays' workers and the outputs they serve, against relays that answer
// as each test tells them: the order and the outcome of what goes out, what a
// stop leaves owed, and that a relay that hangs holds nobody else.

#include "device/network/NetworkOutputs.h"

#include <QRegularExpression>
#include <QTest>

#include <condition_variable>
#include <future>
#include <mutex>

using namespace cantrel;

namespace {

// What one fake relay was asked, and what it answers.
struct Script {
    // Guards every field below; the fake relay's calls and the test thread both take it before
    // reading or writing the script.
    std::mutex mutex;
    // Notified on each switching call and on release, so a held call wakes to recheck hold.
    std::condition_variable changed;
    QStringList asked; // "on 3", "off 3", "pulse 9", "check 3"
    // One real-clock time per switching call, in call order, so the tests can check that nothing
    // went out early; check calls add no time.
    std::vector<qint64> askedAtNs;
    // An empty answer is taken as confirmed; any other text is what the relay said went wrong.
    QString onAnswer, offAnswer, pulseAnswer, checkAnswer;
    // Holds only switchOutput; check returns at once even while hold is set.
    bool hold = false; // switching calls wait until released

    // Clears hold under the lock and wakes every waiting switchOutput, each of which then returns
    // its answer.
    void release() {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
    // Returns a copy taken under the lock, so the test can compare it while a worker is still
    // calling.
    QStringList seen() {
        std::lock_guard lock(mutex);
        return asked;
    }
};

class FakeRelay final : public NetworkRelay {
  public:
    explicit FakeRelay(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    QString open() override { return {}; }
    // Records the call and its time, wakes any waiter, then blocks for as long as hold is set, so
    // a held relay keeps its worker inside this call.
    QString switchOutput(const RelayTarget& target, RelaySwitch what) override {
        std::unique_lock lock(script_->mutex);
        const char* name = what == RelaySwitch::On ? "on" : what == RelaySwitch::Off ? "off" : "pulse";
        script_->asked << QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(target.output);
        script_->askedAtNs.push_back(PulseDeadline::realNowNs());
        script_->changed.notify_all();
        // The wait releases the mutex while blocked, so release() and the other script users can
        // still take it.
        script_->changed.wait(lock, [&] { return !script_->hold; });
        // On and pulse usually share one answer (the tests set both to the same text), while off
        // has its own.
        return what == RelaySwitch::On    ? script_->onAnswer
               : what == RelaySwitch::Off ? script_->offAnswer
                                          : script_->pulseAnswer;
    }
    QString check(const RelayTarget& target) override {
        std::lock_guard lock(script_->mutex);
        script_->asked << QStringLiteral("check %1").arg(target.output);
        return script_->checkAnswer;
    }

  private:
    std::shared_ptr<Script> script_;
};

// A Modbus target naming only output, host and coil; the board and the failure details still show
// port 502 and unit 1.
RelayTarget modbusTarget(int output, const QString& host, int coil) {
    RelayTarget t;
    t.output = output;
    t.kind = RelayKind::Modbus;
    t.host = host;
    t.coil = coil;
    return t;
}

// An HTTP target that switches by a single pulse request, which the fake records as "pulse N"
// rather than as an on and an off.
RelayTarget httpPulseTarget(int output) {
    RelayTarget t;
    t.output = output;
    t.kind = RelayKind::Http;
    t.pulse = QByteArray("http://127.0.0.1:8080/relay/0?turn=on");
    return t;
}

// A later target with the same output number replaces an earlier one.
OutputMap mapOf(std::initializer_list<RelayTarget> targets) {
    OutputMap map;
    for (const RelayTarget& t : targets)
        map.outputs[t.output] = t;
    return map;
}

// A relay per connection key, each with its own script.
struct Relays {
    std::map<QString, std::shared_ptr<Script>> scripts;
    // Makes the script for a key on first use, so a test can set answers before the outputs exist
    // and every relay made for that key shares them.
    std::shared_ptr<Script> of(const QString& key) {
        auto& s = scripts[key];
        if (!s)
            s = std::make_shared<Script>();
        return s;
    }
    // The maker captures this, so the Relays must outlive the NetworkOutputs it is given; each
    // test declares it first, so it is destroyed last.
    NetworkOutputs::RelayMaker maker() {
        return [this](const RelayTarget& t) { return std::make_unique<FakeRelay>(of(t.connectionKey())); };
    }
};

// One pulse's answer, waited for.
struct Answer {
    std::promise<PulseAnswer> promise;
    std::future<PulseAnswer> future = promise.get_future();
    // The callback captures this, so the Answer must outlive the pulse, and it sets the promise
    // once; a second call would throw.
    std::function<void(const PulseAnswer&)> done() {
        return [this](const PulseAnswer& a) { promise.set_value(a); };
    }
    PulseAnswer get() {
        // Ten seconds is the bound for any answer; a pulse that never answers ends the whole run
        // rather than hanging it.
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            qFatal("no answer");
        return future.get();
    }
};

// The pulse length, 100 ms; an on and its off must be at least this far apart.
constexpr qint64 kPulseNs = 100'000'000;

} // namespace

class TestRelayWorker : public QObject {
    Q_OBJECT

  private slots:
    void switchesAtTheMomentAndSaysWhatCameBack_data();
    void switchesAtTheMomentAndSaysWhatCameBack();
    void aWithdrawnPulseSendsNothing();
    void anOutputTheMapDoesNotNameFailsAtItsMoment();
    void aHangingRelayHoldsNoOtherConnection();
    void aStopRefusesWhatHasNotBegunAndStillSendsTheOffOwed();
    void theLinkTestSaysWhichRelayIsDownAndSkipsOnesAboutToPulse();
    void theBoardShowsEachTargetAndItsLastAnswerWithoutCredentials();
};

void TestRelayWorker::switchesAtTheMomentAndSaysWhatCameBack_data() {
    QTest::addColumn<bool>("pulseTarget");
    QTest::addColumn<QString>("onAnswer");
    QTest::addColumn<QString>("offAnswer");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("detail");
    const QString modbus = QStringLiteral("modbus 10.0.0.5:502 unit 1 coil 2");
    // Columns: HTTP pulse target or not, the on and pulse answer, the off answer, the calls
    // expected, and the failure and detail expected back; empty strings mean confirmed.
    QTest::newRow("on and off, confirmed")
        << false << "" << "" << QStringList{"on 3", "off 3"} << "" << "";
    QTest::newRow("one pulse message, confirmed")
        << true << "" << "" << QStringList{"pulse 3"} << "" << "";
    QTest::newRow("on refused: no off goes out")
        << false << "connection refused" << "" << QStringList{"on 3"}
        << "No confirmation from the relay" << "output 3, " + modbus + ": connection refused";
    QTest::newRow("pulse message refused")
        << true << "HTTP 500 Internal Server Error" << "" << QStringList{"pulse 3"}
        << "No confirmation from the relay"
        << "output 3, http GET http://127.0.0.1:8080/relay/0?turn=on: HTTP 500 Internal Server Error";
    // The on went through but the off did not, so both calls are recorded and the failure says the
    // relay was left on.
    QTest::newRow("on confirmed, off lost: the relay is left on")
        << false << "" << "no answer within 1000 ms" << QStringList{"on 3", "off 3"}
        << "Relay left on"
        << "output 3, " + modbus + ": switched on, but not off: no answer within 1000 ms";
}

void TestRelayWorker::switchesAtTheMomentAndSaysWhatCameBack() {
    QFETCH(bool, pulseTarget);
    QFETCH(QString, onAnswer);
    QFETCH(QString, offAnswer);
    QFETCH(QStringList, asked);
    QFETCH(QString, failure);
    QFETCH(QString, detail);

    RelayTarget target = pulseTarget ? httpPulseTarget(3) : modbusTarget(3, "10.0.0.5", 2);
    Relays relays;
    const auto script = relays.of(target.connectionKey());
    // The same text answers an on and a pulse, so one column covers both kinds of target.
    script->onAnswer = script->pulseAnswer = onAnswer;
    script->offAnswer = offAnswer;
    NetworkOutputs outputs(mapOf({target}), nullptr, std::make_shared<RelayStatusBoard>(),
                           relays.maker());

    // 300 ms ahead, far enough for the first recorded time to be checked against it.
    const PulseDeadline deadline = PulseDeadline::atRealNs(PulseDeadline::realNowNs() + 300'000'000);
    Answer answer;
    outputs.pulse(3, deadline, kPulseNs, {}, answer.done());
    const PulseAnswer got = answer.get();

    QVERIFY(got.given);
    QCOMPARE(got.failure, failure);
    QCOMPARE(got.detail, detail);
    QCOMPARE(script->seen(), asked);
    // Nothing leaves before its moment, and the off not before the pulse time is up.
    QVERIFY(script->askedAtNs.front() >= deadline.realNs);
    // Only the on-then-off rows have a second call, which must come at least kPulseNs (100 ms)
    // after the first.
    if (asked.size() == 2)
        QVERIFY(script->askedAtNs[1] >= script->askedAtNs[0] + kPulseNs);
}

void TestRelayWorker::aWithdrawnPulseSendsNothing() {
    const RelayTarget target = modbusTarget(4, "10.0.0.5", 3);
    Relays relays;
    NetworkOutputs outputs(mapOf({target}), nullptr, std::make_shared<RelayStatusBoard>(),
                           relays.maker());
    Answer answer;
    // The fourth argument is a withdrawal test; answering true makes the pulse come back not
    // given, with no call to the relay.
    outputs.pulse(4, PulseDeadline::atRealNs(PulseDeadline::realNowNs() + 50'000'000), kPulseNs,
                  [] { return true; }, answer.done());
    QVERIFY(!answer.get().given);
    QVERIFY(relays.of(target.connectionKey())->seen().isEmpty());
}

void TestRelayWorker::anOutputTheMapDoesNotNameFailsAtItsMoment() {
    Relays relays;
    NetworkOutputs outputs(mapOf({modbusTarget(1, "10.0.0.5", 0)}), nullptr,
                           std::make_shared<RelayStatusBoard>(), relays.maker());
    Answer unnamed;
    const PulseDeadline deadline = PulseDeadline::atRealNs(PulseDeadline::realNowNs() + 200'000'000);
    // Output 5 has no entry in the map of output 1, so it fails, but only once its moment has
    // come.
    outputs.pulse(5, deadline, kPulseNs, {}, unnamed.done());
    const PulseAnswer a = unnamed.get();
    // Checks that the failure was held back until the deadline, 200 ms after it was set.
    QVERIFY(PulseDeadline::realNowNs() >= deadline.realNs);
    QVERIFY(a.given);
    QCOMPARE(a.failure, QStringLiteral("No relay for this output"));
    QCOMPARE(a.detail, QStringLiteral("output 5 is not in outputs.conf"));
    // Output 0 switches nothing, as on the device.
    Answer none;
    // Output 0 is answered as given with no failure and without a call to any relay.
    outputs.pulse(0, PulseDeadline::now(), kPulseNs, {}, none.done());
    const PulseAnswer b = none.get();
    QVERIFY(b.given);
    QVERIFY(b.failure.isEmpty());
    QVERIFY(relays.of(modbusTarget(1, "10.0.0.5", 0).connectionKey())->seen().isEmpty());
}

void TestRelayWorker::aHangingRelayHoldsNoOtherConnection() {
    const RelayTarget slow = modbusTarget(1, "10.0.0.5", 0);
    // Different hosts give the two outputs separate scripts; only the first one's relay holds.
    const RelayTarget other = modbusTarget(2, "10.0.0.6", 0);
    Relays relays;
    const auto stuck = relays.of(slow.connectionKey());
    stuck->hold = true;
    NetworkOutputs outputs(mapOf({slow, other}), nullptr, std::make_shared<RelayStatusBoard>(),
                           relays.maker());
    const PulseDeadline deadline = PulseDeadline::atRealNs(PulseDeadline::realNowNs() + 50'000'000);
    Answer first, second;
    outputs.pulse(1, deadline, kPulseNs, {}, first.done());
    outputs.pulse(2, deadline, kPulseNs, {}, second.done());
    // Output 2 is switched on and off and answered while output 1's relay
    // has still not answered its on.
    const PulseAnswer answered = second.get();
    QVERIFY(answered.given && answered.failure.isEmpty());
    QCOMPARE(stuck->seen(), QStringList{"on 1"});
    // A zero wait polls without blocking: output 1 must still be unanswered here.
    QCOMPARE(first.future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // With hold cleared, the blocked on returns and the off that follows no longer waits, so
    // output 1 ends confirmed.
    stuck->release();
    QVERIFY(first.get().failure.isEmpty());
}

void TestRelayWorker::aStopRefusesWhatHasNotBegunAndStillSendsTheOffOwed() {
    const RelayTarget target = modbusTarget(6, "10.0.0.5", 5);
    Relays relays;
    const auto script = relays.of(target.connectionKey());
    Answer owed, later;
    {
        NetworkOutputs outputs(mapOf({target}), nullptr, std::make_shared<RelayStatusBoard>(),
                               relays.maker());
        // Due at once, so its on goes out before the scope ends; the second pulse is due 60 s
        // later and has not begun.
        outputs.pulse(6, PulseDeadline::now(), kPulseNs, {}, owed.done());
        outputs.pulse(6, PulseDeadline::atRealNs(PulseDeadline::realNowNs() + 60'000'000'000LL),
                      kPulseNs, {}, later.done());
        // The first is on; its off is owed.
        QTRY_COMPARE(script->seen(), QStringList{"on 6"});
    }
    // The pulse that had not begun is answered as refused once the outputs are gone.
    const PulseAnswer refused = later.get();
    QVERIFY(refused.given);
    QCOMPARE(refused.failure, QStringLiteral("Can't write to port"));
    QCOMPARE(refused.detail, QStringLiteral("the run has ended"));
    QVERIFY(owed.get().failure.isEmpty());
    // The stop still sent the owed off, after the on and in that order.
    QCOMPARE(script->seen(), (QStringList{"on 6", "off 6"}));
}

void TestRelayWorker::theLinkTestSaysWhichRelayIsDownAndSkipsOnesAboutToPulse() {
    const RelayTarget up = modbusTarget(1, "10.0.0.5", 0);
    const RelayTarget down = httpPulseTarget(9);
    Relays relays;
    relays.of(down.connectionKey())->checkAnswer = QStringLiteral("connection refused");
    auto board = std::make_shared<RelayStatusBoard>();
    NetworkOutputs outputs(mapOf({up, down}), nullptr, board, relays.maker());

    // Wraps checkAll in a promise and blocks until its callback gives the list of down relays and
    // the number asked; the promise lives on this stack frame, so the callback must come before
    // round returns.
    auto round = [&] {
        std::promise<std::pair<QStringList, int>> result;
        outputs.checkAll([&](const QStringList& d, int asked) { result.set_value({d, asked}); });
        return result.get_future().get();
    };
    // Only output 9 answers its check with an error, so both are asked and only it is listed as
    // down.
    const auto [said, asked] = round();
    QCOMPARE(asked, 2);
    QCOMPARE(said, QStringList{"output 9, http GET http://127.0.0.1:8080/relay/0?turn=on: "
                               "connection refused"});
    // The status says so too, beside each relay's last answer.
    QCOMPARE(board->lines(),
             (QStringList{"Output 1  modbus 10.0.0.5:502 unit 1 coil 0  no answer yet",
                          "Output 9  http GET http://127.0.0.1:8080/relay/0?turn=on  no answer yet"
                          "  down: connection refused"}));

    // A pulse due within the check's time limit keeps its relay out of the
    // round: it is neither asked nor said to be down.
    Answer pulse;
    // Due 500 ms ahead, which the check treats as within its time limit, so relay 9 is skipped
    // this round.
    outputs.pulse(9, PulseDeadline::atRealNs(PulseDeadline::realNowNs() + 500'000'000), kPulseNs,
                  {}, pulse.done());
    const auto [said2, asked2] = round();
    QCOMPARE(asked2, 1);
    QVERIFY(said2.isEmpty());
    pulse.get();
    // Relay 9 was checked once, in the first round only, and then pulsed.
    QCOMPARE(relays.of(down.connectionKey())->seen(), (QStringList{"check 9", "pulse 9"}));
}

void TestRelayWorker::theBoardShowsEachTargetAndItsLastAnswerWithoutCredentials() {
    RelayTarget mqtt;
    mqtt.output = 10;
    mqtt.kind = RelayKind::Mqtt;
    mqtt.broker = QUrl("mqtts://broker.lan:8883");
    // The host and port are set by hand, as the map's reader would take them from the broker URL.
    mqtt.host = "broker.lan"; // as the map's reader takes them from the URL
    mqtt.port = 8883;
    mqtt.topic = "studio/lights/1";
    mqtt.on = QByteArray("ON");
    mqtt.off = QByteArray("OFF");
    mqtt.user = "cantrel";
    mqtt.password = "s3cret";
    const RelayTarget modbus = modbusTarget(2, "10.0.0.5", 1);
    Relays relays;
    relays.of(modbus.connectionKey())->onAnswer = QStringLiteral("connection refused");
    auto board = std::make_shared<RelayStatusBoard>();
    NetworkOutputs outputs(mapOf({mqtt, modbus}), nullptr, board, relays.maker());
    // Before any pulse each target shows "no answer yet"; output 2 is listed before output 10.
    QCOMPARE(board->lines(),
             (QStringList{"Output 2  modbus 10.0.0.5:502 unit 1 coil 1  no answer yet",
                          "Output 10  mqtt mqtts://broker.lan:8883 topic studio/lights/1  "
                          "no answer yet"}));
    Answer a, b;
    outputs.pulse(2, PulseDeadline::now(), kPulseNs, {}, a.done());
    outputs.pulse(10, PulseDeadline::now(), kPulseNs, {}, b.done());
    a.get();
    b.get();
    const QStringList lines = board->lines();
    QCOMPARE(lines.size(), 2);
    // The time of day differs from run to run, so the line is matched by a pattern of hh:mm:ss
    // rather than compared as text.
    QVERIFY2(QRegularExpression("^Output 2  modbus 10.0.0.5:502 unit 1 coil 1  failed at "
                                "\\d\\d:\\d\\d:\\d\\d: No confirmation from the relay: output 2, "
                                "modbus 10.0.0.5:502 unit 1 coil 1: connection refused$")
                 .match(lines[0])
                 .hasMatch(),
             qPrintable(lines[0]));
    QVERIFY2(QRegularExpression("^Output 10  mqtt mqtts://broker.lan:8883 topic studio/lights/1  "
                                "confirmed at \\d\\d:\\d\\d:\\d\\d$")
                 .match(lines[1])
                 .hasMatch(),
             qPrintable(lines[1]));
    // The MQTT user and password are set on the target, but neither appears on the board.
    QVERIFY(!lines.join(' ').contains("s3cret"));
}

// Runs the test class with a core application and no GUI.
QTEST_GUILESS_MAIN(TestRelayWorker)
#include "test_relay_worker.moc"
