/*
 * Subscribes a watcher to the status, state and events topics of every station under a prefix, and
 * leaves connecting, reconnecting and callbacks to libmosquitto's own network thread. The
 * constructor builds the Client, wires its callbacks, starts the connect and starts the loop. Each
 * successful connect subscribes to the three filters again, and down says an outage once, until a
 * connect says the broker is back. The destructor disconnects, stops the thread and destroys the
 * client.
 */
#include "service/broker/StationWatcher.h"

#include "device/network/MqttClient.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>

namespace cantrel {

// Held by a unique_ptr, so its address, given to libmosquitto as the callback pointer, stays the
// same for the client's whole life.
struct StationWatcher::Client {
    mosquitto* mosq = nullptr;
    QByteArray prefix;
    QString target;
    Heard heard;
    Say say;
    bool downSaid = false;

    static void onConnect(mosquitto* mosq, void* self, int rc) {
        auto* c = static_cast<Client*>(self);
        if (rc != 0) {
            c->down(connackText(rc));
            return;
        }
        if (std::exchange(c->downSaid, false))
            c->say(QStringLiteral("broker %1 back").arg(c->target));
        // For prefix "schools" the filters are "schools/+/status", "schools/+/state" and
        // "schools/+/events", each at QoS 1. A failed subscribe is not reported.
        for (const char* kind : {"status", "state", "events"}) {
            const QByteArray filter = c->prefix + "/+/" + kind;
            mosquitto_subscribe(mosq, nullptr, filter.constData(), 1);
        }
    }
    // rc 0 is the disconnect asked for by the destructor, and says nothing.
    static void onDisconnect(mosquitto*, void* self, int rc) {
        if (rc != 0)
            static_cast<Client*>(self)->down(QStringLiteral("the broker closed the connection"));
    }
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message) {
        auto* c = static_cast<Client*>(self);
        c->heard(QString::fromUtf8(message->topic),
                 QByteArray(static_cast<const char*>(message->payload), message->payloadlen));
    }
    void down(const QString& why) {
        if (!std::exchange(downSaid, true))
            say(QStringLiteral("broker %1 down: %2").arg(target, why));
    }
};

StationWatcher::StationWatcher(const StationBroker& broker, const QString& prefix, Heard heard,
                               Say say)
    : client_(std::make_unique<Client>()) {
    Client& c = *client_;
    c.prefix = prefix.toUtf8();
    c.target = broker.target.describe();
    c.heard = std::move(heard);
    c.say = std::move(say);
    // On failure newMqttClient leaves its reason in failure_, and the constructor returns with
    // mosq null.
    c.mosq = newMqttClient(broker.target, "watch", &c, &failure_);
    if (!c.mosq)
        return;
    mosquitto_connect_callback_set(c.mosq, &Client::onConnect);
    mosquitto_disconnect_callback_set(c.mosq, &Client::onDisconnect);
    mosquitto_message_callback_set(c.mosq, &Client::onMessage);
    // The loop thread waits 1 to 30 seconds between reconnects, growing exponentially.
    mosquitto_reconnect_delay_set(c.mosq, 1, 30, true);
    const QByteArray host = broker.target.host.toUtf8();
    errno = 0;
    // Refused or not there yet: the network thread tries again, and says so.
    const int rc = mosquitto_connect_async(c.mosq, host.constData(), broker.target.port,
                                           broker.keepAliveS);
    if (rc == MOSQ_ERR_ERRNO)
        c.down(errno == ECONNREFUSED ? QStringLiteral("connection refused")
                                     : QString::fromLocal8Bit(std::strerror(errno)).toLower());
    else if (rc != MOSQ_ERR_SUCCESS)
        c.down(mosquittoText(rc));
    // A failed start only sets failure_; mosq stays set, so the destructor still disconnects and
    // destroys it.
    if (mosquitto_loop_start(c.mosq) != MOSQ_ERR_SUCCESS)
        failure_ = QStringLiteral("cannot start the network thread");
}

StationWatcher::~StationWatcher() {
    // Only a client that was never made leaves nothing to stop.
    if (!client_->mosq)
        return;
    mosquitto_disconnect(client_->mosq);
    mosquitto_loop_stop(client_->mosq, true);
    mosquitto_destroy(client_->mosq);
}

} // namespace cantrel
