// The station's publisher against a real mosquitto broker on loopback: in
// order and whole, through an outage of the broker; its status online and,
// as it goes, offline; bounded while the broker is away.

#include "network/MosquittoBroker.h"
#include "network/MqttSubscriber.h"
#include "network/TestCertificates.h"
#include "service/broker/StationPublisher.h"

#include <QMutex>
#include <QTest>

using namespace cantrel;

namespace {

// The station line for topic t/s on a broker on loopback, with settings.
StationBroker stationOn(int port, const QString& scheme = QStringLiteral("mqtt"),
                        const QString& settings = QStringLiteral("keepalive=5")) {
    return parseOutputMap(QStringLiteral("station broker=%1://127.0.0.1:%2 topic=t/s %3\n")
                              .arg(scheme)
                              .arg(port)
                              .arg(settings)
                              .toUtf8())
        .station.value();
}

// What the publisher said, from its thread.
struct Said {
    QMutex mutex;
    QStringList lines;
    StationPublisher::Say say() {
        return [this](const QString& line) {
            QMutexLocker lock(&mutex);
            lines << line;
        };
    }
    QStringList all() {
        QMutexLocker lock(&mutex);
        return lines;
    }
};

QStringList whatsOn(const MqttSubscriber& subscriber, const QString& topic) {
    QStringList out;
    for (const Heard& heard : subscriber.messages())
        if (heard.what.startsWith(topic + u' '))
            out << heard.what.mid(topic.size() + 1);
    return out;
}

QStringList numbered(int from, int to) {
    QStringList out;
    for (int n = from; n <= to; ++n)
        out << QString::number(n);
    return out;
}

} // namespace

class TestStationBroker : public QObject {
    Q_OBJECT
  private slots:
    void inOrderOnlineAndOffline();
    void anOutageLosesNothing();
    void boundedWhileTheBrokerIsAway();
    void userAndPassword();
    void overTls();
};

void TestStationBroker::inOrderOnlineAndOffline() {
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.log()));
    MqttSubscriber subscriber;
    QVERIFY(subscriber.connect(broker.port(), "t/s/#"));
    Said said;
    {
        StationPublisher publisher(stationOn(broker.port()), "t/s/status", said.say());
        publisher.retain("t/s/state", "first");
        publisher.retain("t/s/state", "second");
        for (int n = 1; n <= 500; ++n)
            publisher.send("t/s/events", QByteArray::number(n));
        QTRY_COMPARE_WITH_TIMEOUT(whatsOn(subscriber, "t/s/events"), numbered(1, 500), 10000);
        QTRY_VERIFY(whatsOn(subscriber, "t/s/state").endsWith("second"));
        QCOMPARE(whatsOn(subscriber, "t/s/status"), QStringList{"online"});
        // The broker's acknowledgements may come after the messages it passed on.
        QTRY_COMPARE(publisher.waiting(), std::size_t(0));
    }
    QTRY_COMPARE(whatsOn(subscriber, "t/s/status"), (QStringList{"online", "offline"}));
    // Retained: one who comes later reads where the station stands.
    MqttSubscriber later;
    QVERIFY(later.connect(broker.port(), "t/s/#"));
    QTRY_COMPARE(whatsOn(later, "t/s/status"), QStringList{"offline"});
    QCOMPARE(whatsOn(later, "t/s/state"), QStringList{"second"});
    QCOMPARE(said.all(), QStringList());
}

// The broker stopped and started again: what was sent meanwhile arrives
// then, in order, after what came before, each once; the outage is said
// once, and the return.
void TestStationBroker::anOutageLosesNothing() {
    MosquittoBroker broker;
    const QStringList persistent = broker.persistentLines();
    QVERIFY2(broker.start(persistent), qPrintable(broker.log()));
    MqttSubscriber subscriber;
    QVERIFY(subscriber.connect(broker.port(), "t/s/events", "outage-watcher"));
    Said said;
    StationPublisher publisher(stationOn(broker.port()), "t/s/status", said.say());
    for (int n = 1; n <= 20; ++n)
        publisher.send("t/s/events", QByteArray::number(n));
    QTRY_COMPARE(whatsOn(subscriber, "t/s/events"), numbered(1, 20));
    QTRY_COMPARE(publisher.waiting(), std::size_t(0));

    broker.stop();
    for (int n = 21; n <= 120; ++n)
        publisher.send("t/s/events", QByteArray::number(n));
    const QString down = "broker mqtt mqtt://127.0.0.1:" + QString::number(broker.port()) +
                         " topic t/s down: ";
    QTRY_VERIFY_WITH_TIMEOUT(!said.all().isEmpty(), 10000);
    QVERIFY2(said.all().first().startsWith(down), qPrintable(said.all().first()));
    QCOMPARE(publisher.waiting(), std::size_t(100));

    QVERIFY2(broker.start(persistent), qPrintable(broker.log()));
    QTRY_COMPARE_WITH_TIMEOUT(whatsOn(subscriber, "t/s/events"), numbered(1, 120), 40000);
    QTRY_COMPARE(publisher.waiting(), std::size_t(0));
    const QStringList lines = said.all();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[1], "broker mqtt mqtt://127.0.0.1:" + QString::number(broker.port()) +
                           " topic t/s back");
}

