/*
 * Keeps one MQTT connection to the station's broker on a detached thread and feeds it from a queue
 * that any thread can fill. send and retain change the queue or the retained map under the mutex,
 * then wake the thread through an eventfd. run connects and hands each connection to serve, which
 * drives libmosquitto's read, write and misc steps by poll and calls flush while connected.
 * libmosquitto's callbacks run on that same thread and mark what the broker took and what must go
 * out again. The destructor sets stopping, wakes the thread and waits a bounded time for finished;
 * Shared outlives it through the thread's own shared_ptr.
 */
#include "service/broker/StationPublisher.h"

#include "device/network/MqttClient.h"
#include "service/broker/StationMessages.h"

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace cantrel {

namespace {

using Clock = std::chrono::steady_clock;

// Messages handed to libmosquitto and not yet taken by the broker, at most:
// the rest wait in the queue, so libmosquitto's own buffers stay small.
constexpr std::size_t kInFlight = 32;
// Bounds of the wait between connect attempts. run doubles the wait, capped at kLastRetryMs, after
// every attempt that never connected, and goes back to kFirstRetryMs after one that did.
constexpr int kFirstRetryMs = 1000;
constexpr int kLastRetryMs = 30000;

// Turns a libmosquitto result, and the errno taken with it, into the lowercase reason for a "down"
// line. error is read only for MOSQ_ERR_ERRNO, and any code not singled out here falls to
// mosquittoText.
QString failureText(int rc, int error) {
    if (rc == MOSQ_ERR_ERRNO)
        return error == ECONNREFUSED ? QStringLiteral("connection refused")
                                     : QString::fromLocal8Bit(std::strerror(error)).toLower();
    if (rc == MOSQ_ERR_EAI)
        return QStringLiteral("cannot find the broker's host");
    if (rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_NO_CONN)
        return QStringLiteral("the broker closed the connection");
    if (rc == MOSQ_ERR_TLS)
        return QStringLiteral("the tls handshake with the broker failed");
    return mosquittoText(rc);
}

} // namespace

// Everything the thread and the callers share. The thread holds its own shared_ptr, so this
// outlives the StationPublisher when the stop times out. The fields up to listenTopic are set by
// the constructor before the thread starts and only read after that. mutex guards queue, retained,
// retainedDue, dropped, overflowSaid and finished.
struct StationPublisher::Shared {
    // One queued send. Its mid goes back to 0 whenever a connection starts or ends, so flush hands
    // it to libmosquitto again on the next connection.
    struct Message {
        QByteArray topic;
        QByteArray payload;
        int mid = 0; // handed to libmosquitto under this id; 0: not yet
    };

    StationBroker broker;
    QByteArray statusTopic;
    Say say;
    // At least 1, since the constructor clamps it. send drops the oldest message once the queue
    // holds this many.
    std::size_t bound;
    Listener listener;
    // Empty unless the listener has both a topic and a heard function. onConnect subscribes to
    // nothing while it is empty.
    QByteArray listenTopic;

    mutable std::mutex mutex;
    std::condition_variable finishedChanged;
    std::deque<Message> queue;
    // The last payload of each topic, kept for the publisher's whole life so that every new
    // connection publishes all of them again. It is seeded with the online payload for the status
    // topic.
    std::map<QByteArray, QByteArray> retained;
    // Topics of retained whose payload has not yet gone to libmosquitto on the current connection.
    // flush empties it.
    std::set<QByteArray> retainedDue;
    // Counts sends pushed out at the bound and is never reset.
    quint64 dropped = 0;
    // True from the overflow line until the "room again" line, so each of the two is said once per
    // overflow.
    bool overflowSaid = false;
    // Set by run under the mutex as its very last step; the destructor waits on finishedChanged
    // for it.
    bool finished = false;

    // Atomic because the destructor writes it on the caller's thread while the thread reads it.
    std::atomic<bool> stopping{false};
    // Non-blocking, so the drain loops end when read fails on an empty counter. If eventfd fails
    // this is -1, and the destructor then skips the close.
    const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

    // The thread's own.
    mosquitto* mosq = nullptr;
    // Set by onConnect on success and cleared by onDisconnect, or by serve when a loop step fails.
    bool connected = false;
    QString refusal; // why the broker refused the last connect
    bool downSaid = false;
    bool served = false; // the last connection came up
    // Message id of the offline status published at the stop. onPublish sets offlineTaken once the
    // broker acknowledges that id.
    int offlineMid = 0;
    bool offlineTaken = false;

    ~Shared() {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    // Adds 1 to the eventfd counter so that a poll on the thread returns. The write's result is
    // ignored, since any value already in the counter wakes the poll just the same.
    void wake() const {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
    }

    QString target() const { return broker.target.describe(); }

    void run();
    bool setUp();
    // Connected: the queue's and the retained messages go out.
    void flush();
    // One connection, from its connect until it ends (or the stop).
    QString serve(int rc);
    void waitMs(int ms) const;

    // Runs when the broker answers the connect. A refusal only records its text for serve to
    // report. Success subscribes to the command topic at QoS 1, then marks every queued message
    // unsent and every retained topic due, so that flush sends all of them again on this
    // connection, retained topics first.
    static void onConnect(mosquitto*, void* self, int rc) {
        auto* s = static_cast<Shared*>(self);
        if (rc != 0) {
            s->refusal = connackText(rc);
            return;
        }
        s->connected = true;
        s->refusal.clear();
        if (!s->listenTopic.isEmpty()) {
            const int subscribed =
                mosquitto_subscribe(s->mosq, nullptr, s->listenTopic.constData(), 1);
            if (subscribed != MOSQ_ERR_SUCCESS)
                s->say(QStringLiteral("broker %1: cannot take commands on %2: %3")
                           .arg(s->target(), s->listener.topic, mosquittoText(subscribed)));
        }
        std::lock_guard lock(s->mutex);
        for (Message& message : s->queue)
            message.mid = 0;
        for (const auto& [topic, payload] : s->retained)
            s->retainedDue.insert(topic);
    }
    // A broker whose rules keep the station from its command topic answers
    // the subscription with 0x80.
    static void onSubscribe(mosquitto*, void* self, int, int count, const int* granted) {
        auto* s = static_cast<Shared*>(self);
        // Only the first granted QoS is checked, since just one filter is subscribed.
        if (count >= 1 && granted[0] == 0x80)
            s->say(QStringLiteral("broker %1 refused the subscription to %2: commands are not "
                                  "taken")
                       .arg(s->target(), s->listener.topic));
    }
    // Drops anything whose topic is null or not exactly the command topic. The payload is copied
    // into a QByteArray and handed, with its retain flag, to the listener on this thread.
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message) {
        auto* s = static_cast<Shared*>(self);
        if (!message->topic || s->listenTopic != message->topic)
            return;
        s->listener.heard(QByteArray(static_cast<const char*>(message->payload),
                                     message->payloadlen),
                          message->retain);
    }
    // A certificate refused in the TLS handshake is told only by the log.
    static void onLog(mosquitto* mosq, void* self, int level, const char* text) {
        // Only an error-level line carrying that text sets refusal, replacing any earlier reason
        // for this attempt. certificateText builds the text from the client and the broker's host.
        if (level == MOSQ_LOG_ERR && text && std::strstr(text, "certificate verify failed")) {
            auto* s = static_cast<Shared*>(self);
            s->refusal = certificateText(mosq, s->broker.target.host);
        }
    }
    // Only clears the flag. serve notices the end through the socket or through a failed loop
    // step, and returns.
    static void onDisconnect(mosquitto*, void* self, int) {
        static_cast<Shared*>(self)->connected = false;
    }
    // The broker took message mid. If mid is the offline status, that is marked taken. The queued
    // message with that id leaves the queue; ids of retained or status publishes match none and
    // remove nothing. After an overflow, once the queue is down to half the bound (5000 for a
    // bound of 10000), the recovery line is said with the drop count so far.
    static void onPublish(mosquitto*, void* self, int mid) {
        auto* s = static_cast<Shared*>(self);
        if (mid == s->offlineMid)
            s->offlineTaken = true;
        std::lock_guard lock(s->mutex);
        const auto taken = std::find_if(s->queue.begin(), s->queue.end(),
                                        [mid](const Message& m) { return m.mid == mid; });
        if (taken != s->queue.end())
            s->queue.erase(taken);
        if (s->overflowSaid && s->queue.size() <= s->bound / 2) {
            s->overflowSaid = false;
            s->say(QStringLiteral("broker %1: the queue has room again; %2 messages were dropped")
                       .arg(s->target())
                       .arg(s->dropped));
        }
    }
};

// Creates the client and sets the will (the offline payload, retained, at QoS 1) before any
// connect, so a connection lost without a stop still leaves "offline" on the status topic. A
// client that cannot be made is reported once, and run then skips the whole connect loop.
bool StationPublisher::Shared::setUp() {
    QString why;
    mosq = newMqttClient(broker.target, "station", this, &why);
    if (!mosq) {
        say(QStringLiteral("broker %1 down: %2").arg(target(), why));
        return false;
    }
    mosquitto_will_set(mosq, statusTopic.constData(), int(std::strlen(kOffline)), kOffline, 1, true);
    mosquitto_connect_callback_set(mosq, &Shared::onConnect);
    mosquitto_disconnect_callback_set(mosq, &Shared::onDisconnect);
    mosquitto_publish_callback_set(mosq, &Shared::onPublish);
    mosquitto_subscribe_callback_set(mosq, &Shared::onSubscribe);
    mosquitto_message_callback_set(mosq, &Shared::onMessage);
    mosquitto_log_callback_set(mosq, &Shared::onLog);
    return true;
}

// Sleeps up to ms and returns early once stopping is set. A wake without a stop, such as a send
// during the wait between attempts, drains the eventfd and goes on waiting out the rest. The
// timeout is at least 1 ms, so a remainder that rounds to 0 does not make poll return at once in a
// tight loop.
void StationPublisher::Shared::waitMs(int ms) const {
    pollfd wakeUp{wakeFd, POLLIN, 0};
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!stopping && Clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        ::poll(&wakeUp, 1, int(std::max<qint64>(left.count(), 1)));
        uint64_t count = 0;
        while (::read(wakeFd, &count, sizeof count) > 0) {
        }
    }
}

