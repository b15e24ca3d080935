#pragma once

#include <QString>

#include <optional>

namespace cantrel {

// One run of the schedule per user at a time: `cantrel --run`, or the window
// in Run mode, holds a lock on a file beside the as-run log they share for
// as long as it runs, and the file says who holds it. The lock goes with the
// process, however it ends; the operator never clears it by hand.
class RunLock {
  public:
    enum class Who { Service, Window };
    struct Holder {
        Who who = Who::Service;
        qint64 processId = 0; // 0 when the holder has not said it yet
    };

    // By default run.lock in the as-run log's folder.
    explicit RunLock(QString path = defaultPath());
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    static QString defaultPath();

    // Takes the lock if nobody holds it, and says who does; true once held
    // (also when it was held already). False and holder set when another
    // process holds it; false and why set when the file cannot be used.
    bool take(Who me, Holder* holder, QString* why = nullptr);
    void release();
    bool held() const { return fd_ >= 0; }

    // "cantrel --run (process 1234)", "the window in Run mode (process 1234)".
    static QString describe(const Holder& holder);

  private:
    QString path_;
    int fd_ = -1;
};

} // namespace cantrel
