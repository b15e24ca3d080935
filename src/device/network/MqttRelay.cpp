// MQTT relays on libmosquitto: one client per broker and identity, kept
// connected between calls so that a pulse never waits for a connect, and
// published at QoS 1 so that the broker's PUBACK confirms each switching.

#include "device/network/MqttClient.h"
#include "device/network/NetworkRelay.h"

#include <mosquitto.h>

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cantrel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeepAliveSeconds = 10;

class Deadline {
  public:
    explicit Deadline(int ms) : end_(Clock::now() + std::chrono::milliseconds(std::max(ms, 1))) {}
    Clock::time_point end() const { return end_; }
    bool passed() const { return Clock::now() >= end_; }

  private:
    Clock::time_point end_;
};

QString noAnswer(int timeoutMs) {
    return QStringLiteral("no answer from the broker within %1 ms").arg(timeoutMs);
}

// libmosquitto looks the broker's name up on the calling thread, with no time
// limit: it is looked up here first, on a thread of its own that is left to
// finish alone when the time is up, so that the real lookup finds it at once.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int rc = 0;
};

QString lookUp(const QString& host, const Deadline& deadline, int timeoutMs) {
    const QByteArray name = host.toUtf8();
    unsigned char address[sizeof(in6_addr)];
    if (inet_pton(AF_INET, name.constData(), address) == 1 ||
        inet_pton(AF_INET6, name.constData(), address) == 1)
        return {};
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, name = host.toStdString()] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo* found = nullptr;
        const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found);
        if (found)
            freeaddrinfo(found);
        std::lock_guard lock(lookup->mutex);
        lookup->rc = rc;
        lookup->finished = true;
        lookup->done.notify_one();
    }).detach();
    std::unique_lock lock(lookup->mutex);
    if (!lookup->done.wait_until(lock, deadline.end(), [&] { return lookup->finished; }))
        return QStringLiteral("cannot find host %1 within %2 ms").arg(host).arg(timeoutMs);
    if (lookup->rc != 0)
        return QStringLiteral("cannot find host %1").arg(host);
    return {};
}

