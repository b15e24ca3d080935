// Many stations on one broker:
// - watcher: how many events a second `cantrel --watch` keeps up with. Twenty
//   stations (publishers of the benchmark's own) each send their events at
//   once to a real mosquitto on loopback; the watcher draws its board once
//   for each event it takes, so the time from the first send to its last
//   board gives its pace, the broker's included.
// - watcherDelay: one event at a time, from a station's send to the board
//   that shows it.
// - queue_at_bound: the memory a station's publishing queue takes when the
//   broker is away and the queue holds its bound of messages, each an as-run
//   event as the station sends it (about 250 bytes).
#include "network/MosquittoBroker.h"
#include "service/broker/StationMessages.h"
#include "service/broker/StationPublisher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace cantrel;

namespace {

StationBroker stationOn(int port, const QString& topic) {
    return parseOutputMap(
               QStringLiteral("station broker=mqtt://127.0.0.1:%1 topic=%2\n").arg(port).arg(topic).toUtf8())
        .station.value();
}

QByteArray firedEvent(const QString& run, quint64 seq) {
    const ServiceEvent event = ServiceEvent::fromFields(
        {"2026-12-14 08:00:00.002 +00:00", "fired", "08:00:00", "3", "Morning bell, block A",
         "/home/bells/media/bell-long.wav", "2", ""});
    return eventMessage(run, seq, event);
}

long residentKiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

// A broker, twenty stations played by publishers, and `cantrel --watch`
// with every station on its board; counts the boards the watcher draws.
struct Watched {
    static constexpr int kStations = 20;
    MosquittoBroker broker;
    QTemporaryDir config;
    std::vector<std::unique_ptr<StationPublisher>> publishers;
    QProcess watch;
    qint64 boards = 0;
    const QString run = QStringLiteral("2026-12-14T07:00:00.000Z");

    bool start() {
        // Room for the whole burst in the broker's queue for each
        // subscriber: by default it drops past 1000 waiting.
        if (!broker.start({QStringLiteral("allow_anonymous true"),
                           QStringLiteral("max_queued_messages 20000")}))
            return false;
        QDir(config.path()).mkpath(QStringLiteral("cantrel"));
        QFile map(config.filePath(QStringLiteral("cantrel/outputs.conf")));
        map.open(QIODevice::WriteOnly);
        map.write(QStringLiteral("station broker=mqtt://127.0.0.1:%1 topic=bench/office\n")
                      .arg(broker.port())
                      .toUtf8());
        map.close();
        map.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        for (int i = 0; i < kStations; ++i) {
            const QString topic = QStringLiteral("bench/s%1").arg(i);
            publishers.push_back(std::make_unique<StationPublisher>(
                stationOn(broker.port(), topic), topic + QStringLiteral("/status"),
                [](const QString&) {}));
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        watch.setProcessEnvironment(env);
        watch.start(QStringLiteral(CANTREL_BIN "/cantrel"), {QStringLiteral("--watch")});
        // Every station on the board, and nothing more coming.
        QElapsedTimer waited;
        waited.start();
        qint64 before = -1;
        while (waited.elapsed() < 10000) {
            watch.waitForReadyRead(200);
            read();
            if (boards > kStations && boards == before)
                return true;
            before = boards;
        }
        return false;
    }
    void read() { boards += watch.readAllStandardOutput().count("Stations under"); }
    void send(int station, quint64 seq) {
        publishers[station]->send(QStringLiteral("bench/s%1/events").arg(station),
                                  firedEvent(run, seq));
    }
    ~Watched() {
        watch.terminate();
        watch.waitForFinished(5000);
    }
};

// Each station sends range(0) events at once.
void watcher(benchmark::State& state) {
    const int perStation = int(state.range(0));
    for (auto _ : state) {
        Watched w;
        if (!w.start()) {
            state.SkipWithError("the watcher did not show the stations");
            return;
        }
        const qint64 start = w.boards;
        QElapsedTimer elapsed;
        elapsed.start();
        for (int n = 1; n <= perStation; ++n)
            for (int i = 0; i < Watched::kStations; ++i)
                w.send(i, quint64(n));
        const qint64 events = qint64(Watched::kStations) * perStation;
        while (w.boards - start < events && elapsed.elapsed() < 120000) {
            w.watch.waitForReadyRead(100);
            w.read();
        }
        const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        state.counters["events"] = double(events);
        state.counters["drawn"] = double(w.boards - start);
        state.counters["events_per_s"] = double(w.boards - start) / seconds;
    }
}

// One event at a time, 50 ms apart: from the station's send to the board
// that shows it.
void watcherDelay(benchmark::State& state) {
    for (auto _ : state) {
        Watched w;
        if (!w.start()) {
            state.SkipWithError("the watcher did not show the stations");
            return;
        }
        std::vector<double> delaysMs;
        for (int n = 1; n <= 200; ++n) {
            QThread::msleep(50);
            w.read();
            const qint64 before = w.boards;
            QElapsedTimer elapsed;
            elapsed.start();
            w.send(n % Watched::kStations, quint64(n / Watched::kStations + 1));
            while (w.boards == before && elapsed.elapsed() < 5000) {
                w.watch.waitForReadyRead(1);
                w.read();
            }
            delaysMs.push_back(double(elapsed.nsecsElapsed()) / 1e6);
        }
        std::sort(delaysMs.begin(), delaysMs.end());
        state.counters["p50_ms"] = delaysMs[delaysMs.size() / 2];
        state.counters["p99_ms"] = delaysMs[delaysMs.size() * 99 / 100];
        state.counters["max_ms"] = delaysMs.back();
    }
}

void queueAtBound(benchmark::State& state) {
    for (auto _ : state) {
        // Nobody listens there: the messages wait.
        MosquittoBroker absent;
        absent.start();
        const int port = absent.port();
        absent.stop();
        const long before = residentKiB();
        {
            StationPublisher publisher(stationOn(port, QStringLiteral("bench/away")),
                                       QStringLiteral("bench/away/status"), [](const QString&) {});
            const QString run = QStringLiteral("2026-12-14T07:00:00.000Z");
            qint64 bytes = 0;
            for (quint64 n = 1; n <= StationPublisher::kQueueBound; ++n) {
                const QByteArray message = firedEvent(run, n);
                bytes += message.size();
                publisher.send(QStringLiteral("bench/away/events"), message);
            }
            state.counters["messages"] = double(publisher.waiting());
            state.counters["message_bytes"] = double(bytes) / double(publisher.waiting());
            state.counters["queue_KiB"] = double(residentKiB() - before);
        }
    }
}

} // namespace

BENCHMARK(watcher)->Arg(50)->Arg(500)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(watcherDelay)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(queueAtBound)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
