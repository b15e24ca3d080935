// How late a row's pulse reaches a relay on the network after the start of
// its second, for each kind of relay (Modbus TCP, MQTT, HTTP), one kind at a
// time: a row every second, the floor (cantrel-bench-network-floor: the
// connection opened ahead, an absolute sleep to each second, the relay's own
// request at once) side by side with `cantrel --run` on the Network
// connection, each against a receiver of its own of the same kind, which
// stamps each request's arrival on the wall clock to the microsecond:
//   modbus  cantrel-devsim --modbus, its log ("coil N on unit 1 from ...")
//   mqtt    a mosquitto broker each, and a subscriber in this process on a
//           thread of its own per broker that stamps each message as it comes
//           (the broker's forwarding and the subscriber add their own delay,
//           the same for both sides)
//   http    tests/network/http_relay_server.py --log (python: slow, but the
//           same for both sides)
// The paired extra is Cantrel's lateness less the floor's in the same second.
// CANTREL_BENCH_ROWS sets the rows per kind (60); CANTREL_BENCH_KEEP=1 keeps
// the folders and says where; CANTREL_BENCH_WRAP starts cantrel under a
// command (e.g. "strace -f -ttt -T -o /tmp/run.strace") to see where its time goes.
// Run one kind with --benchmark_filter=BM_NetworkLateness/mqtt.
#include "RunBenchSupport.h"
#include "network/MosquittoBroker.h"
#include "support/EndWithUs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <mosquitto.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/resource.h>

using namespace cantrel;
using namespace cantrel::bench;

namespace {

enum class Kind { Modbus, Mqtt, Http };

const char* nameOf(Kind kind) {
    return kind == Kind::Modbus ? "modbus" : kind == Kind::Mqtt ? "mqtt" : "http";
}

int rowCount() {
    bool ok = false;
    const int rows = qEnvironmentVariableIntValue("CANTREL_BENCH_ROWS", &ok);
    return ok && rows > 0 ? rows : 60;
}

void waitMs(int ms) {
    QEventLoop loop;
    QTimer::singleShot(std::max(0, ms), &loop, &QEventLoop::quit);
    loop.exec();
}

// A request for an output as it reached a receiver: the wall clock's second
// and the microseconds into it.
struct Arrival {
    qint64 second = 0;
    int micros = 0;
    int output = 0;
};

// Row index -> ms from the start of its second to its request's arrival. The
// rows' outputs (2 to 16 in turn) tell a late request from the next row's.
std::map<int, double> latenessOf(const std::vector<Arrival>& arrivals, const Schedule& schedule) {
    std::map<int, double> late;
    const qint64 firstS = schedule.first.toSecsSinceEpoch();
    for (const Arrival& a : arrivals) {
        for (int i = int(a.second - firstS); i >= 0 && i > int(a.second - firstS) - 3; --i) {
            if (i < schedule.rows && i % 15 + 2 == a.output && !late.count(i)) {
                late[i] = double(a.second - firstS - i) * 1000.0 + a.micros / 1000.0;
                break;
            }
        }
    }
    return late;
}

QList<QByteArray> linesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().split('\n') : QList<QByteArray>();
}

// A server that prints "listening on 127.0.0.1:PORT" first, in a folder of its
// own, served ahead of the rest as the serial device's stand-in is (both
// sides' receivers alike; without the right to, it runs as it is).
struct ListeningServer {
    QProcess process;
    QString log;
    int port = 0;

    bool start(const QString& program, const QStringList& args) {
        test::endWithUs(process);
        process.start(program, args);
        if (!process.waitForStarted(5000))
            return false;
        setpriority(PRIO_PROCESS, id_t(process.processId()), -20);
        while (!process.canReadLine())
            if (!process.waitForReadyRead(20000))
                return false;
        static const QRegularExpression listening("^listening on 127\\.0\\.0\\.1:(\\d+)$");
        const auto m = listening.match(QString::fromLatin1(process.readLine()).trimmed());
        port = m.hasMatch() ? m.captured(1).toInt() : 0;
        return port != 0;
    }
    ~ListeningServer() {
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
    }
};