// Under the mutex, first publishes every due retained payload with no id kept. It then walks the
// queue from the front, where the first kInFlight messages count as in flight whether or not they
// went out before, and only those with mid 0 are published now. Example: with 40 queued and the
// first 10 already out, messages 11 to 32 go now, and 33 to 40 wait for acks to free places. A
// failed publish leaves its message unsent and ends this pass.
void StationPublisher::Shared::flush() {
    std::lock_guard lock(mutex);
    for (const QByteArray& topic : retainedDue) {
        // Every topic in retainedDue is a key of retained, so this finds the stored payload.
        const QByteArray& payload = retained[topic];
        mosquitto_publish(mosq, nullptr, topic.constData(), int(payload.size()),
                          payload.constData(), 1, true);
    }
    retainedDue.clear();
    std::size_t inFlight = 0;
    for (Message& message : queue) {
        if (inFlight == kInFlight)
            break;
        ++inFlight;
        if (message.mid != 0)
            continue;
        if (mosquitto_publish(mosq, &message.mid, message.topic.constData(),
                              int(message.payload.size()), message.payload.constData(), 1,
                              false) != MOSQ_ERR_SUCCESS) {
            message.mid = 0;
            break;
        }
    }
}

// Runs one connection from its connect result until it fails or the stop completes. It returns the
// reason for the down line, or an empty string after a stop. Each turn handles the first sign of
// connection, flushes while connected and handles the stop. It then polls the socket and the
// eventfd for up to a second and runs the read, write and misc steps, each only if the step before
// it succeeded.
QString StationPublisher::Shared::serve(int rc) {
    // A TLS handshake may fail within the connect already, told by the log.
    if (rc != MOSQ_ERR_SUCCESS)
        return refusal.isEmpty() ? failureText(rc, errno) : refusal;
    // Makes the "back" line and served happen once per connection, not on every turn.
    bool wasConnected = false;
    Clock::time_point stopBy{};
    for (;;) {
        if (connected && !wasConnected) {
            wasConnected = true;
            served = true;
            if (std::exchange(downSaid, false))
                say(QStringLiteral("broker %1 back").arg(target()));
        }
        if (connected)
            flush();
        // A stop while not connected ends at once. A connected stop publishes the offline status
        // once and gives the queue until kStopWaitMs to be taken. The disconnect goes out when the
        // queue is empty and the offline status was acked, or at the deadline, and one loop_write
        // pushes it out before the return.
        if (stopping) {
            if (!connected)
                return {};
            // A zero stopBy means this connection has not yet seen the stop.
            if (stopBy == Clock::time_point{}) {
                stopBy = Clock::now() + std::chrono::milliseconds(kStopWaitMs);
                mosquitto_publish(mosq, &offlineMid, statusTopic.constData(),
                                  int(std::strlen(kOffline)), kOffline, 1, true);
            }
            bool emptied = false;
            {
                std::lock_guard lock(mutex);
                emptied = queue.empty();
            }
            if ((emptied && offlineTaken) || Clock::now() >= stopBy) {
                mosquitto_disconnect(mosq);
                mosquitto_loop_write(mosq, 1);
                return {};
            }
        }
        // A negative socket means libmosquitto has no connection open, which can happen after
        // onDisconnect.
        const int socket = mosquitto_socket(mosq);
        if (socket < 0)
            return refusal.isEmpty() ? QStringLiteral("the broker closed the connection") : refusal;
        pollfd fds[2] = {{socket, short(POLLIN | (mosquitto_want_write(mosq) ? POLLOUT : 0)), 0},
                         {wakeFd, POLLIN, 0}};
        ::poll(fds, 2, stopping ? 50 : 1000);
        // Cleared so that the errno read after a failed step belongs to that step.
        errno = 0;
        // Hang-up and error also go to loop_read, which reports the failure in its result.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
            rc = mosquitto_loop_read(mosq, 1);
        if (rc == MOSQ_ERR_SUCCESS && (fds[0].revents & POLLOUT))
            rc = mosquitto_loop_write(mosq, 1);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop_misc(mosq);
        // Drained so the next poll blocks again until a new wake.
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            while (::read(wakeFd, &count, sizeof count) > 0) {
            }
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            // errno is saved before anything else can change it.
            const int error = errno;
            connected = false;
            return refusal.isEmpty() ? failureText(rc, error) : refusal;
        }
    }
}

