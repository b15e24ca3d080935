// The Modbus TCP relay against the simulated device's Modbus mode: what
// arrives at the device, and what the relay says when the device is silent,
// late, refusing, hangs up or is not there.

#include "device/network/NetworkRelay.h"
#include "support/ModbusSim.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace cantrel;
using cantrel::test::ModbusSim;

namespace {

RelayTarget coil(const ModbusSim& sim, int coil, int unit = 1, int timeoutMs = 5000) {
    RelayTarget t;
    t.kind = RelayKind::Modbus;
    t.host = QStringLiteral("127.0.0.1");
    t.port = sim.port;
    t.unit = unit;
    t.coil = coil;
    t.timeoutMs = timeoutMs;
    return t;
}

} // namespace

class TestModbusRelay : public QObject {
    Q_OBJECT

  private slots:
    void switchesArriveOnceAtTheirCoilAndUnit();
    void anExceptionIsSaid();
    void silenceIsATimeOutAndTheNextCallConnectsAfresh();
    void aLateReplyIsNotTakenForTheNextRequest();
    void aHangUpIsRetriedOnceOnANewConnection();
    void aServerDownIsConnectionRefused();
};

void TestModbusRelay::switchesArriveOnceAtTheirCoilAndUnit() {
    ModbusSim sim;
    QVERIFY(sim.start());
    const RelayTarget target = coil(sim, 5, 7);
    const auto relay = makeModbusRelay(target);
    QCOMPARE(relay->open(), QString());
    QCOMPARE(relay->switchOutput(target, RelaySwitch::On), QString());
    QCOMPARE(relay->switchOutput(target, RelaySwitch::Off), QString());
    QCOMPARE(relay->check(target), QString());
    // Other coils and units of the same server share the connection.
    QCOMPARE(relay->switchOutput(coil(sim, 63, 0), RelaySwitch::On), QString());
    QCOMPARE(relay->switchOutput(coil(sim, 65535), RelaySwitch::On),
             QStringLiteral("the server answered with exception 2 (illegal data address)"));
    QCOMPARE(relay->switchOutput(coil(sim, 0, 255), RelaySwitch::On), QString());
    // Units libmodbus cannot put in a request are said, and nothing is sent.
    QCOMPARE(relay->switchOutput(coil(sim, 1, 250), RelaySwitch::On),
             QStringLiteral("unit 250 can't be reached over modbus tcp: it takes 0 to 247 and 255"));
    QCOMPARE(relay->switchOutput(target, RelaySwitch::Pulse),
             QStringLiteral("a modbus coil is switched on and off, not pulsed"));
    QCOMPARE(sim.requests(), (QStringList{"coil 5 on unit 7 from A", "coil 5 off unit 7 from A",
                                          "read coils 5+1 unit 7 from A",
                                          "coil 63 on unit 0 from A", "coil 65535 on unit 1 from A",
                                          "coil 0 on unit 255 from A"}));
}

void TestModbusRelay::anExceptionIsSaid() {
    ModbusSim sim;
    QVERIFY(sim.start());
    const RelayTarget target = coil(sim, 3);
    const auto relay = makeModbusRelay(target);
    sim.setModes("refuse-off");
    QCOMPARE(relay->switchOutput(target, RelaySwitch::On), QString());
    const QString refused =
        QStringLiteral("the server answered with exception 4 (slave device or server failure)");
    QCOMPARE(relay->switchOutput(target, RelaySwitch::Off), refused);
    sim.setModes("exception normal");
    QCOMPARE(relay->check(target), refused);
    // The server is there: the connection stays, and the next call is done.
    QCOMPARE(relay->switchOutput(target, RelaySwitch::Off), QString());
    QCOMPARE(sim.requests(), (QStringList{"coil 3 on unit 1 from A",
                                          "coil 3 off unit 1 from A -> exception 4, not done",
                                          "read coils 3+1 unit 1 from A -> exception 4, not done",
                                          "coil 3 off unit 1 from A"}));
}

