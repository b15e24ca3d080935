// Twenty stations on one broker, as a school board runs them: twenty
// `cantrel --run`, each with its own simulated device and folder, reporting
// to one real mosquitto on loopback, watched by `cantrel --watch`. The
// broker is stopped for a minute while rows fire; a station is killed.

#include "network/MosquittoBroker.h"
#include "network/MqttSubscriber.h"
#include "service/broker/StationMessages.h"
#include "support/MovedClock.h"
#include "support/StationFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>

using namespace cantrel;
using namespace cantrel::test;

namespace {

constexpr int kStations = 20;

QString nameOf(int i) {
    return QStringLiteral("school-%1").arg(i, 2, 10, QLatin1Char('0'));
}

// One school: its folder, its device on COM1, a station line naming the
// broker with a keep-alive of 5 s, and its day of rows.
struct School : StationFolder {
    School(int i, int brokerPort) : name(nameOf(i)), output(i % 16 + 1) {
        QDir(dir.path()).mkpath("config/cantrel");
        environment << "XDG_CONFIG_HOME=" + path("config");
        write("config/cantrel/outputs.conf",
              QStringLiteral("station broker=mqtt://127.0.0.1:%1 topic=schools/%2 keepalive=5\n")
                  .arg(brokerPort)
                  .arg(name)
                  .toUtf8());
        QFile::setPermissions(path("config/cantrel/outputs.conf"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        write("Cantrel.ini", "file31d=" + path("month.31d").toUtf8() +
                                 "\r\nPort=2\r\nDeviceID=0\r\nRunAdvance=0\r\n");
    }
    // Rows at the seconds given from base, a moment shared by all.
    void writeDay(const QDateTime& base, const QList<int>& seconds) {
        QByteArray day;
        for (const int second : seconds)
            day += base.addSecs(second).toString("HH:mm:ss").toUtf8() + ',' +
                   QByteArray::number(output) + ',' + name.toUtf8() + "-" +
                   QByteArray::number(second) + ",\r\n";
        write("today.24h", day);
        write("month.31d",
              QByteArray::number(base.date().day()) + ' ' + path("today.24h").toUtf8() + "\r\n");
        logName = "state/cantrel/as-run-" + base.toString("yyyy-MM-dd") + ".log";
    }
    // The as-run log's lines, each its eight fields.
    QList<QStringList> logged() const {
        QList<QStringList> out;
        for (const QString& line : linesOf(read(logName)))
            out << line.split(u'\t');
        return out;
    }
    int fired() const { return int(read(logName).count("\tfired\t")); }

    QString name;
    int output;
    QString logName;
    QProcess run;
};

// What the recorder heard of each station's events: by name, in the order
// they came, repeats of an event already heard (a resend after the broker's
// outage, QoS 1) counted apart.
struct Record {
    std::map<QString, QList<QStringList>> events;
    std::map<QString, int> repeats;
    QList<qint64> delaysMs; // from the log line's stamp to its coming
};

Record recordOf(const MqttSubscriber& recorder) {
    Record record;
    std::map<QString, std::pair<QString, quint64>> last; // run, seq
    for (const Heard& heard : recorder.messages()) {
        const QString topic = heard.what.section(u' ', 0, 0);
        const std::optional<EventMessage> message =
            readEventMessage(heard.what.section(u' ', 1).toUtf8());
        if (!message)
            continue;
        const QString name = topic.section(u'/', 1, 1);
        auto& [run, seq] = last[name];
        if (message->run == run && message->seq <= seq) {
            ++record.repeats[name];
            continue;
        }
        record.events[name] << message->event.fields();
        run = message->run;
        seq = message->seq;
        const QDateTime stamp =
            QDateTime::fromString(message->event.time.left(23), "yyyy-MM-dd HH:mm:ss.zzz");
        const QTime came = QTime::fromString(heard.time, "HH:mm:ss.zzz");
        if (stamp.isValid() && came.isValid())
            record.delaysMs << stamp.time().msecsTo(came);
    }
    return record;
}

qint64 percentile(QList<qint64> values, int p) {
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min<qsizetype>(values.size() - 1, values.size() * p / 100)];
}

} // namespace

class TestTwentyStations : public QObject {
    Q_OBJECT
  private slots:
    void twentyStationsOnOneBroker();
};

void TestTwentyStations::twentyStationsOnOneBroker() {
    MosquittoBroker broker;
    // The broker keeps the recorder's session over its restart.
    const QStringList persistent = broker.persistentLines();
    QVERIFY2(broker.start(persistent), qPrintable(broker.log()));
    MqttSubscriber recorder;
    QVERIFY(recorder.connect(broker.port(), "schools/+/events", "twenty-recorder"));
    MqttSubscriber answers;
    QVERIFY(answers.connect(broker.port(), "schools/+/answer"));

    // Rows before the outage, during it and after it.
    const QList<int> seconds{10, 12, 14, 30, 45, 60, 75, 95};
    std::vector<std::unique_ptr<School>> schools;
    for (int i = 0; i < kStations; ++i) {
        schools.push_back(std::make_unique<School>(i, broker.port()));
        QVERIFY(schools.back()->device.start());
    }
    const QDateTime base = nowAwayFromMidnight(seconds.last() + 60);
    for (auto& school : schools) {
        school->writeDay(base, seconds);
        school->start(school->run);
    }

    // The watcher, with a station line of its own.
    QTemporaryDir watcherConfig;
    QDir(watcherConfig.path()).mkpath("cantrel");
    {
        QFile map(watcherConfig.filePath("cantrel/outputs.conf"));
        QVERIFY(map.open(QIODevice::WriteOnly));
        map.write(QStringLiteral("station broker=mqtt://127.0.0.1:%1 topic=schools/office\n")
                      .arg(broker.port())
                      .toUtf8());
        map.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    QProcess watch;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", watcherConfig.path());
    watch.setProcessEnvironment(env);
    endWithUs(watch);
    watch.start(bin() + "/cantrel", {"--watch"});
    QString seen;
    const auto board = [&] {
        seen += QString::fromUtf8(watch.readAllStandardOutput());
        return seen.mid(seen.lastIndexOf("Stations under schools"));
    };
    const auto running = [&](const QString& text) {
        int n = 0;
        for (int i = 0; i < kStations; ++i)
            n += text.contains(QRegularExpression("\n" + nameOf(i) + " +running since "));
        return n;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(running(board()) == kStations, qPrintable(board()), 20000);

    // The first rows fire with the broker there; then it is stopped for a
    // minute, while rows go on firing.
    const auto logs = [&] {
        QByteArray all;
        for (const auto& school : schools)
            all += school->name.toUtf8() + ":\n" + school->read(school->logName);
        return all;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(std::all_of(schools.begin(), schools.end(),
                                          [](const auto& s) { return s->fired() >= 2; }),
                              logs().constData(), 30000);
    const QList<qint64> delaysMs = recordOf(recorder).delaysMs;
    broker.stop();
    QTest::qWait(60000);
    const int firedWhileAway = schools.front()->fired();
    QVERIFY2(firedWhileAway >= 5, qPrintable(QString::number(firedWhileAway)));
    QVERIFY2(broker.start(persistent), qPrintable(broker.log()));

    // Every station's every event reaches the broker once and in order, the
    // events written while it was away included: what the recorder heard is
    // each as-run log, line for line.
    QTRY_VERIFY2_WITH_TIMEOUT(std::all_of(schools.begin(), schools.end(),
                                          [](const auto& s) { return s->fired() == 8; }),
                              logs().constData(), 60000);
    Record record;
    const auto allHeard = [&] {
        record = recordOf(recorder);
        for (const auto& school : schools)
            if (record.events[school->name] != school->logged())
                return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allHeard(), 60000);
    int events = 0, repeats = 0;
    for (const auto& school : schools) {
        QVERIFY2(school->logged().size() >= 10, qPrintable(school->name));
        events += int(school->logged().size());
        repeats += record.repeats[school->name];
    }
    qInfo("%d events from %d stations, %d heard again after the outage; from log line to the "
          "subscriber before the outage: p50 %lld ms, p99 %lld ms",
          events, kStations, repeats, percentile(delaysMs, 50), percentile(delaysMs, 99));
    QTRY_VERIFY2_WITH_TIMEOUT(running(board()) == kStations, qPrintable(board()), 20000);

    // Commands are off unless a station line turns them on: refused.
    for (int i = 0; i < kStations; ++i)
        QVERIFY(answers.publish(("schools/" + nameOf(i) + "/command").toUtf8().constData(),
                                R"({"fire":1})"));
    QTRY_COMPARE_WITH_TIMEOUT(answers.messages().size(), kStations, 20000);
    for (const Heard& heard : answers.messages())
        QVERIFY2(heard.what.endsWith(R"( {"error":"Commands are off on this station: commands=on )"
                                     R"(on the station line of its outputs.conf turns them on",)"
                                     R"("ok":false})"),
                 qPrintable(heard.what));
    for (const auto& school : schools)
        QVERIFY(!school->read(school->logName).contains("\texecuted\t"));

    // A station killed shows offline within its keep-alive.
    QElapsedTimer killed;
    ::kill(pid_t(schools.front()->run.processId()), SIGKILL);
    killed.start();
    const QRegularExpression offline("\n" + nameOf(0) + " +offline ");
    QTRY_VERIFY2_WITH_TIMEOUT(board().contains(offline), qPrintable(board()), 5000);
    qInfo("the killed station showed offline after %lld ms", killed.elapsed());
    QCOMPARE(running(board()), kStations - 1);

    // One station offline: the watcher's status says not all is well.
    ::kill(pid_t(watch.processId()), SIGTERM);
    QVERIFY(watch.waitForFinished(10000));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 1);
    for (auto& school : schools)
        if (school->run.state() != QProcess::NotRunning)
            ::kill(pid_t(school->run.processId()), SIGTERM);
    for (auto& school : schools)
        school->run.waitForFinished(10000);
}

QTEST_GUILESS_MAIN(TestTwentyStations)
#include "test_twenty_stations.moc"