// The thread's body. The first attempt connects with host, port and keepalive, and later attempts
// reconnect with the same settings. After each attempt every queued message is marked unsent, so
// the next connection sends it again. Unless stopping, the down line is then said once per outage
// and the thread waits before the next attempt. finished is set even when setUp failed, so the
// destructor does not wait out its whole timeout.
void StationPublisher::Shared::run() {
    if (setUp()) {
        // Kept as a local so the pointer given to connect stays valid for every attempt.
        const QByteArray host = broker.target.host.toUtf8();
        int retryMs = kFirstRetryMs;
        bool first = true;
        while (!stopping) {
            refusal.clear();
            // Cleared so that serve reads the errno of this connect if it fails.
            errno = 0;
            const int rc = first ? mosquitto_connect_async(mosq, host.constData(),
                                                           broker.target.port, broker.keepAliveS)
                                 : mosquitto_reconnect_async(mosq);
            first = false;
            const QString why = serve(rc);
            {
                std::lock_guard lock(mutex);
                for (Message& message : queue)
                    message.mid = 0;
            }
            if (stopping)
                break;
            if (!std::exchange(downSaid, true))
                say(QStringLiteral("broker %1 down: %2").arg(target(), why));
            // A connection that came up starts the waits over.
            retryMs = std::exchange(served, false) ? kFirstRetryMs
                                                   : std::min(retryMs * 2, kLastRetryMs);
            // After attempts that never connected, the waits go 2000, 4000, 8000 and 16000 ms,
            // then 30000 for each one after; an attempt that did connect before failing is
            // followed by 1000 ms.
            waitMs(retryMs);
        }
        mosquitto_destroy(mosq);
    }
    std::lock_guard lock(mutex);
    finished = true;
    finishedChanged.notify_all();
}