// A subscriber to PREFIX/# on its own thread (libmosquitto's loop thread),
// stamping each message on the wall clock as its callback gets it.
class Subscriber {
  public:
    bool start(int port, const QByteArray& prefix) {
        prefix_ = prefix;
        mosq_ = mosquitto_new(nullptr, true, this);
        if (!mosq_)
            return false;
        mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_message_callback_set(mosq_, &Subscriber::onMessage);
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            auto* s = static_cast<Subscriber*>(self);
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, (s->prefix_ + "/#").constData(), 0);
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->mutex_);
            s->subscribed_ = true;
        });
        if (mosquitto_connect(mosq_, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS ||
            mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS)
            return false;
        for (int i = 0; i < 100; ++i) {
            {
                std::lock_guard lock(mutex_);
                if (subscribed_)
                    return true;
            }
            QThread::msleep(20);
        }
        return false;
    }
    ~Subscriber() {
        if (!mosq_)
            return;
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    std::vector<Arrival> arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

  private:
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        auto* s = static_cast<Subscriber*>(self);
        const QByteArray topic(message->topic);
        Arrival a{qint64(now.tv_sec), int(now.tv_nsec / 1000), topic.mid(topic.lastIndexOf('/') + 1).toInt()};
        std::lock_guard lock(s->mutex_);
        s->arrivals_.push_back(a);
    }

    mosquitto* mosq_ = nullptr;
    QByteArray prefix_;
    std::mutex mutex_;
    bool subscribed_ = false;
    std::vector<Arrival> arrivals_;
};

// One side's receiver of the kind: where it listens and what reached it.
class Receiver {
  public:
    Receiver(Kind kind, QString dir, QByteArray topic)
        : kind_(kind), dir_(std::move(dir)), topic_(std::move(topic)) {
        QDir().mkpath(dir_);
    }

    bool start() {
        switch (kind_) {
        case Kind::Modbus:
            return server_.start(bin() + "/cantrel-devsim",
                                 {"--modbus", "0", "--log", dir_ + "/log", "--micro"});
        case Kind::Http:
            return server_.start("python3", {CANTREL_HTTP_RELAY_SERVER, "--port", "0", "--log",
                                             dir_ + "/log"});
        case Kind::Mqtt:
            return broker_.start() && subscriber_.start(broker_.port(), topic_);
        }
        return false;
    }
    int port() const { return kind_ == Kind::Mqtt ? broker_.port() : server_.port; }

    std::vector<Arrival> arrivals(const Schedule& schedule) {
        if (kind_ == Kind::Mqtt)
            return subscriber_.arrivals();
        std::vector<Arrival> out;
        // devsim: "2026-01-02 10:00:01.000123 coil 3 on unit 1 from 127.0.0.1:40312",
        // a request done and answered; the output is the coil + 1.
        static const QRegularExpression coil(
            "^(\\S+ \\d\\d:\\d\\d:\\d\\d)\\.(\\d{6}) coil (\\d+) on unit \\d+ from \\S+$");
        // python: "10:00:01.000123 GET /relay/2?turn=on body= client=40312".
        static const QRegularExpression get(
            "^(\\d\\d:\\d\\d:\\d\\d)\\.(\\d{6}) GET /relay/(\\d+)\\?turn=on ");
        for (const QByteArray& line : linesOf(dir_ + "/log")) {
            const QString text = QString::fromLatin1(line);
            if (kind_ == Kind::Modbus) {
                const auto m = coil.match(text);
                if (m.hasMatch())
                    out.push_back({QDateTime::fromString(m.captured(1), "yyyy-MM-dd HH:mm:ss")
                                       .toSecsSinceEpoch(),
                                   m.captured(2).toInt(), m.captured(3).toInt() + 1});
                continue;
            }
            const auto m = get.match(text);
            if (!m.hasMatch())
                continue;
            // Only the time of day: on the first row's day, or the next one.
            QDateTime at(schedule.first.date(), QTime::fromString(m.captured(1), "HH:mm:ss"));
            if (at < schedule.first.addSecs(-3600))
                at = at.addDays(1);
            out.push_back({at.toSecsSinceEpoch(), m.captured(2).toInt(), m.captured(3).toInt() + 1});
        }
        return out;
    }

  private:
    Kind kind_;
    QString dir_;
    QByteArray topic_;
    ListeningServer server_;
    MosquittoBroker broker_;
    Subscriber subscriber_;
};

// The map of all 16 outputs onto the receiver's one connection: Modbus coils
// 0 to 15, topics bench/1 to bench/16 (pulse), URLs /relay/0 to /relay/15.
QByteArray outputsConf(Kind kind, int port) {
    QByteArray conf;
    for (int output = 1; output <= 16; ++output) {
        const QByteArray o = QByteArray::number(output);
        const QByteArray p = QByteArray::number(port);
        if (kind == Kind::Modbus)
            conf += o + " modbus host=127.0.0.1 port=" + p + " unit=1 coil=" +
                    QByteArray::number(output - 1) + "\n";
        else if (kind == Kind::Mqtt)
            conf += o + " mqtt broker=mqtt://127.0.0.1:" + p + " topic=bench/" + o + " pulse=1\n";
        else
            conf += o + " http pulse=http://127.0.0.1:" + p + "/relay/" +
                    QByteArray::number(output - 1) + "?turn=on\n";
    }
    return conf;
}

void stopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(10000))
        process.kill();
}

