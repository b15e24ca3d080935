#include "service/broker/BrokerReport.h"

#include "platform/ProgramError.h"
#include "service/RunService.h"

namespace cantrel {

BrokerReport::BrokerReport(RunService& service, const StationBroker& broker,
                           std::function<void(const QString&)> tell, QObject* parent)
    : QObject(parent), service_(service), topics_{broker.target.topic},
      run_(runText(service.since())), tell_(std::move(tell)), commands_(broker.commands),
      publisher_(
          broker, topics_.status(),
          [back = back_, this](const QString& line) { back.post([this, line] { tell_(line); }); },
          StationPublisher::kQueueBound,
          {topics_.command(), [back = back_, this](const QByteArray& message, bool retained) {
               back.post([this, message, retained] { take(message, retained); });
           }}) {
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

void BrokerReport::take(const QByteArray& message, bool retained) {
    // An empty message takes a retained one off the broker: it asks nothing.
    if (message.isEmpty())
        return;
    StationCommand command = readCommand(message, retained);
    if (!commands_)
        command.fault = QStringLiteral("Commands are off on this station: commands=on on the "
                                       "station line of its outputs.conf turns them on");
    if (!command.fault.isEmpty()) {
        answer(command.id, command.fault);
        return;
    }
    const QJsonValue id = command.id;
    try {
        if (command.kind == StationCommand::Kind::Execute) {
            service_.executeRow(command.number, RunService::kOverTheBroker);
            answer(id, {});
            return;
        }
        service_.fireOutput(command.number, RunService::kOverTheBroker,
                            [back = back_, this, id](const QString& failure) {
                                back.post([this, id, failure] { answer(id, failure); });
                            });
    } catch (const TextFailure& failure) {
        answer(id, failure.oneLine());
    } catch (const std::exception& failure) {
        answer(id, QString::fromLocal8Bit(failure.what()));
    }
}

void BrokerReport::answer(const QJsonValue& id, const QString& failure) {
    publisher_.send(topics_.answer(), answerMessage(id, failure));
}

void BrokerReport::sendEvent(const QString& topic, quint64 seq, const ServiceEvent& event) {
    publisher_.send(topic, eventMessage(run_, seq, event));
}

} // namespace cantrel