// Fills Shared before the thread starts, so the thread reads these fields without the mutex. The
// status topic is seeded with the online payload in retained, so every connection's first flush
// publishes it. The thread holds its own copy of the shared_ptr and is detached.
StationPublisher::StationPublisher(const StationBroker& broker, const QString& statusTopic,
                                   Say say, std::size_t bound, Listener listener)
    : shared_(std::make_shared<Shared>()) {
    shared_->broker = broker;
    shared_->statusTopic = statusTopic.toUtf8();
    shared_->say = std::move(say);
    // A bound of 0 becomes 1, so send always keeps the newest message.
    shared_->bound = std::max<std::size_t>(bound, 1);
    if (listener.heard && !listener.topic.isEmpty()) {
        shared_->listenTopic = listener.topic.toUtf8();
        shared_->listener = std::move(listener);
    }
    shared_->retained[shared_->statusTopic] = kOnline;
    std::thread([shared = shared_] { shared->run(); }).detach();
}

StationPublisher::~StationPublisher() {
    shared_->stopping = true;
    shared_->wake();
    // The thread keeps what it shares alive, and ends alone if the broker
    // holds it past this wait.
    std::unique_lock lock(shared_->mutex);
    // Waits at most 2000 ms, which is kStopWaitMs plus 500 and longer than serve's own drain
    // deadline. stopping and the wake already cut short any wait between attempts.
    shared_->finishedChanged.wait_for(lock, std::chrono::milliseconds(kStopWaitMs + 500),
                                      [this] { return shared_->finished; });
}

