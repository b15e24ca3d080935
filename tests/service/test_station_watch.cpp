// `cantrel --watch` as a program against a real mosquitto broker on
// loopback, with stations played by publishers of the test's own: every
// station on its board as messages come, and the exit status a script reads
// when it is ended.

#include "network/MosquittoBroker.h"
#include "service/broker/StationMessages.h"
#include "service/broker/StationPublisher.h"
#include "support/EndWithUs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <csignal>

using namespace cantrel;
using cantrel::test::endWithUs;

namespace {

// Parses a one-line outputs map naming the loopback broker, so the publisher reaches the broker
// the same way the program reads it from outputs.conf.
StationBroker stationOn(int port, const QString& topic) {
    return parseOutputMap(
               QStringLiteral("station broker=mqtt://127.0.0.1:%1 topic=%2\n").arg(port).arg(topic).toUtf8())
        .station.value();
}

ServiceState stateOf(const QString& link, const QStringList& marks) {
    ServiceState s;
    // A fixed UTC start and next row make the board text exact: this renders as "running since
    // 2026-12-14 08:00" and "next 09:00:00  P2  Bell".
    s.runningSince = QDateTime(QDate(2026, 12, 14), QTime(8, 0), QTimeZone::utc());
    s.linkText = link;
    s.nextRow = {"09:00:00", "2", "Bell", ""};
    // Each "!" mark counts as a failed row, so {"!"} gives the "1 row marked ! today" that the
    // shops board is expected to show.
    s.marks = marks;
    return s;
}

// A station as the broker hears it: online, its state retained.
struct PlayedStation {
    PlayedStation(int port, const QString& topic, const ServiceState& state, bool running)
        : publisher(stationOn(port, topic), topic + "/status", [](const QString&) {}) {
        // The state is retained, so a watcher that subscribes later still gets it at once. The
        // status topic is what the board reads to tell online from offline.
        publisher.retain(topic + "/state", stateMessage(state, running));
    }
    // Destroying this publisher takes the station off the broker, and the next watcher shows it as
    // offline.
    StationPublisher publisher;
};

class Watch {
  public:
    explicit Watch(const QString& configHome) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the program at the test's own outputs.conf under configHome/cantrel.
        env.insert("XDG_CONFIG_HOME", configHome);
        process.setProcessEnvironment(env);
        endWithUs(process);
    }
    void start(const QStringList& arguments) {
        process.start(qEnvironmentVariable("CANTREL_TEST_BIN") + "/cantrel",
                      QStringList{"--watch"} + arguments);
    }
    QString out() {
        // readAllStandardOutput drains Qt's buffer, so output is kept in seen. Otherwise a second
        // call would lose boards printed before the first one.
        seen += QString::fromUtf8(process.readAllStandardOutput());
        return seen;
    }
    // The last board printed.
    QString board() {
        const QString all = out();
        return all.mid(all.lastIndexOf(QLatin1String("Stations under")));
    }
    int end() {
        ::kill(pid_t(process.processId()), SIGTERM);
        if (!process.waitForFinished(10000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    QProcess process;
    QString seen;
};

} // namespace

class TestStationWatch : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void boardAndExitStatus();
    void cannotWatchWithoutAStation();

  private:
    QTemporaryDir dir_;
    QString configHome() const { return dir_.filePath("config"); }
    void writeMap(const QByteArray& content) {
        QDir().mkpath(configHome() + "/cantrel");
        QFile map(configHome() + "/cantrel/outputs.conf");
        QVERIFY(map.open(QIODevice::WriteOnly | QIODevice::Truncate));
        map.write(content);
        map.close();
        // Leaves the map readable and writable by its owner alone.
        QVERIFY(map.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
};

void TestStationWatch::init() {
    // dir_ lives as long as the test object, so both tests share configHome. writeMap truncates
    // the map each time.
    QVERIFY(dir_.isValid());
}

void TestStationWatch::boardAndExitStatus() {
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.log()));
    // The watcher's own station: the prefix is the level above its topic.
    writeMap(QStringLiteral("station broker=mqtt://127.0.0.1:%1 topic=schools/here\n")
                 .arg(broker.port())
                 .toUtf8());
    // Kept on the heap so that reset() can take north away partway through the test.
    auto north = std::make_unique<PlayedStation>(broker.port(), "schools/north",
                                                 stateOf("Link OK", {"+", ""}), true);
    PlayedStation south(broker.port(), "schools/south", stateOf("Link OK", {"+"}), true);
    // Lies outside schools. With the watcher's own topic schools/here the prefix is schools, so
    // this station stays off the first board.
    PlayedStation elsewhere(broker.port(), "shops/east", stateOf("No link", {"!"}), true);

    {
        Watch watch(configHome());
        watch.start({});
        // The board is reprinted as messages come, so the test waits for both rows before
        // comparing the last board whole.
        QTRY_VERIFY_WITH_TIMEOUT(watch.board().contains("south") && watch.board().contains("north"),
                                 10000);
        QCOMPARE(watch.board(),
                 QStringLiteral("Stations under schools (Ctrl+C ends)\n"
                                "STATION  STATE                           LINK     NEXT                     LAST FAILURE\n"
                                "north    running since 2026-12-14 08:00  Link OK  next 09:00:00  P2  Bell  -\n"
                                "south    running since 2026-12-14 08:00  Link OK  next 09:00:00  P2  Bell  -\n"));
        // Every station under the prefix is running, so the status is 0.
        QCOMPARE(watch.end(), 0);
    }
    // A station gone: offline, and a script hears of it.
    north.reset();
    {
        Watch watch(configHome());
        watch.start({"schools/"});
        // With north offline, the run must end with status 1.
        QTRY_VERIFY_WITH_TIMEOUT(watch.board().contains("north    offline"), 10000);
        QCOMPARE(watch.end(), 1);
    }
    // Another prefix: a row failed there today.
    Watch watch(configHome());
    watch.start({"shops"});
    // Only shops/east is under this prefix. Its "No link" state and "!" mark make the status 1.
    QTRY_VERIFY_WITH_TIMEOUT(watch.board().contains("1 row marked ! today"), 10000);
    QVERIFY(!watch.board().contains("south"));
    QCOMPARE(watch.end(), 1);
}

void TestStationWatch::cannotWatchWithoutAStation() {
    writeMap("1 modbus host=h coil=1\nstation broker=mqtt://b\n");
    Watch watch(configHome());
    watch.start({});
    QVERIFY(watch.process.waitForFinished(10000));
    QCOMPARE(watch.process.exitCode(), 2);
    QCOMPARE(QString::fromUtf8(watch.process.readAllStandardError()),
             configHome().prepend("cantrel: ") +
                 "/cantrel/outputs.conf has no station line to name the broker (station "
                 "broker=mqtt://HOST topic=PREFIX/NAME)\ncantrel: outputs.conf:2: station needs topic\n");
}

QTEST_GUILESS_MAIN(TestStationWatch)
#include "test_station_watch.moc"
