#include "service/broker/BrokerReport.h"

#include "service/RunService.h"

namespace cantrel {

BrokerReport::BrokerReport(RunService& service, const StationBroker& broker,
                           std::function<void(const QString&)> tell, QObject* parent)
    : QObject(parent), service_(service), topics_{broker.target.topic},
      run_(runText(service.since())), tell_(std::move(tell)),
      publisher_(broker, topics_.status(), [back = back_, this](const QString& line) {
          back.post([this, line] { tell_(line); });
      }) {
    for (const auto& [topic, config] : discoveryMessages(topics_, broker.name()))
        publisher_.retain(topic, config);
    // The state goes once the run has taken up its files (its first
    // change), not as the empty one it starts from.
    // The events the run logged before this was made, then each as it comes.
    for (const ServiceEvent& event : service_.recentEvents())
        sendEvent(topics_.events(), ++events_, event);
    connect(&service_, &RunService::eventLogged, this,
            [this](const ServiceEvent& event) { sendEvent(topics_.events(), ++events_, event); });
    // Alerts come as they are told (a link drop is told once it lasted):
    // numbered apart.
    connect(&service_, &RunService::alerted, this,
            [this](const ServiceEvent& event) { sendEvent(topics_.alerts(), ++alerts_, event); });
    connect(&service_, &RunService::stateChanged, this, [this] {
        if (!ended_)
            publisher_.retain(topics_.state(), stateMessage(service_.state(), true));
    });
}

// Calls still posted by the publisher's thread are dropped.
BrokerReport::~BrokerReport() {
    back_.forget();
}

void BrokerReport::runEnded() {
    ended_ = true;
    publisher_.retain(topics_.state(), stateMessage(service_.state(), false));
}

void BrokerReport::sendEvent(const QString& topic, quint64 seq, const ServiceEvent& event) {
    publisher_.send(topic, eventMessage(run_, seq, event));
}

} // namespace cantrel
