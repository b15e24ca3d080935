#pragma once

#include "service/ServiceBus.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <vector>

#include <sys/types.h>

namespace cantrel {

// The alert command (CANTREL_ALERT): a program of the user's, started for
// each event that matters with the event's log fields as its eight
// arguments, never through a shell, so it can send an e-mail or a chat
// message. The same fields, whole, come on its standard input, each ended by
// a NUL byte; an argument longer than kArgumentChars is cut there and ends
// in "…" (a long comment must not keep the command from starting).
//
// It is not waited for: its end is collected as the event loop goes on. At
// most kMostRunning run at once; later events wait their turn, up to
// kMostWaiting, and those that find no room are counted and told in one
// alert of their own ("alerts not sent") once there is room again. A command
// still running after its time limit is stopped, with what it started. A
// failure to start, an end other than status 0 and a stop are each said
// through say. It never stops the run.
class AlertCommand final : public QObject {
    Q_OBJECT
  public:
    using LineWriter = std::function<void(const QString& line)>;

    AlertCommand(QString program, LineWriter say, QObject* parent = nullptr,
                 std::chrono::milliseconds timeLimit = kTimeLimit);
    // Commands still running are left to run; events still waiting are said
    // as not sent.
    ~AlertCommand() override;

    // The program CANTREL_ALERT names, or empty.
    static QString fromEnvironment();

    void run(const ServiceEvent& event);
    // Commands started and not yet ended.
    int running() const { return int(running_.size()); }
    // Nothing running, waiting or still to be counted.
    bool idle() const { return running_.empty() && waiting_.empty() && notSent_.count == 0; }

    static constexpr int kMostRunning = 8;
    static constexpr int kMostWaiting = 64;
    static constexpr std::chrono::milliseconds kTimeLimit = std::chrono::seconds(60);
    static constexpr int kArgumentChars = 4000;

  private:
    void startWaiting();
    void start(const ServiceEvent& event);
    void collect();

    struct Running {
        pid_t pid;
        QString label;
        QDeadlineTimer deadline;
        bool stopped = false;
    };
    // The events that found no room, since they were last told.
    struct NotSent {
        int count = 0;
        QString first;
        QString last;
    };
    const QString program_;
    LineWriter say_;
    const std::chrono::milliseconds timeLimit_;
    std::vector<Running> running_;
    std::deque<ServiceEvent> waiting_;
    NotSent notSent_;
    QTimer collector_;
};

} // namespace cantrel