void TestModbusRelay::silenceIsATimeOutAndTheNextCallConnectsAfresh() {
    ModbusSim sim;
    QVERIFY(sim.start());
    const RelayTarget target = coil(sim, 2, 1, 300);
    const auto relay = makeModbusRelay(target);
    sim.setModes("silent normal");
    QCOMPARE(relay->switchOutput(target, RelaySwitch::On), QStringLiteral("no answer within 300 ms"));
    QCOMPARE(relay->switchOutput(coil(sim, 2), RelaySwitch::On), QString());
    // Not sent again after the time-out: the device may yet have done it.
    QCOMPARE(sim.requests(), (QStringList{"coil 2 on unit 1 from A -> no answer, not done",
                                          "coil 2 on unit 1 from B"}));
}

void TestModbusRelay::aLateReplyIsNotTakenForTheNextRequest() {
    ModbusSim sim;
    QVERIFY(sim.start({"--late-ms", "800"}));
    const RelayTarget target = coil(sim, 6, 1, 300);
    const auto relay = makeModbusRelay(target);
    sim.setModes("late normal");
    QCOMPARE(relay->switchOutput(target, RelaySwitch::On), QStringLiteral("no answer within 300 ms"));
    QCOMPARE(relay->switchOutput(coil(sim, 6), RelaySwitch::Off), QString());
    // The late answer finds its connection closed, so it can reach no later
    // request; the server does not do a write it cannot answer.
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().join(u'\n').contains("late answer dropped"), 10000);
    QCOMPARE(relay->check(coil(sim, 6)), QString());
    // The server may see A closed before or after B's request comes.
    QStringList requests = sim.requests();
    requests.sort();
    QCOMPARE(requests, (QStringList{"coil 6 off unit 1 from B",
                                    "coil 6 on unit 1 from A -> answer after 800 ms",
                                    "coil 6 on unit 1 from A -> late answer dropped, client gone",
                                    "read coils 6+1 unit 1 from B"}));
}

void TestModbusRelay::aHangUpIsRetriedOnceOnANewConnection() {
    ModbusSim sim;
    QVERIFY(sim.start());
    const RelayTarget target = coil(sim, 4);
    const auto relay = makeModbusRelay(target);
    sim.setModes("hangup normal");
    QCOMPARE(relay->switchOutput(target, RelaySwitch::On), QString());
    QCOMPARE(sim.requests(), (QStringList{"coil 4 on unit 1 from A -> hung up, not done",
                                          "coil 4 on unit 1 from B"}));

    sim.setModes("hangup hangup normal");
    QCOMPARE(relay->switchOutput(target, RelaySwitch::Off),
             QStringLiteral("the server closed the connection"));
    QCOMPARE(sim.requests().mid(2), (QStringList{"coil 4 off unit 1 from B -> hung up, not done",
                                                 "coil 4 off unit 1 from C -> hung up, not done"}));
    QCOMPARE(relay->switchOutput(target, RelaySwitch::Off), QString());
    QCOMPARE(sim.requests().mid(4), QStringList{"coil 4 off unit 1 from D"});
}

void TestModbusRelay::aServerDownIsConnectionRefused() {
    ModbusSim sim;
    QVERIFY(sim.start());
    const RelayTarget target = coil(sim, 1);
    const auto relay = makeModbusRelay(target);
    QCOMPARE(relay->switchOutput(target, RelaySwitch::On), QString());
    sim.stop();
    // The connection kept open is found closed before it is used.
    QCOMPARE(relay->switchOutput(target, RelaySwitch::Off), QStringLiteral("connection refused"));
    QCOMPARE(relay->check(target), QStringLiteral("connection refused"));
    QCOMPARE(makeModbusRelay(target)->open(), QStringLiteral("connection refused"));
}

QTEST_GUILESS_MAIN(TestModbusRelay)
#include "test_modbus_relay.moc"
