#pragma once

#include <QMetaObject>
#include <QMutex>
#include <QObject>

#include <functional>
#include <memory>

namespace cantrel {

// A way back to an object's thread for calls made on threads that may
// outlive it (a worker left to finish a slow call): calls posted once the
// object has forgotten them are dropped, never run on a dead object.
class PostBack {
  public:
    explicit PostBack(QObject* receiver) : state_(std::make_shared<State>()) {
        state_->receiver = receiver;
    }
    // Any thread: runs call on the receiver's thread, unless forgotten.
    void post(std::function<void()> call) const {
        QMutexLocker lock(&state_->mutex);
        if (state_->receiver)
            QMetaObject::invokeMethod(state_->receiver, std::move(call), Qt::QueuedConnection);
    }
    // In the receiver's destructor, before anything the calls touch goes.
    void forget() {
        QMutexLocker lock(&state_->mutex);
        state_->receiver = nullptr;
    }

  private:
    struct State {
        QMutex mutex;
        QObject* receiver = nullptr;
    };
    std::shared_ptr<State> state_;
};

} // namespace cantrel
