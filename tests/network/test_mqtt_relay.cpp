// The MQTT relay against a real mosquitto broker on loopback, with a
// subscriber of the test's own that records what the broker passed on.

#include "device/network/NetworkRelay.h"
#include "network/MosquittoBroker.h"
#include "network/TestCertificates.h"

#include <mosquitto.h>

#include <QProcess>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace cantrel;
using cantrel::test::makeCertificates;

namespace {

// Subscribes to cantrel/# and keeps each message as "topic payload".
class Subscriber {
  public:
    // Disconnects before stopping the loop thread without forcing it, so the thread ends once it
    // sees the disconnect, and only then frees the handle; this runs only if connect() got as far
    // as creating one.
    ~Subscriber() {
        if (mosq_) {
            mosquitto_disconnect(mosq_);
            mosquitto_loop_stop(mosq_, false);
            mosquitto_destroy(mosq_);
        }
    }

    // Connected and subscribed, or why not.
    QString connect(int port, const QString& caFile = {}, const QString& user = {},
                    const QString& password = {}) {
        mosquitto_lib_init();
        // Passing this as the user data is how the captureless callbacks below reach the
        // subscriber's mutex, flag and list.
        mosq_ = mosquitto_new(nullptr, true, this);
        // TLS is set up only when a CA file is given, and no client certificate or key is sent.
        if (!caFile.isEmpty())
            mosquitto_tls_set(mosq_, caFile.toLocal8Bit().constData(), nullptr, nullptr, nullptr,
                              nullptr);
        if (!user.isEmpty())
            mosquitto_username_pw_set(mosq_, user.toUtf8().constData(),
                                      password.toUtf8().constData());
        // Subscribes to cantrel/# at QoS 1 only on a successful connect; a refused one never
        // subscribes, so connect() waits out its 10 s and says "not subscribed".
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void*, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, "cantrel/#", 1);
        });
        // Runs on the loop thread, so the flag is set under the mutex and the waiting connect() is
        // woken.
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->mutex_);
            s->subscribed_ = true;
            s->changed_.notify_all();
        });
        // The payload is read with payloadlen as its length; each message wakes any receivedUpTo()
        // waiting for it.
        mosquitto_message_callback_set(
            mosq_, [](mosquitto*, void* self, const mosquitto_message* message) {
                auto* s = static_cast<Subscriber*>(self);
                std::lock_guard lock(s->mutex_);
                s->received_ << QString::fromUtf8(message->topic) + QLatin1Char(' ') +
                                    QString::fromUtf8(static_cast<const char*>(message->payload),
                                                      message->payloadlen);
                s->changed_.notify_all();
            });
        // A blocking connect with a 10 s keepalive; all callbacks are set before it, so none can
        // be missed once the loop runs.
        if (const int rc = mosquitto_connect(mosq_, "127.0.0.1", port, 10); rc != MOSQ_ERR_SUCCESS)
            return QString::fromUtf8(mosquitto_strerror(rc));
        // From here the callbacks run on the loop's own thread while the test thread waits, hence
        // the mutex and condition variable.
        mosquitto_loop_start(mosq_);
        std::unique_lock lock(mutex_);
        // wait_for with a predicate is false only if 10 s pass with subscribed_ still false.
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return subscribed_; }))
            return QStringLiteral("not subscribed");
        return {};
    }

    // What arrived once message `last` did (or after 10 s without it).
    QStringList receivedUpTo(const QString& last) {
        // Returns a copy of everything received, not just up to last, so callers comparing the
        // whole list also catch duplicates or strays.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return received_.contains(last); });
        return received_;
    }

  private:
    mosquitto* mosq_ = nullptr;
    // Guards subscribed_ and received_, which the loop thread writes and the test thread reads.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool subscribed_ = false;
    QStringList received_;
};

RelayTarget mqttTarget(const QString& url, const QString& topic) {
    RelayTarget target;
    target.kind = RelayKind::Mqtt;
    target.broker = QUrl(url);
    target.host = target.broker.host();
    target.port = target.broker.port(target.broker.scheme() == QLatin1String("mqtts") ? 8883 : 1883);
    target.topic = topic;
    target.timeoutMs = 2000;
    return target;
}

// Every pulse target built here has the same broker and topic cantrel/bell and differs only in its
// payload.
RelayTarget pulseTarget(int port, const QByteArray& payload) {
    RelayTarget target =
        mqttTarget(QStringLiteral("mqtt://127.0.0.1:%1").arg(port), QStringLiteral("cantrel/bell"));
    target.pulse = payload;
    return target;
}

} // namespace

class TestMqttRelay : public QObject {
    Q_OBJECT

  private slots:
    void switchingsArriveOnceInOrder();
    void connecting_data();
    void connecting();
    void unconfirmedMessageNeverGoesOutLater_data();
    void unconfirmedMessageNeverGoesOutLater();
    void reconnectsAfterBrokerRestart();
};