// The broker closed the connection and the network thread has not seen it
// yet (a broker just stopped): a message must not be lost on it.
bool hungUp(mosquitto* mosq) {
    pollfd fd{mosquitto_socket(mosq), POLLRDHUP, 0};
    if (fd.fd < 0)
        return true;
    return poll(&fd, 1, 0) > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// One libmosquitto client and what its network thread told of it. The thread
// never reconnects by itself: a lost connection ends it, and the relay starts
// a fresh client for the next call, so that a message the broker did not
// confirm in time is never sent again by a reconnect.
struct Session {
    mosquitto* mosq = nullptr;
    bool looping = false;

    std::mutex mutex;
    std::condition_variable changed;
    bool connected = false;
    bool ended = false;
    QString host;        // the broker's, as the certificate should name it
    QString why;         // why the connection failed or ended
    std::set<int> acked; // message ids the broker confirmed

    static void onConnect(mosquitto*, void* obj, int rc) {
        auto* s = static_cast<Session*>(obj);
        std::lock_guard lock(s->mutex);
        if (rc == 0) {
            s->connected = true;
        } else {
            s->ended = true;
            s->why = QStringLiteral("the broker refused the connection: ") + connackText(rc);
        }
        s->changed.notify_all();
    }

    static void onDisconnect(mosquitto* mosq, void* obj, int rc) {
        const int error = errno;
        auto* s = static_cast<Session*>(obj);
        // Ends the network thread instead of its reconnecting.
        mosquitto_disconnect(mosq);
        std::lock_guard lock(s->mutex);
        s->connected = false;
        s->ended = true;
        if (s->why.isEmpty()) {
            if (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE)
                s->why = QStringLiteral("the tls handshake with the broker failed");
            else if (rc == MOSQ_ERR_ERRNO && error == ECONNREFUSED)
                s->why = QStringLiteral("connection refused");
            else if (rc == MOSQ_ERR_ERRNO && error != 0 && error != ECONNRESET && error != EPIPE)
                s->why = lowerText(std::strerror(error));
            else
                s->why = QStringLiteral("the broker closed the connection");
        }
        s->changed.notify_all();
    }

    static void onPublish(mosquitto*, void* obj, int mid) {
        auto* s = static_cast<Session*>(obj);
        std::lock_guard lock(s->mutex);
        s->acked.insert(mid);
        s->changed.notify_all();
    }

    // A failed TLS handshake ends the network thread with no disconnect
    // callback: only the log tells of it.
    static void onLog(mosquitto* mosq, void* obj, int level, const char* text) {
        if (level != MOSQ_LOG_ERR || !text || std::strncmp(text, "OpenSSL Error", 13) != 0)
            return;
        auto* s = static_cast<Session*>(obj);
        std::lock_guard lock(s->mutex);
        s->connected = false;
        s->ended = true;
        if (std::strstr(text, "certificate verify failed"))
            s->why = certificateText(mosq, s->host);
        else if (s->why.isEmpty())
            s->why = QStringLiteral("the tls handshake with the broker failed");
        s->changed.notify_all();
    }

    ~Session() {
        if (!mosq)
            return;
        // The disconnect makes the network thread end after it sent it.
        mosquitto_disconnect(mosq);
        if (looping)
            mosquitto_loop_stop(mosq, false);
        mosquitto_destroy(mosq);
    }
};

class MqttRelay final : public NetworkRelay {
  public:
    explicit MqttRelay(const RelayTarget& target)
        : broker_(target), host_(target.host), port_(target.port), timeoutMs_(target.timeoutMs) {}

    ~MqttRelay() override { retire(std::move(session_)); }

    QString open() override { return connectLink(Deadline(timeoutMs_), timeoutMs_); }

    QString switchOutput(const RelayTarget& target, RelaySwitch what) override {
        const std::optional<QByteArray>& payload =
            what == RelaySwitch::On ? target.on : what == RelaySwitch::Off ? target.off : target.pulse;
        if (!payload) {
            const char* name = what == RelaySwitch::On ? "on" : what == RelaySwitch::Off ? "off" : "pulse";
            return QStringLiteral("no %1 payload for topic %2").arg(QLatin1String(name), target.topic);
        }
        const QByteArray topic = target.topic.toUtf8();
        if (mosquitto_pub_topic_check2(topic.constData(), size_t(topic.size())) != MOSQ_ERR_SUCCESS)
            return QStringLiteral("topic %1 cannot be published to").arg(target.topic);

        const int timeoutMs = target.timeoutMs;
        const Deadline deadline(timeoutMs);
        if (const QString reason = connectLink(deadline, timeoutMs); !reason.isEmpty())
            return reason;

        Session& s = *session_;
        int mid = 0;
        const int rc = mosquitto_publish(s.mosq, &mid, topic.constData(), int(payload->size()),
                                         payload->constData(), 1, false);
        if (rc != MOSQ_ERR_SUCCESS) {
            // Queued or not, it must not go out with a later connection.
            const QString reason = rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST
                                       ? QStringLiteral("the broker closed the connection")
                                       : mosquittoText(rc);
            retire(std::move(session_));
            return reason;
        }
        std::unique_lock lock(s.mutex);
        const bool answered = s.changed.wait_until(lock, deadline.end(), [&] {
            return s.acked.count(mid) != 0 || s.ended;
        });
        if (answered && s.acked.erase(mid) != 0)
            return {};
        const QString reason = answered ? s.why : noAnswer(timeoutMs);
        lock.unlock();
        // The message is in flight: libmosquitto would send it again on a
        // reconnect, at any later time. Only dropping the client forgets it.
        retire(std::move(session_));
        return reason;
    }

    QString check(const RelayTarget& target) override {
        return connectLink(Deadline(target.timeoutMs), target.timeoutMs);
    }

  private:
    // Connected when it answers empty: the client that is up, or a new one.
    QString connectLink(const Deadline& deadline, int timeoutMs) {
        if (session_) {
            bool connected;
            {
                std::lock_guard lock(session_->mutex);
                connected = session_->connected;
            }
            if (connected && !hungUp(session_->mosq))
                return {};
        }
        retire(std::move(session_));
        if (host_.isEmpty())
            return QStringLiteral("no broker host");
        if (const QString reason = lookUp(host_, deadline, timeoutMs); !reason.isEmpty())
            return reason;

        auto s = std::make_unique<Session>();
        s->host = host_;
        QString why;
        s->mosq = newMqttClient(broker_, "relay", s.get(), &why);
        if (!s->mosq)
            return why;
        mosquitto_int_option(s->mosq, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_callback_set(s->mosq, &Session::onConnect);
        mosquitto_disconnect_callback_set(s->mosq, &Session::onDisconnect);
        mosquitto_publish_callback_set(s->mosq, &Session::onPublish);
        mosquitto_log_callback_set(s->mosq, &Session::onLog);

        errno = 0;
        const QByteArray host = host_.toUtf8();
        int rc = mosquitto_connect_async(s->mosq, host.constData(), port_, kKeepAliveSeconds);
        if (rc != MOSQ_ERR_SUCCESS) {
            const int error = errno;
            {
                // A TLS handshake may fail here already, told by the log.
                std::lock_guard lock(s->mutex);
                if (!s->why.isEmpty())
                    return s->why;
            }
            errno = error;
            if (rc == MOSQ_ERR_ERRNO && errno == ECONNREFUSED)
                return QStringLiteral("connection refused");
            if (rc == MOSQ_ERR_ERRNO)
                return lowerText(std::strerror(errno));
            if (rc == MOSQ_ERR_EAI)
                return QStringLiteral("cannot find host %1").arg(host_);
            return mosquittoText(rc);
        }
        rc = mosquitto_loop_start(s->mosq);
        if (rc != MOSQ_ERR_SUCCESS)
            return mosquittoText(rc);
        s->looping = true;

        QString reason;
        {
            std::unique_lock lock(s->mutex);
            const bool answered =
                s->changed.wait_until(lock, deadline.end(), [&] { return s->connected || s->ended; });
            if (!s->connected)
                reason = !answered ? noAnswer(timeoutMs)
                         : s->why.isEmpty() ? QStringLiteral("the broker closed the connection")
                                            : s->why;
        }
        if (!reason.isEmpty()) {
            retire(std::move(s));
            return reason;
        }
        session_ = std::move(s);
        return {};
    }

    // Drops a client. The disconnect keeps its network thread from ever
    // connecting again, at once; the thread itself ends only when a pending
    // TCP connect gives up, which may take minutes, so it is waited for apart.
    static void retire(std::unique_ptr<Session> s) {
        if (!s || !s->mosq)
            return;
        mosquitto_disconnect(s->mosq);
        if (s->looping)
            std::thread([gone = std::move(s)]() mutable { gone.reset(); }).detach();
    }

    RelayTarget broker_; // the broker, its identity and its TLS
    QString host_;
    int port_;
    int timeoutMs_;
    std::unique_ptr<Session> session_;
};

} // namespace

std::unique_ptr<NetworkRelay> makeMqttRelay(const RelayTarget& target) {
    return std::make_unique<MqttRelay>(target);
}

} // namespace cantrel
