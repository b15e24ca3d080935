/*
 * Holds a per-output status board under one mutex. show sets which outputs are listed, add and
 * checked fill in answers and link-test results from any thread, and lines renders the board.
 */
#include "device/network/RelayStatusBoard.h"

#include "device/network/RelayWorker.h"
#include "platform/ProgramError.h"

#include <QDateTime>

namespace cantrel {

void RelayStatusBoard::show(const OutputMap& map) {
    QMutexLocker lock(&mutex_);
    std::map<int, Entry> shown;
    for (const auto& [output, target] : map.outputs) {
        Entry entry{target.describe(), {}, {}};
        // An output keeps its last answer and down note only while its describe() text is
        // unchanged. Outputs missing from the new map are dropped.
        if (const auto before = outputs_.find(output);
            before != outputs_.end() && before->second.target == entry.target)
            entry = before->second;
        shown[output] = entry;
    }
    outputs_ = std::move(shown);
}

void RelayStatusBoard::clear() {
    QMutexLocker lock(&mutex_);
    outputs_.clear();
}

void RelayStatusBoard::add(int output, const PulseAnswer& answer) {
    if (!answer.given)
        return;
    // The time is formatted before locking, so the mutex is not held while the clock is read.
    const QString at = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"));
    QMutexLocker lock(&mutex_);
    const auto entry = outputs_.find(output);
    // Answers for outputs not shown, or arriving after clear, are dropped.
    if (entry == outputs_.end())
        return;
    entry->second.lastAnswer =
        answer.failure.isEmpty()
            ? QStringLiteral("confirmed at %1").arg(at)
            : QStringLiteral("failed at %1: %2")
                  .arg(at, TextFailure::withDetail(answer.failure, answer.detail));
}

void RelayStatusBoard::checked(int output, const QString& why) {
    QMutexLocker lock(&mutex_);
    // A later empty why clears the down note, because each test result overwrites it.
    if (const auto entry = outputs_.find(output); entry != outputs_.end())
        entry->second.down = why;
}

QStringList RelayStatusBoard::lines() const {
    QMutexLocker lock(&mutex_);
    QStringList lines;
    for (const auto& [output, entry] : outputs_) {
        QString line = QStringLiteral("Output %1  %2  %3")
                           .arg(QString::number(output), entry.target,
                                entry.lastAnswer.isEmpty() ? QStringLiteral("no answer yet")
                                                           : entry.lastAnswer);
        if (!entry.down.isEmpty())
            line += QStringLiteral("  down: ") + entry.down;
        lines << line;
    }
    return lines;
}

} // namespace cantrel