// A payload equal to the one already kept changes nothing and wakes nobody. Otherwise it is stored
// and its topic marked due, and the wake comes only after the lock is released.
void StationPublisher::retain(const QString& topic, const QByteArray& payload) {
    const QByteArray key = topic.toUtf8();
    {
        std::lock_guard lock(shared_->mutex);
        QByteArray& kept = shared_->retained[key];
        if (kept == payload)
            return;
        kept = payload;
        shared_->retainedDue.insert(key);
    }
    shared_->wake();
}

// At the bound the oldest message goes, even one already handed to libmosquitto, whose later ack
// then matches nothing. The overflow line is said once, under the mutex, until onPublish says
// there is room again.
void StationPublisher::send(const QString& topic, const QByteArray& payload) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->queue.size() >= shared_->bound) {
            shared_->queue.pop_front();
            ++shared_->dropped;
            if (!std::exchange(shared_->overflowSaid, true))
                shared_->say(QStringLiteral("broker %1: %2 messages wait for it; the oldest are "
                                            "dropped from now on")
                                 .arg(shared_->target())
                                 .arg(shared_->bound));
        }
        shared_->queue.push_back({topic.toUtf8(), payload, 0});
    }
    shared_->wake();
}

// Counts both messages handed to libmosquitto and not yet acked and those still waiting their
// turn.
std::size_t StationPublisher::waiting() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->queue.size();
}

quint64 StationPublisher::dropped() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->dropped;
}

} // namespace cantrel