void put(benchmark::State& state, const std::string& name, const Figures& f) {
    state.counters[name + "_p50_ms"] = f.p50;
    state.counters[name + "_p99_ms"] = f.p99;
    state.counters[name + "_worst_ms"] = f.worst;
    state.counters[name + "_rows"] = double(f.count);
}

void printRow(const char* name, const Figures& f) {
    std::fprintf(stderr, "| %-28s | %5zu | %8.3f | %8.3f | %8.3f |\n", name, f.count, f.p50, f.p99,
                 f.worst);
}

void BM_NetworkLateness(benchmark::State& state, Kind kind) {
    for (auto _ : state) {
        Schedule schedule(rowCount(), 8);
        if (qEnvironmentVariableIntValue("CANTREL_BENCH_KEEP")) {
            schedule.dir.setAutoRemove(false);
            std::fprintf(stderr, "%s: kept in %s\n", nameOf(kind), qPrintable(schedule.dir.path()));
        }
        schedule.write("Cantrel.ini",
                       "file31d=" + schedule.dir.filePath("month.31d").toUtf8() + "\r\nPort=-1\r\n");
        Receiver floorRx(kind, schedule.dir.filePath("floor"), "floor");
        Receiver runRx(kind, schedule.dir.filePath("run"), "bench");
        if (!floorRx.start() || !runRx.start()) {
            state.SkipWithError("a receiver did not start");
            return;
        }
        QDir().mkpath(schedule.dir.filePath("config/cantrel"));
        const QString conf = schedule.dir.filePath("config/cantrel/outputs.conf");
        schedule.write("config/cantrel/outputs.conf", outputsConf(kind, runRx.port()));
        // Read only while nobody but its owner may read it.
        QFile::setPermissions(conf, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        QProcess floor;
        test::endWithUs(floor);
        floor.setStandardErrorFile(schedule.dir.filePath("floor.err"));
        floor.start(bin() + "/cantrel-bench-network-floor",
                    {"--kind", nameOf(kind), "--port", QString::number(floorRx.port()), "--first",
                     QString::number(schedule.first.toSecsSinceEpoch()), "--rows",
                     QString::number(schedule.rows), "--topic", "floor"});

        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        env.insert("XDG_CONFIG_HOME", schedule.dir.filePath("config"));
        env.insert("XDG_STATE_HOME", schedule.dir.filePath("state"));
        env.insert("CANTREL_OPENER", "/bin/true");
        run.setProcessEnvironment(env);
        run.setWorkingDirectory(schedule.dir.path());
        run.setStandardErrorFile(schedule.dir.filePath("run.err"));
        test::endWithUs(run);
        QStringList wrap = qEnvironmentVariable("CANTREL_BENCH_WRAP").split(' ', Qt::SkipEmptyParts);
        if (wrap.isEmpty())
            run.start(bin() + "/cantrel", {"--run"});
        else
            run.start(wrap.first(), wrap.mid(1) + QStringList{bin() + "/cantrel", "--run"});
        if (!floor.waitForStarted() || !run.waitForStarted()) {
            state.SkipWithError("the floor or cantrel did not start");
            return;
        }
        waitMs(schedule.msToEnd());
        stopProcess(run);
        floor.waitForFinished(5000);

        const auto floorLate = latenessOf(floorRx.arrivals(schedule), schedule);
        const auto runLate = latenessOf(runRx.arrivals(schedule), schedule);
        const Figures f = figuresOf(values(floorLate));
        const Figures r = figuresOf(values(runLate));
        const Figures x = figuresOf(extraOver(runLate, floorLate));
        put(state, "floor", f);
        put(state, "run", r);
        put(state, "extra", x);
        std::fprintf(stderr, "\n%s, %d rows (ms after the second began)\n", nameOf(kind),
                     schedule.rows);
        std::fprintf(stderr, "| %-28s | %5s | %8s | %8s | %8s |\n", "contender", "rows", "p50",
                     "p99", "worst");
        printRow("floor", f);
        printRow("cantrel --run", r);
        printRow("cantrel --run, extra", x);
        if (int(r.count) < schedule.rows || int(f.count) < schedule.rows) {
            const QByteArray said = QFile(schedule.dir.filePath("run.err")).exists()
                                        ? [&] {
                                              QFile err(schedule.dir.filePath("run.err"));
                                              err.open(QIODevice::ReadOnly);
                                              return err.readAll().right(2000);
                                          }()
                                        : QByteArray();
            std::fprintf(stderr, "rows missing; the run said:\n%s\n", said.constData());
        }
    }
}

BENCHMARK_CAPTURE(BM_NetworkLateness, modbus, Kind::Modbus)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_NetworkLateness, mqtt, Kind::Mqtt)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_NetworkLateness, http, Kind::Http)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    mosquitto_lib_init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    mosquitto_lib_cleanup();
    return 0;
}
