#pragma once

#include "device/network/OutputMap.h"

#include <QMutex>
#include <QStringList>

#include <map>

namespace cantrel {

struct PulseAnswer;

// Each output's relay and what it last answered, for the status: filled in
// by the relays' threads, read from any thread.
class RelayStatusBoard {
  public:
    // The relays now in force; answers of outputs whose target changed go.
    void show(const OutputMap& map);
    void clear();
    void add(int output, const PulseAnswer& answer);
    // What the last link test found: why the relay is not there, empty
    // when it is.
    void checked(int output, const QString& why);
    // "Output 9  http GET http://10.0.0.9/relay/0  confirmed at 08:00:00",
    // by output; "failed at 08:00:00: <text>: <detail>", or "no answer yet";
    // then "  down: <why>" while the last link test did not find it.
    QStringList lines() const;

  private:
    struct Entry {
        QString target;
        QString lastAnswer;
        QString down;
    };
    mutable QMutex mutex_;
    std::map<int, Entry> outputs_;
};

} // namespace cantrel