// Past the bound the oldest go, said once; the rest arrive in order.
void TestStationBroker::boundedWhileTheBrokerIsAway() {
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.log()));
    const int port = broker.port();
    broker.stop();
    Said said;
    StationPublisher publisher(stationOn(port), "t/s/status", said.say(), 10);
    for (int n = 1; n <= 25; ++n)
        publisher.send("t/s/events", QByteArray::number(n));
    QCOMPARE(publisher.waiting(), std::size_t(10));
    QCOMPARE(publisher.dropped(), quint64(15));
    QTRY_VERIFY_WITH_TIMEOUT(said.all().size() >= 2, 10000);
    const QString target = "broker mqtt mqtt://127.0.0.1:" + QString::number(port) + " topic t/s";
    QCOMPARE(said.all().filter("dropped"),
             QStringList{target + ": 10 messages wait for it; the oldest are dropped from now on"});

    QVERIFY2(broker.start(), qPrintable(broker.log()));
    QTRY_COMPARE_WITH_TIMEOUT(publisher.waiting(), std::size_t(0), 40000);
    QTRY_VERIFY(said.all().filter("room again").size() == 1);
    QCOMPARE(said.all().filter("room again").first(),
             target + ": the queue has room again; 15 messages were dropped");
}

// The station line's user and password: a wrong one is said with the
// broker's reason, once; the right one is taken.
void TestStationBroker::userAndPassword() {
    MosquittoBroker broker;
    QVERIFY(broker.addUser("north-17", "s3cret-pw"));
    QVERIFY2(broker.start({"allow_anonymous false", "password_file " + broker.path("passwords")}),
             qPrintable(broker.log()));
    MqttSubscriber subscriber;
    QVERIFY(subscriber.connect(broker.port(), "t/s/#", nullptr, "north-17", "s3cret-pw"));
    const auto station = [&](const char* password) {
        return stationOn(broker.port(), "mqtt", QStringLiteral("user=north-17 password=") + password);
    };
    Said wrong;
    {
        StationPublisher publisher(station("nope"), "t/s/status", wrong.say());
        publisher.send("t/s/events", "refused");
        QTRY_VERIFY_WITH_TIMEOUT(!wrong.all().isEmpty(), 10000);
        // Tried again meanwhile, and not said again.
        QTest::qWait(2500);
    }
    QCOMPARE(wrong.all(), QStringList{"broker mqtt mqtt://127.0.0.1:" + QString::number(broker.port()) +
                                      " topic t/s down: not authorised"});
    Said said;
    StationPublisher publisher(station("s3cret-pw"), "t/s/status", said.say());
    publisher.send("t/s/events", "1");
    QTRY_COMPARE(whatsOn(subscriber, "t/s/events"), QStringList{"1"});
    QCOMPARE(whatsOn(subscriber, "t/s/status"), QStringList{"online"});
    QCOMPARE(said.all(), QStringList());
}

// mqtts: the broker's certificate checked against the line's ca file; one
// the station cannot trust is said, and nothing goes to that broker.
void TestStationBroker::overTls() {
    MosquittoBroker broker;
    QVERIFY(cantrel::test::makeCertificates(broker.dir()));
    QVERIFY2(broker.start({"allow_anonymous true", "cafile " + broker.path("ca.crt"),
                           "certfile " + broker.path("server.crt"),
                           "keyfile " + broker.path("server.key")}),
             qPrintable(broker.log()));
    const auto station = [&](const QString& settings) {
        return stationOn(broker.port(), "mqtts", settings);
    };
    Said untrusted;
    {
        StationPublisher publisher(station(""), "t/s/status", untrusted.say());
        publisher.send("t/s/events", "1");
        QTRY_VERIFY_WITH_TIMEOUT(!untrusted.all().isEmpty(), 10000);
        QCOMPARE(publisher.waiting(), std::size_t(1));
    }
    QCOMPARE(untrusted.all(), QStringList{"broker mqtt mqtts://127.0.0.1:" +
                                          QString::number(broker.port()) +
                                          " topic t/s down: the broker's certificate is not trusted"});
    // Taken by the broker: its acknowledgement empties the queue.
    Said said;
    StationPublisher publisher(station("cafile=" + broker.path("ca.crt")), "t/s/status", said.say());
    for (int n = 1; n <= 5; ++n)
        publisher.send("t/s/events", QByteArray::number(n));
    QTRY_COMPARE_WITH_TIMEOUT(publisher.waiting(), std::size_t(0), 10000);
    QCOMPARE(said.all(), QStringList());
}

QTEST_GUILESS_MAIN(TestStationBroker)
#include "test_station_broker.moc"
