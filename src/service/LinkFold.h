#pragma once

#include "service/ServiceBus.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace cantrel {

// What the person is told of the link: a device that drops and comes back
// every few seconds must not leave dozens of alerts. A drop is told once it
// has lasted kSettle; one that mends within that is told as a single
// "link back" that says when it went down; a link that comes back is told
// once it has stayed up for kSettle. Drops folded into a telling are counted
// in its detail. The as-run log keeps every event; this is only the telling.
class LinkFold final : public QObject {
    Q_OBJECT
  public:
    using Tell = std::function<void(const ServiceEvent& event)>;

    explicit LinkFold(Tell tell, std::chrono::milliseconds settle = kSettle,
                      QObject* parent = nullptr);

    // A "link down" or "link back" event, as logged.
    void take(const ServiceEvent& event);
    // Tells at once what is held, for a run that ends.
    void flush();

    static constexpr std::chrono::milliseconds kSettle = std::chrono::seconds(10);

  private:
    enum class State {
        Up,        // as last told (or never down)
        DownHeld,  // down, not yet told
        BlipHeld,  // went down and came back before it was told
        DownTold,  // down, and told so
        BackHeld,  // back after a told drop, not yet told
    };
    void settled();
    // event's detail with the drops it stands for.
    ServiceEvent withDrops(ServiceEvent event) const;

    Tell tell_;
    QTimer timer_;
    State state_ = State::Up;
    // The first drop of what is held, and how many drops it stands for.
    ServiceEvent firstDown_;
    int drops_ = 0;
    ServiceEvent lastBack_;
};

} // namespace cantrel
