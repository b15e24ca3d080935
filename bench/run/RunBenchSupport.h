// What the run benchmarks share: a schedule of a row every second on COM1,
// the simulated device that answers it, and the lateness its log shows.
#pragma once

#include "device/DeviceTestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace cantrel::bench {

inline QString bin() {
    return QCoreApplication::applicationDirPath();
}

// A day file with a row every second from `first` on, outputs 2 to 16 in
// turn, and the calendar and settings that run it every day on COM1.
struct Schedule {
    QTemporaryDir dir;
    QDateTime first;
    int rows;

    explicit Schedule(int count, int leadSeconds = 4)
        : first(QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + leadSeconds)),
          rows(count) {
        QByteArray day;
        for (int i = 0; i < rows; ++i)
            day += first.addSecs(i).toString("HH:mm:ss").toUtf8() + "," +
                   QByteArray::number(i % 15 + 2) + ",,\r\n";
        write("day.24h", day);
        // Every day runs it, so rows past midnight fire on the next day.
        QByteArray month;
        for (int d = 1; d <= 31; ++d)
            month += QByteArray::number(d) + " " + dir.filePath("day.24h").toUtf8() + "\r\n";
        write("month.31d", month);
        write("Cantrel.ini", "file31d=" + dir.filePath("month.31d").toUtf8() + "\r\nPort=2\r\n");
    }
    void write(const QString& name, const QByteArray& bytes) const {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(name));
    }
    // Until a second after the last row.
    int msToEnd() const {
        return int(QDateTime::currentDateTime().msecsTo(first.addSecs(rows + 1)));
    }
};

// Row index -> ms from the start of its second to the request's arrival, from
// a device's log. Output 0 is the link test, output 1 the device's own
// selection at the first test; the rows' outputs tell a late request from
// the next row's.
inline std::map<int, double> latenessFromLog(const QString& path, const Schedule& schedule) {
    std::map<int, double> late;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return late;
    static const QRegularExpression request(
        "^(\\S+ \\d\\d:\\d\\d:\\d\\d)\\.(\\d{6}) FD 00 ([0-9A-F]{2}) ");
    const qint64 firstS = schedule.first.toSecsSinceEpoch();
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QRegularExpressionMatch m = request.match(QString::fromLatin1(line));
        if (!m.hasMatch() || m.captured(3) == "00" || m.captured(3) == "01")
            continue;
        const qint64 second =
            QDateTime::fromString(m.captured(1), "yyyy-MM-dd HH:mm:ss").toSecsSinceEpoch();
        const int output = m.captured(3).toInt(nullptr, 16);
        for (int i = int(second - firstS); i >= 0 && i > int(second - firstS) - 3; --i) {
            if (i < schedule.rows && i % 15 + 2 == output && !late.count(i)) {
                late[i] = double(second - firstS - i) * 1000.0 + m.captured(2).toDouble() / 1000.0;
                break;
            }
        }
    }
    return late;
}

struct Figures {
    double p50 = 0, p99 = 0, worst = 0;
    size_t count = 0;
};

inline Figures figuresOf(std::vector<double> ms) {
    Figures f;
    f.count = ms.size();
    if (ms.empty())
        return f;
    std::sort(ms.begin(), ms.end());
    const auto at = [&ms](double q) { return ms[std::min(ms.size() - 1, size_t(q * ms.size()))]; };
    f.p50 = at(0.50);
    f.p99 = at(0.99);
    f.worst = ms.back();
    return f;
}

inline std::vector<double> values(const std::map<int, double>& late) {
    std::vector<double> v;
    for (const auto& [row, ms] : late)
        v.push_back(ms);
    return v;
}

// The contender's lateness less the floor's, row by row.
inline std::vector<double> extraOver(const std::map<int, double>& late,
                              const std::map<int, double>& floor) {
    std::vector<double> v;
    for (const auto& [row, ms] : late)
        if (const auto f = floor.find(row); f != floor.end())
            v.push_back(ms - f->second);
    return v;
}

// The simulated device in a folder of its own, or null after a skip.
inline std::unique_ptr<test::DevSim> startDevice(benchmark::State& state, const Schedule& schedule,
                                    const QString& name, const QStringList& extra = {}) {
    const QString dir = schedule.dir.filePath(name);
    QDir().mkpath(dir);
    auto device = std::make_unique<test::DevSim>(bin() + "/cantrel-devsim", dir);
    if (!device->start(QStringList{"--micro"} + extra)) {
        state.SkipWithError("cantrel-devsim did not start");
        return nullptr;
    }
    return device;
}

} // namespace cantrel::bench
