#pragma once

#include "device/network/OutputMap.h"
#include "platform/PostBack.h"
#include "service/broker/StationMessages.h"
#include "service/broker/StationPublisher.h"

#include <QObject>

#include <functional>

namespace cantrel {

class RunService;

// What `cantrel --run` tells its broker, as the service tells the bus: the
// state, retained, as it changes; every as-run event as it is written, in
// order and numbered; the alerts; and Home Assistant's discovery, so the
// station shows on a dashboard by itself. It answers each command heard on
// the station's command topic: refused while the station line does not turn
// commands on, else taken as the bus takes its calls, and logged as fired or
// executed "by hand over the broker".
class BrokerReport final : public QObject {
    Q_OBJECT
  public:
    // tell: a line for the run's own output (the broker down and why, back,
    // the queue full), on this object's thread.
    BrokerReport(RunService& service, const StationBroker& broker,
                 std::function<void(const QString&)> tell, QObject* parent = nullptr);
    ~BrokerReport() override;

    // The run has ended: the state says so, before the station goes offline.
    void runEnded();

    const StationPublisher& publisher() const { return publisher_; }

  private:
    void sendEvent(const QString& topic, quint64 seq, const ServiceEvent& event);
    void take(const QByteArray& message, bool retained);
    void answer(const QJsonValue& id, const QString& failure);

    RunService& service_;
    const StationTopics topics_;
    const QString run_;
    const std::function<void(const QString&)> tell_;
    const bool commands_;
    PostBack back_{this};
    StationPublisher publisher_;
    quint64 events_ = 0;
    quint64 alerts_ = 0;
    bool ended_ = false;
};

} // namespace cantrel
