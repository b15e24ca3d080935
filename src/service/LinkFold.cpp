/*
 * Debounces link down and link back events before telling them. A change is held until the settle
 * timer runs out with nothing new. Drops and returns inside that time fold into the one event
 * told, with a note of how many there were. Any event other than link down counts as back, and
 * flush() tells whatever is held at once.
 */
#include "service/LinkFold.h"

namespace cantrel {

namespace {

// "12:00:03" of "2026-12-10 12:00:03.250 +01:00".
QString clockTime(const ServiceEvent& event) {
    return event.time.mid(11, 8);
}

} // namespace

LinkFold::LinkFold(Tell tell, std::chrono::milliseconds settle, QObject* parent)
    : QObject(parent), tell_(std::move(tell)) {
    timer_.setSingleShot(true);
    timer_.setInterval(settle);
    connect(&timer_, &QTimer::timeout, this, &LinkFold::settled);
}

void LinkFold::take(const ServiceEvent& event) {
    const bool down = event.event.event == QLatin1String("link down");
    switch (state_) {
    case State::Up:
        if (!down)
            return;
        // The first drop is held; its time and detail are quoted later, and drops_ counts the
        // downs since the last tell.
        firstDown_ = event;
        drops_ = 1;
        state_ = State::DownHeld;
        timer_.start();
        return;
    case State::DownHeld:
        if (down)
            return;
        lastBack_ = event;
        state_ = State::BlipHeld;
        // Each change restarts the timer, so the settle time counts from the latest change.
        timer_.start();
        return;
    case State::BlipHeld:
        if (!down)
            return;
        // Back and down again before settling: one more short drop, still held as down.
        ++drops_;
        state_ = State::DownHeld;
        timer_.start();
        return;
    case State::DownTold:
        if (down)
            return;
        lastBack_ = event;
        state_ = State::BackHeld;
        timer_.start();
        return;
    case State::BackHeld:
        if (!down)
            return;
        // Still down as far as the person knows: nothing new to tell.
        ++drops_;
        state_ = State::DownTold;
        // Nothing is held any more, so the pending back is never told.
        timer_.stop();
        return;
    }
}

void LinkFold::flush() {
    // Only a held state runs the timer, so an inactive timer means there is nothing to tell.
    if (timer_.isActive()) {
        timer_.stop();
        settled();
    }
}

void LinkFold::settled() {
    switch (state_) {
    case State::DownHeld:
        state_ = State::DownTold;
        tell_(withDrops(firstDown_));
        // Drops from here on are counted against the back to come.
        firstDown_ = {};
        drops_ = 0;
        return;
    case State::BlipHeld:
    case State::BackHeld:
        state_ = State::Up;
        // From BlipHeld, firstDown_ is still set; from BackHeld it was cleared when the down was
        // told.
        tell_(withDrops(lastBack_));
        drops_ = 0;
        return;
    case State::Up:
    case State::DownTold:
        return;
    }
}

ServiceEvent LinkFold::withDrops(ServiceEvent event) const {
    const bool isDown = event.event.event == QLatin1String("link down");
    // A drop told at once, or a back after a drop told on its own: as it is.
    if ((isDown && drops_ <= 1) || (!isDown && drops_ == 0))
        return event;
    // With drops_ 3, a down gains "(after 2 short drops since 12:00:03)". A back from BlipHeld
    // with drops_ 1 gains "(down once since 12:00:03: " and the down's detail. A back after a told
    // down with drops_ 2 gains "(it went down 2 more times meanwhile)".
    QString& detail = event.event.detail;
    if (isDown)
        detail += QStringLiteral(" (after %1 since %2)")
                      .arg(drops_ == 2 ? QStringLiteral("a short drop")
                                       : QStringLiteral("%1 short drops").arg(drops_ - 1),
                           clockTime(firstDown_));
    else if (firstDown_.time.isEmpty())
        detail += QStringLiteral(" (it went down %1 more %2 meanwhile)")
                      .arg(QString::number(drops_), drops_ == 1 ? QStringLiteral("time")
                                                                : QStringLiteral("times"));
    else
        detail += QStringLiteral(" (down %1 since %2: %3)")
                      .arg(drops_ == 1 ? QStringLiteral("once")
                                       : QStringLiteral("%1 times").arg(drops_),
                           clockTime(firstDown_), firstDown_.event.detail);
    return event;
}

} // namespace cantrel
