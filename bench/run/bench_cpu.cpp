// What `cantrel --run` costs the machine while it waits: the share of one
// core it uses and how often its threads wake, with a row every second on
// COM1, and with no row due all day (the link test every 3 s is all it does).
// The share of a core is read from the kernel's count for the whole process
// (the threads that ended included) between a moment after the start and
// one before the stop, so neither counts; with no row due, from the
// threads' own counts, which are finer. Wake-ups are counted at the exit:
// the run is made twice, short and long, and only the difference counts.
// The rows' lateness at the device shows that they still come on their
// second. CANTREL_BENCH_SECONDS sets the longer run's length (120), the
// shorter being a quarter of it. CANTREL_BENCH_BASELINE may name another
// build's `cantrel` to measure in the same run, in turns with this one, for
// CANTREL_BENCH_ROUNDS rounds (1). The floor is a program that only keeps a
// 490 ms timer, as the tick does.
#include "RunBenchSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace cantrel;
using namespace cantrel::bench;

namespace {

// What the start costs is left out of the share of a core.
constexpr int kSettleSeconds = 6;

int lengthSeconds() {
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("CANTREL_BENCH_SECONDS", &ok);
    return ok && seconds >= 4 * kSettleSeconds ? seconds : 120;
}

struct Usage {
    double cpuSecondsRunning = 0; // from kSettleSeconds after the start to the stop
    long wakeUps = 0;             // context switches of all its threads, start to end
};

// User and system time of the whole process so far, in seconds.
double cpuSecondsOf(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command's closing parenthesis; utime and stime are
    // the 14th and 15th of the line.
    const QList<QByteArray> f = stat.readAll().split(')').last().split(' ');
    return double(f.value(12).toLongLong() + f.value(13).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Time on a CPU of each of the process's threads alive now, in ns, by thread
// id: the kernel's own count, finer than the whole process's 10 ms ticks,
// but blind to threads that ended.
std::map<QString, qint64> threadNsOf(pid_t pid) {
    std::map<QString, qint64> ns;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks + '/' + tid + "/schedstat");
        if (schedstat.open(QIODevice::ReadOnly))
            ns[tid] = schedstat.readAll().split(' ').value(0).toLongLong();
    }
    return ns;
}

// What the same threads used from before to now; nothing when they are not
// the same threads.
std::optional<double> sameThreadsSeconds(const std::map<QString, qint64>& before,
                                         const std::map<QString, qint64>& now) {
    if (before.size() != now.size())
        return std::nullopt;
    qint64 total = 0;
    for (const auto& [tid, ns] : now) {
        const auto was = before.find(tid);
        if (was == before.end())
            return std::nullopt;
        total += ns - was->second;
    }
    return double(total) / 1e9;
}

// Runs `cantrel --run` in folder on COM1 at linkPath for seconds, ends it with
// SIGTERM as the unit does, and gives what it used; nothing if it would not run.
// Spawned by hand, not with QProcess as bench_lateness starts it: QProcess
// collects the child itself, and with it the exit's resource usage.
std::optional<Usage> runFor(const QString& cantrel, const QString& folder, const QString& linkPath,
                            int seconds, bool rowEverySecond) {
    const QByteArray program = QFile::encodeName(cantrel);
    QList<QByteArray> environment;
    for (char** e = environ; *e; ++e)
        environment << QByteArray(*e);
    environment << "CANTREL_COM1=" + QFile::encodeName(linkPath)
                << "XDG_STATE_HOME=" + QFile::encodeName(folder + "/state");
    std::vector<char*> envp;
    for (QByteArray& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char run[] = "--run";
    char* argv[] = {const_cast<char*>(program.constData()), run, nullptr};
    // What it says goes nowhere: the figures are what is wanted here.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);

    const QString before = QDir::currentPath();
    QDir::setCurrent(folder);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.constData(), &quiet, nullptr, argv, envp.data());
    QDir::setCurrent(before);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0)
        return std::nullopt;
    QThread::sleep(unsigned(kSettleSeconds));
    const double settled = cpuSecondsOf(pid);
    const std::map<QString, qint64> settledThreads = threadNsOf(pid);
    QThread::sleep(unsigned(seconds - kSettleSeconds));
    const double ending = cpuSecondsOf(pid);
    const std::optional<double> threadSeconds = sameThreadsSeconds(settledThreads, threadNsOf(pid));
    ::kill(pid, SIGTERM);
    int status = 0;
    rusage used{};
    if (::wait4(pid, &status, 0, &used) != pid || settled < 0 || ending < 0)
        return std::nullopt;
    // With no row due no thread starts or ends: the threads' own counts
    // then say it finer (a thread that began and ended between the two
    // readings would be missed, so rows are counted by the whole process).
    const double cpu = !rowEverySecond && threadSeconds ? *threadSeconds : ending - settled;
    return Usage{cpu, used.ru_nvcsw + used.ru_nivcsw};
}

// One measured run of a program: its share of a core, its wake-ups per
// second, and (with a row every second) the rows' lateness at the device.
struct Measured {
    double cpuPercent = 0;
    double wakeUps = 0;
    std::vector<double> lateMs;
};

