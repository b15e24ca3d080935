#pragma once

// A test's own MQTT subscriber on libmosquitto, with its network thread.

#include <mosquitto.h>

#include <QList>
#include <QMutex>
#include <QString>
#include <QTest>
#include <QTime>

// What reached a server or a subscriber: when ("HH:MM:SS.ffffff", the
// wall clock's time of day) and what ("coil 0 on unit 1", "bells/3 ON", "GET /x body=").
struct Heard {
    QString time;
    QString what;
};

// Subscribed to filter on a broker: each message as "topic payload", stamped
// when it came.
class MqttSubscriber {
  public:
    ~MqttSubscriber() {
        if (mosq_) {
            mosquitto_disconnect(mosq_);
            mosquitto_loop_stop(mosq_, false);
            mosquitto_destroy(mosq_);
        }
    }
    // With an id, the broker keeps the session (its subscription, and the
    // messages meant for it) while this is away.
    bool connect(int port, const char* filter = "bells/#", const char* id = nullptr,
                 const char* user = nullptr, const char* password = nullptr) {
        filter_ = filter;
        mosquitto_lib_init();
        mosq_ = mosquitto_new(id, id == nullptr, this);
        if (user)
            mosquitto_username_pw_set(mosq_, user, password);
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, static_cast<MqttSubscriber*>(self)->filter_, 1);
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            auto* s = static_cast<MqttSubscriber*>(self);
            QMutexLocker lock(&s->mutex_);
            s->subscribed_ = true;
        });
        mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self,
                                                 const mosquitto_message* message) {
            const QString at = QTime::currentTime().toString("HH:mm:ss.zzz");
            auto* s = static_cast<MqttSubscriber*>(self);
            QMutexLocker lock(&s->mutex_);
            s->heard_.append({at, QString::fromUtf8(message->topic) + u' ' +
                                      QString::fromUtf8(static_cast<const char*>(message->payload),
                                                        message->payloadlen)});
        });
        if (mosquitto_connect(mosq_, "127.0.0.1", port, 10) != MOSQ_ERR_SUCCESS ||
            mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS)
            return false;
        return QTest::qWaitFor(
            [this] {
                QMutexLocker lock(&mutex_);
                return subscribed_;
            },
            10000);
    }
    // One message at QoS 1 from this client.
    bool publish(const char* topic, const QByteArray& payload, bool retain = false) {
        return mosquitto_publish(mosq_, nullptr, topic, int(payload.size()), payload.constData(), 1,
                                 retain) == MOSQ_ERR_SUCCESS;
    }
    QList<Heard> messages() const {
        QMutexLocker lock(&mutex_);
        return heard_;
    }

  private:
    const char* filter_ = nullptr;
    mosquitto* mosq_ = nullptr;
    mutable QMutex mutex_;
    bool subscribed_ = false;
    QList<Heard> heard_;
};

