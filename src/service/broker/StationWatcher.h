#pragma once

#include "device/network/OutputMap.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace cantrel {

// The watcher's side of the broker: subscribed to the status, state and
// events of every station under a prefix, on libmosquitto's own thread, and
// subscribed again after each reconnect.
class StationWatcher {
  public:
    // Both are called on libmosquitto's thread.
    using Heard = std::function<void(const QString& topic, const QByteArray& payload)>;
    using Say = std::function<void(const QString& line)>;

    StationWatcher(const StationBroker& broker, const QString& prefix, Heard heard, Say say);
    ~StationWatcher();
    StationWatcher(const StationWatcher&) = delete;
    StationWatcher& operator=(const StationWatcher&) = delete;

    // Why it could not start watching; empty once it is under way.
    const QString& failure() const { return failure_; }

  private:
    struct Client;
    std::unique_ptr<Client> client_;
    QString failure_;
};

} // namespace cantrel