// The pulse asked of the lights topic must fail without publishing, so exactly three messages, in
// order, may reach the subscriber.
void TestMqttRelay::switchingsArriveOnceInOrder() {
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.log()));
    Subscriber subscriber;
    QCOMPARE(subscriber.connect(broker.port()), QString());

    RelayTarget lights = mqttTarget(QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()),
                                    QStringLiteral("cantrel/lights/1"));
    lights.on = "ON";
    lights.off = "OFF";
    const RelayTarget bell = pulseTarget(broker.port(), "ring");
    // Both ride on one connection, as targets with one connection key do.
    QCOMPARE(lights.connectionKey(), bell.connectionKey());
    // Made from lights alone, the relay still carries bell's pulse over the same connection.
    auto relay = makeNetworkRelay(lights);
    QCOMPARE(relay->open(), QString());
    QCOMPARE(relay->check(lights), QString());
    QCOMPARE(relay->switchOutput(lights, RelaySwitch::On), QString());
    QCOMPARE(relay->switchOutput(bell, RelaySwitch::Pulse), QString());
    QCOMPARE(relay->switchOutput(lights, RelaySwitch::Off), QString());
    QCOMPARE(relay->switchOutput(lights, RelaySwitch::Pulse),
             QStringLiteral("no pulse payload for topic cantrel/lights/1"));
    QCOMPARE(subscriber.receivedUpTo(QStringLiteral("cantrel/lights/1 OFF")),
             QStringList({QStringLiteral("cantrel/lights/1 ON"), QStringLiteral("cantrel/bell ring"),
                          QStringLiteral("cantrel/lights/1 OFF")}));
}

// A broker set up as each row says, and what the relay's link test and a
// pulse answer; a pulse the relay confirmed arrives once.
void TestMqttRelay::connecting_data() {
    QTest::addColumn<QString>("broker"); // anonymous, users, tls, paused, down
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("withCa");
    QTest::addColumn<QString>("reason");

    // An empty reason means open, check and pulse all succeed and the pulse arrives once.
    QTest::newRow("anonymous") << "anonymous" << "mqtt" << "" << "" << false << "";
    QTest::newRow("right password") << "users" << "mqtt" << "cantrel" << "s3cret" << false << "";
    QTest::newRow("tls, trusted by the ca file") << "tls" << "mqtts" << "" << "" << true << "";
    QTest::newRow("broker down") << "down" << "mqtt" << "" << "" << false << "connection refused";
    QTest::newRow("wrong password")
        << "users" << "mqtt" << "cantrel" << "wr0ng-pa55" << false
        << "the broker refused the connection: not authorised";
    QTest::newRow("no user where one is needed")
        << "users" << "mqtt" << "" << "" << false << "the broker refused the connection: not authorised";
    QTest::newRow("tls, certificate not trusted")
        << "tls" << "mqtts" << "" << "" << false << "the broker's certificate is not trusted";
    QTest::newRow("tls, certificate for another name")
        << "tls" << "mqtts-localhost" << "" << "" << true
        << "the broker's certificate is not for localhost";
    QTest::newRow("tls asked of a plain listener")
        << "anonymous" << "mqtts" << "" << "" << true << "the tls handshake with the broker failed";
    QTest::newRow("broker paused")
        << "paused" << "mqtt" << "" << "" << false << "no answer from the broker within 500 ms";
}

void TestMqttRelay::connecting() {
    QFETCH(QString, broker);
    QFETCH(QString, scheme);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, withCa);
    QFETCH(QString, reason);

    MosquittoBroker mosquitto;
    QString caFile;
    // Anonymous access is the default; the users broker replaces these lines rather than adding to
    // them.
    QStringList lines{QStringLiteral("allow_anonymous true")};
    if (broker == u"users") {
        QVERIFY(mosquitto.addUser(QStringLiteral("cantrel"), QStringLiteral("s3cret")));
        lines = QStringList{QStringLiteral("allow_anonymous false"),
                            QStringLiteral("password_file ") + mosquitto.path(QStringLiteral("passwords"))};
    }
    // Certificates are also made for rows that are not a TLS broker but give the relay a CA file,
    // such as TLS asked of a plain listener.
    if (broker == u"tls" || withCa) {
        QVERIFY(makeCertificates(mosquitto.dir()));
        caFile = mosquitto.path(QStringLiteral("ca.crt"));
    }
    if (broker == u"tls")
        lines << QStringLiteral("cafile ") + caFile
              << QStringLiteral("certfile ") + mosquitto.path(QStringLiteral("server.crt"))
              << QStringLiteral("keyfile ") + mosquitto.path(QStringLiteral("server.key"));
    QVERIFY2(mosquitto.start(lines), qPrintable(mosquitto.log()));
    Subscriber subscriber;
    // The subscriber always connects the right way for the broker, before it is stopped or paused;
    // the password is used only when a user is given.
    QCOMPARE(subscriber.connect(mosquitto.port(), broker == u"tls" ? caFile : QString(),
                                broker == u"users" ? QStringLiteral("cantrel") : QString(),
                                QStringLiteral("s3cret")),
             QString());
    if (broker == u"down")
        mosquitto.stop();
    if (broker == u"paused")
        mosquitto.pause();

    // A "-localhost" suffix picks the host name; section then strips it, e.g. "mqtts-localhost"
    // becomes "mqtts" with host localhost.
    const QString host = scheme.endsWith(u"-localhost") ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1");
    scheme = scheme.section(QLatin1Char('-'), 0, 0);
    RelayTarget target = mqttTarget(QStringLiteral("%1://%2:%3").arg(scheme, host).arg(mosquitto.port()),
                                    QStringLiteral("cantrel/bell"));
    target.pulse = "ring";
    target.user = user;
    target.password = password;
    if (withCa)
        target.caFile = caFile;
    // The paused row's timeout is shortened to 500 ms, the figure its expected reason names.
    if (broker == u"paused")
        target.timeoutMs = 500;

    auto relay = makeNetworkRelay(target);
    const QString opened = relay->open();
    QCOMPARE(opened, reason);
    QCOMPARE(relay->check(target), reason);
    const QString pulsed = relay->switchOutput(target, RelaySwitch::Pulse);
    QCOMPARE(pulsed, reason);
    // Neither the open nor the pulse reason may carry the password text.
    if (!password.isEmpty()) {
        QVERIFY(!opened.contains(password));
        QVERIFY(!pulsed.contains(password));
    }
    // Resumed for every row; for the paused one this lets the broker run on before it is torn
    // down.
    mosquitto.resume();
    if (reason.isEmpty())
        QCOMPARE(subscriber.receivedUpTo(QStringLiteral("cantrel/bell ring")),
                 QStringList{QStringLiteral("cantrel/bell ring")});
}