std::optional<Measured> measure(benchmark::State& state, const QString& cantrel, bool rowEverySecond) {
    const int longRun = lengthSeconds();
    const int shortRun = longRun / 4;
    std::optional<Usage> used[2];
    Measured measured;
    for (int i = 0; i < 2; ++i) {
        const int seconds = i == 0 ? shortRun : longRun;
        Schedule schedule(seconds + 10, 2);
        if (!rowEverySecond) // one row, hours away
            schedule.write("day.24h", schedule.first.addSecs(6 * 3600).toString("HH:mm:ss").toUtf8() +
                                          ",2,,\r\n");
        const auto device = startDevice(state, schedule, "device");
        if (!device)
            return std::nullopt;
        used[i] = runFor(cantrel, schedule.dir.path(), device->linkPath(), seconds, rowEverySecond);
        if (!used[i]) {
            state.SkipWithError("cantrel --run did not run");
            return std::nullopt;
        }
        if (i == 1 && rowEverySecond)
            measured.lateMs = values(latenessFromLog(device->logPath(), schedule));
    }
    measured.cpuPercent = used[1]->cpuSecondsRunning / (longRun - kSettleSeconds) * 100.0;
    measured.wakeUps = double(used[1]->wakeUps - used[0]->wakeUps) / (longRun - shortRun);
    return measured;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The programs take turns, round after round, so that what else the machine
// does at the time (a virtual machine's host above all) falls on each of
// them alike; each one's figures are the medians of its rounds.
void runWhileWaiting(benchmark::State& state,
                     const std::vector<std::pair<std::string, QString>>& programs) {
    const bool rowEverySecond = state.range(0) != 0;
    const int rounds = std::max(1, qEnvironmentVariableIntValue("CANTREL_BENCH_ROUNDS"));
    const char* what = rowEverySecond ? "a row every second" : "no row due";
    for (auto _ : state) {
        std::map<std::string, std::vector<Measured>> runs;
        for (int round = 0; round < rounds; ++round) {
            for (const auto& [name, program] : programs) {
                const std::optional<Measured> measured = measure(state, program, rowEverySecond);
                if (!measured)
                    return;
                std::fprintf(stderr, "round %d, %s, %s: %.3f %% of a core, %.1f wake-ups per second\n",
                             round + 1, name.c_str(), what, measured->cpuPercent, measured->wakeUps);
                runs[name].push_back(*measured);
            }
        }
        for (const auto& [name, program] : programs) {
            std::vector<double> cpu, wakeUps, late;
            for (const Measured& m : runs[name]) {
                cpu.push_back(m.cpuPercent);
                wakeUps.push_back(m.wakeUps);
                late.insert(late.end(), m.lateMs.begin(), m.lateMs.end());
            }
            const double cpuMedian = median(cpu);
            const double wakeUpsMedian = median(wakeUps);
            state.counters[name + "_cpu_percent"] = cpuMedian;
            state.counters[name + "_wakeups_per_s"] = wakeUpsMedian;
            std::fprintf(stderr, "\n%s (%s), %s: %.3f %% of a core over %d s, %.1f wake-ups per second "
                                 "(medians of %d rounds)\n",
                         name.c_str(), qPrintable(program), what, cpuMedian,
                         lengthSeconds() - kSettleSeconds, wakeUpsMedian, rounds);
            if (rowEverySecond) {
                const Figures f = figuresOf(late);
                state.counters[name + "_late_p99_ms"] = f.p99;
                std::fprintf(stderr, "%zu rows, ms after their second at the device: p50 %.3f, p99 %.3f, "
                                     "worst %.3f\n",
                             f.count, f.p50, f.p99, f.worst);
            }
        }
    }
}

// The floor: what the tick's timer alone costs on this machine.
void idleTimer(benchmark::State& state) {
    const int seconds = lengthSeconds();
    for (auto _ : state) {
        QTemporaryDir dir;
        const std::optional<Usage> used =
            runFor(bin() + "/cantrel-bench-idle", dir.path(), QString(), seconds, false);
        if (!used) {
            state.SkipWithError("cantrel-bench-idle did not run");
            return;
        }
        const double cpuPercent = used->cpuSecondsRunning / (seconds - kSettleSeconds) * 100.0;
        const double wakeUps = double(used->wakeUps) / seconds;
        state.counters["cpu_percent"] = cpuPercent;
        state.counters["wakeups_per_s"] = wakeUps;
        std::fprintf(stderr, "\na 490 ms timer alone: %.3f %% of a core over %d s, %.1f wake-ups per second\n",
                     cpuPercent, seconds - kSettleSeconds, wakeUps);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::RegisterBenchmark("BM_IdleTimer", idleTimer)->Iterations(1)->Unit(benchmark::kSecond);
    std::vector<std::pair<std::string, QString>> programs{{"this_build", bin() + "/cantrel"}};
    if (const QString baseline = qEnvironmentVariable("CANTREL_BENCH_BASELINE"); !baseline.isEmpty())
        programs.emplace_back("baseline", baseline);
    benchmark::RegisterBenchmark("BM_RunWhileWaiting", runWhileWaiting, programs)
        ->ArgName("rowEverySecond")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
