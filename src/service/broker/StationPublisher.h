#pragma once

#include "device/network/OutputMap.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace cantrel {

// The station's side of its broker: one MQTT client on a thread of its own,
// connected ahead and kept connected (again and again after an outage),
// with the broker's last will setting the station's status "offline".
// Nothing here ever waits for the broker: a message is queued and the call
// returns. Messages sent go out at QoS 1 in order, and stay queued until the
// broker has taken them, so that after an outage the ones written meanwhile
// go out then, in order; past the bound the oldest are dropped, and said.
class StationPublisher {
  public:
    // What the station should tell its log and its person: the broker went
    // down and why, came back, or the queue overflowed. Called on any
    // thread, and must not call back here.
    using Say = std::function<void(const QString& line)>;

    // The messages on one topic that the station takes (its commands), each
    // handed to heard on the publisher's thread with whether the broker
    // kept it retained. Subscribed at every connect, in a session that ends
    // with the connection: what was sent while the station was away is
    // never taken late.
    struct Listener {
        QString topic;
        std::function<void(const QByteArray& payload, bool retained)> heard;
    };

    // statusTopic: where "online" is retained while connected, and the will
    // leaves "offline".
    StationPublisher(const StationBroker& broker, const QString& statusTopic, Say say,
                     std::size_t bound = kQueueBound, Listener listener = {});
    // Leaves "offline" on the status topic, waits a little for what is
    // queued, and lets go: a stop never waits for a broker that does not
    // answer.
    ~StationPublisher();
    StationPublisher(const StationPublisher&) = delete;
    StationPublisher& operator=(const StationPublisher&) = delete;

    // Any thread. The topic's last payload, retained on the broker and sent
    // again on each new connection.
    void retain(const QString& topic, const QByteArray& payload);
    // Any thread. One message, in its turn.
    void send(const QString& topic, const QByteArray& payload);

    // Any thread: messages sent and not yet taken by the broker; how many
    // were dropped at the bound.
    std::size_t waiting() const;
    quint64 dropped() const;

    static constexpr std::size_t kQueueBound = 10000;
    // How long the stop waits for the queue to empty.
    static constexpr int kStopWaitMs = 1500;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace cantrel