// A message the broker did not confirm in time: the pulse fails, and the
// message is never sent again (libmosquitto would resend it on a reconnect).
// A broker that was only paused still reads the bytes it had been sent, so
// there it may arrive once; a broker that was replaced never sees it.
void TestMqttRelay::unconfirmedMessageNeverGoesOutLater_data() {
    QTest::addColumn<bool>("restarted");
    QTest::newRow("broker resumed") << false;
    QTest::newRow("broker killed and started again") << true;
}

void TestMqttRelay::unconfirmedMessageNeverGoesOutLater() {
    QFETCH(bool, restarted);
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.log()));
    // Held by pointer so a fresh subscriber can replace it once the broker is killed and started
    // again.
    auto subscriber = std::make_unique<Subscriber>();
    QCOMPARE(subscriber->connect(broker.port()), QString());

    RelayTarget lost = pulseTarget(broker.port(), "lost");
    // Only the lost pulse waits 300 ms; next keeps 2000 ms and shares the same connection.
    lost.timeoutMs = 300;
    const RelayTarget next = pulseTarget(broker.port(), "next");
    auto relay = makeNetworkRelay(lost);
    QCOMPARE(relay->open(), QString());

    // Paused, the broker sends no acknowledgement, so the pulse runs out its 300 ms.
    broker.pause();
    QCOMPARE(relay->switchOutput(lost, RelaySwitch::Pulse),
             QStringLiteral("no answer from the broker within 300 ms"));
    if (restarted) {
        broker.kill();
        QVERIFY2(broker.start(), qPrintable(broker.log()));
        subscriber = std::make_unique<Subscriber>();
        QCOMPARE(subscriber->connect(broker.port()), QString());
        // Time for a client that kept the message to reconnect on its own
        // (libmosquitto waits 1 s) and send it again.
        QTest::qWait(2500);
    } else {
        broker.resume();
    }
    QCOMPARE(relay->switchOutput(next, RelaySwitch::Pulse), QString());
    QStringList received = subscriber->receivedUpTo(QStringLiteral("cantrel/bell next"));
    if (!restarted)
        received.removeOne(QStringLiteral("cantrel/bell lost"));
    QCOMPARE(received, QStringList{QStringLiteral("cantrel/bell next")});
}

// No open() call first: the relay connects on the first switchOutput.
void TestMqttRelay::reconnectsAfterBrokerRestart() {
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.log()));
    const RelayTarget first = pulseTarget(broker.port(), "first");
    const RelayTarget second = pulseTarget(broker.port(), "second");
    auto relay = makeNetworkRelay(first);
    QCOMPARE(relay->switchOutput(first, RelaySwitch::Pulse), QString());

    broker.stop();
    // The stopped broker makes the link test fail, and the relay must then connect afresh for the
    // second pulse.
    QCOMPARE(relay->check(first), QStringLiteral("connection refused"));
    QVERIFY2(broker.start(), qPrintable(broker.log()));
    // Connected only after the restart, the subscriber never hears the first pulse, so only the
    // second may arrive, once.
    Subscriber subscriber;
    QCOMPARE(subscriber.connect(broker.port()), QString());
    QCOMPARE(relay->switchOutput(second, RelaySwitch::Pulse), QString());
    QCOMPARE(subscriber.receivedUpTo(QStringLiteral("cantrel/bell second")),
             QStringList{QStringLiteral("cantrel/bell second")});
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestMqttRelay)
#include "test_mqtt_relay.moc"
