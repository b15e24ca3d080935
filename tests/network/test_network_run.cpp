// `cantrel --run` as a process with its outputs on relays on the network:
// cantrel-devsim's Modbus mode, a real mosquitto broker and the small HTTP
// relay, all on loopback, each stamping on the wall clock what reached it.

#include "network/MosquittoBroker.h"
#include "network/MqttSubscriber.h"
#include "support/MovedClock.h"
#include "support/StationFolder.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <algorithm>
#include <csignal>
#include <memory>

using namespace cantrel::test;

namespace {

QStringList whats(const QList<Heard>& heard) {
    QStringList out;
    for (const Heard& h : heard)
        out << h.what;
    return out;
}

// Ports nobody listens on now, all different: held together, then let go.
QList<int> freePorts(int count) {
    std::vector<std::unique_ptr<QTcpServer>> held;
    QList<int> ports;
    for (int i = 0; i < count; ++i) {
        held.push_back(std::make_unique<QTcpServer>());
        held.back()->listen(QHostAddress::LocalHost, 0);
        ports << held.back()->serverPort();
    }
    return ports;
}

// The port of a server's first line, "listening on 127.0.0.1:PORT"; 0 if none came.
int listeningPort(QProcess& process) {
    while (!process.canReadLine())
        if (!process.waitForReadyRead(10000))
            return 0;
    const QRegularExpressionMatch m = QRegularExpression("^listening on 127\\.0\\.0\\.1:(\\d+)$")
                                          .match(QString::fromUtf8(process.readLine().trimmed()));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QList<QByteArray> fileLines(const QString& path) {
    QFile file(path);
    QList<QByteArray> lines;
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty())
                lines << line;
    return lines;
}

// cantrel-devsim --modbus, answering as its control file says.
class ModbusServer {
  public:
    // On port, or a free one; in mode from the start.
    bool start(int listenOn = 0, const QByteArray& mode = "normal") {
        QFile control(dir_.filePath("modes"));
        if (!control.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        control.write(mode + "\n");
        control.close();
        endWithUs(process_);
        process_.start(bin() + "/cantrel-devsim",
                       {"--modbus", QString::number(listenOn), "--log", dir_.filePath("log"),
                        "--control", control.fileName(), "--micro"});
        port = listeningPort(process_);
        return port != 0;
    }
    ~ModbusServer() {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    // The coil writes, "coil 0 on unit 1" and what became of them when it
    // was not done (" -> exception 4, not done"), without who sent them.
    QList<Heard> writes() const {
        static const QRegularExpression from(" from \\S+");
        QList<Heard> out;
        for (const QByteArray& raw : fileLines(dir_.filePath("log"))) {
            const QString line = QString::fromUtf8(raw);
            QString what = line.section(u' ', 2);
            if (what.startsWith("coil "))
                out.append({line.section(u' ', 1, 1), what.remove(from)});
        }
        return out;
    }
    int port = 0;

  private:
    QTemporaryDir dir_;
    QProcess process_;
};

// tests/network/http_relay_server.py, its requests read from its --log.
class HttpServer {
  public:
    bool start(const QStringList& args = {}, int listenOn = 0) {
        endWithUs(process_);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start("python3",
                       QStringList{QFINDTESTDATA("http_relay_server.py"), "--port",
                                   QString::number(listenOn), "--log", dir_.filePath("log")} +
                           args);
        port = listeningPort(process_);
        return port != 0;
    }
    ~HttpServer() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
    }
    // The requests but the link test's ("HEAD /"), as "GET /x body=", without the client.
    QList<Heard> requests() const {
        QList<Heard> out;
        for (const QByteArray& raw : fileLines(dir_.filePath("log"))) {
            const QString line = QString::fromUtf8(raw);
            QString what = line.section(u' ', 1);
            what.truncate(what.lastIndexOf(" client="));
            if (!what.startsWith("HEAD / "))
                out.append({line.section(u' ', 0, 0), what});
        }
        return out;
    }
    int port = 0;

  private:
    QTemporaryDir dir_;
    QProcess process_;
};

struct Row {
    int second; // from the first row's
    int output;
    QString comment;
};

// The station: settings on the network connection, the output map in a
// configuration folder of its own, today's day file of rows from `first`
// seconds on, the as-run log in state/.
struct NetStation : StationFolder {
    QDateTime base;

    NetStation() {
        QDir(dir.path()).mkpath("config/cantrel");
        environment << "XDG_CONFIG_HOME=" + path("config");
        write("Cantrel.ini", "file31d=" + path("month.31d").toUtf8() +
                                 "\r\nPort=-1\r\nDeviceID=0\r\nRunAdvance=0\r\n");
    }
    void writeMap(const QStringList& lines) const {
        write("config/cantrel/outputs.conf", lines.join('\n').toUtf8() + '\n');
        QFile::setPermissions(path("config/cantrel/outputs.conf"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    void writeDay(const QList<Row>& rows, int first) {
        base = nowAwayFromMidnight(first + 30).addSecs(first);
        QByteArray day;
        for (const Row& row : rows)
            day += at(row.second).toUtf8() + ',' + QByteArray::number(row.output) + ',' +
                   row.comment.toUtf8() + ",\r\n";
        write("today.24h", day);
        write("month.31d",
              QByteArray::number(base.date().day()) + ' ' + path("today.24h").toUtf8() + "\r\n");
    }
    QString at(int second) const { return base.addSecs(second).toString("HH:mm:ss"); }
    QByteArray log() const {
        return read("state/cantrel/as-run-" + base.toString("yyyy-MM-dd") + ".log");
    }
    // The log's lines for row with event: "\tfired\t12:00:00\t3\tlights\t".
    int count(const QByteArray& event, const Row& row) const {
        return int(log().count('\t' + event + '\t' + at(row.second).toUtf8() + '\t' +
                               QByteArray::number(row.output) + '\t' + row.comment.toUtf8() +
                               '\t'));
    }
    // The rows the run has done with, well or not.
    int outcomes() const {
        int n = 0;
        for (const char* event : {"\tfired\t", "\tfailed\t", "\tlate\t", "\tmissed\t"})
            n += int(log().count(event));
        return n;
    }
};

// Each request came at or after the start of its row's second, the rows
// given in the order their requests should arrive.
void cameInTheirSeconds(const NetStation& s, const QList<Heard>& heard,
                        const QList<std::pair<int, QString>>& expected) {
    QCOMPARE(whats(heard).size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(heard[i].what, expected[i].second);
        const QString at = s.at(expected[i].first);
        QVERIFY2(heard[i].time.left(8) >= at,
                 qPrintable(heard[i].what + " at " + heard[i].time + ", its row at " + at));
    }
}

} // namespace

class TestNetworkRun : public QObject {
    Q_OBJECT
  private slots:
    void everyKindFiresItsRowsOnce();
    void faultsFailTheirRowsAndTheRunGoesOn();
    void aDeadRelayHoldsNoOtherRow();
    void relaysComingLateAreTakenUp();
    void commandsOverTheBroker();
};

// A day of rows on Modbus coils, MQTT on/off and pulse topics and HTTP pulse
// and on/off requests, two kinds at once in some seconds: each row fired
// once, each server asked for exactly its rows' switchings, in order.
void TestNetworkRun::everyKindFiresItsRowsOnce() {
    ModbusServer modbus;
    MosquittoBroker broker;
    HttpServer http;
    MqttSubscriber subscriber;
    QVERIFY(modbus.start());
    QVERIFY2(broker.start(), qPrintable(broker.log()));
    QVERIFY(subscriber.connect(broker.port()));
    QVERIFY(http.start());
    NetStation s;
    const QString m = QStringLiteral("host=127.0.0.1 port=%1 unit=1").arg(modbus.port);
    const QString b = QStringLiteral("broker=mqtt://127.0.0.1:%1").arg(broker.port());
    s.writeMap({"# the station's relays", "1 modbus " + m + " coil=0", "2 modbus " + m + " coil=5",
                "3 mqtt " + b + " topic=bells/3 on=ON off=OFF",
                "4 mqtt " + b + " topic=bells/4 pulse=RING",
                "5 http pulse=" + http.url("/relay/0?turn=on"),
                "6 http on=" + http.url("/on") + " off=" + http.url("/off") +
                    R"( method=POST body="{""x"":1}")"});
    const QList<Row> rows{{0, 1, "coil0"},       {1, 3, "lights"},    {2, 5, "bell"},
                          {2, 2, "coil5"},       {3, 4, "ring"},      {4, 6, "post"},
                          {5, 1, "coil0again"},  {6, 4, "ringagain"}, {6, 5, "bellagain"},
                          {7, 3, "lightsagain"}, {8, 6, "postagain"}};
    s.writeDay(rows, 4);

    QProcess run;
    s.start(run);
    QVERIFY(run.waitForStarted());
    QTRY_VERIFY2_WITH_TIMEOUT(s.outcomes() >= rows.size(), s.log().constData(), 30000);

    // What each output asks of its server.
    const QMap<int, QStringList> switchings{{1, {"coil 0 on unit 1", "coil 0 off unit 1"}},
                                            {2, {"coil 5 on unit 1", "coil 5 off unit 1"}},
                                            {3, {"bells/3 ON", "bells/3 OFF"}},
                                            {4, {"bells/4 RING"}},
                                            {5, {"GET /relay/0?turn=on body="}},
                                            {6,
                                             {R"(POST /on body={"x":1} type=application/json)",
                                              R"(POST /off body={"x":1} type=application/json)"}}};
    QList<std::pair<int, QString>> toModbus, toBroker, toHttp;
    for (const Row& row : rows)
        for (const QString& what : switchings[row.output])
            (row.output <= 2   ? toModbus
             : row.output <= 4 ? toBroker
                               : toHttp)
                .append({row.second, what});
    const auto onlyWhat = [](const QList<std::pair<int, QString>>& list) {
        QStringList out;
        for (const auto& [second, what] : list)
            out << what;
        return out;
    };
    // A moment for anything asked twice to show.
    QTest::qWait(1000);
    QTRY_COMPARE_WITH_TIMEOUT(whats(modbus.writes()), onlyWhat(toModbus), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(whats(subscriber.messages()), onlyWhat(toBroker), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(whats(http.requests()), onlyWhat(toHttp), 5000);
    QCOMPARE(endWith(run, SIGTERM), 0);

    const QByteArray log = s.log();
    for (const Row& row : rows)
        QVERIFY2(s.count("fired", row) == 1, qPrintable(row.comment + "\n" + log));
    QCOMPARE(s.outcomes(), int(rows.size()));
    cameInTheirSeconds(s, modbus.writes(), toModbus);
    cameInTheirSeconds(s, subscriber.messages(), toBroker);
    cameInTheirSeconds(s, http.requests(), toHttp);
}

// Each kind's faults, a row each: failed with the relay and the reason,
// never fired, the rows after still run, and the alert command told of
// each failure with the log's fields.
void TestNetworkRun::faultsFailTheirRowsAndTheRunGoesOn() {
    ModbusServer refusing, silent, refusingOff;
    QVERIFY(refusing.start(0, "exception"));
    QVERIFY(silent.start(0, "silent"));
    QVERIFY(refusingOff.start(0, "refuse-off"));
    MosquittoBroker down, paused;
    QVERIFY2(down.start(), qPrintable(down.log()));
    QVERIFY2(paused.start(), qPrintable(paused.log()));
    HttpServer broken, good;
    QVERIFY(broken.start({"--mode", "error"}));
    QVERIFY(good.start());
    const int nobody = freePorts(1).first();

    NetStation s;
    const QString modbusAt = "modbus host=127.0.0.1 port=%1 unit=1 coil=0";
    s.writeMap({"1 " + modbusAt.arg(refusing.port),
                "2 " + modbusAt.arg(silent.port) + " timeout=500",
                "9 " + modbusAt.arg(refusingOff.port),
                QStringLiteral("3 mqtt broker=mqtt://127.0.0.1:%1 topic=bells/3 on=ON off=OFF")
                    .arg(down.port()),
                QStringLiteral("4 mqtt broker=mqtt://127.0.0.1:%1 topic=bells/4 pulse=RING "
                               "timeout=500")
                    .arg(paused.port()),
                "5 http pulse=" + broken.url("/relay/0?turn=on"),
                QStringLiteral("6 http pulse=http://127.0.0.1:%1/x").arg(nobody),
                "8 http pulse=" + good.url("/good")});
    const QString unconfirmed = "No confirmation from the relay: output %1, %2: %3";
    const QString exception4 = "the server answered with exception 4 (slave device or server "
                               "failure)";
    const QString modbusTarget = "modbus 127.0.0.1:%1 unit 1 coil 0";
    // The rows, and why each should fail (empty: it fires).
    const QList<std::pair<Row, QString>> table{
        {{0, 1, "exception"}, unconfirmed.arg(1).arg(modbusTarget.arg(refusing.port), exception4)},
        {{1, 8, "good"}, {}},
        {{2, 2, "silent"},
         unconfirmed.arg(2).arg(modbusTarget.arg(silent.port), "no answer within 500 ms")},
        {{3, 9, "offrefused"},
         QStringLiteral("Relay left on: output 9, %1: switched on, but not off: %2")
             .arg(modbusTarget.arg(refusingOff.port), exception4)},
        {{4, 3, "brokerdown"},
         unconfirmed.arg(3).arg(
             QStringLiteral("mqtt mqtt://127.0.0.1:%1 topic bells/3").arg(down.port()),
             "connection refused")},
        {{5, 4, "brokerpaused"},
         unconfirmed.arg(4).arg(
             QStringLiteral("mqtt mqtt://127.0.0.1:%1 topic bells/4").arg(paused.port()),
             "no answer from the broker within 500 ms")},
        {{6, 5, "http500"},
         unconfirmed.arg(5).arg("http GET " + broken.url("/relay/0?turn=on"),
                                "HTTP 500 Internal Server Error")},
        {{7, 6, "refused"},
         unconfirmed.arg(6).arg(QStringLiteral("http GET http://127.0.0.1:%1/x").arg(nobody),
                                "connection refused")},
        {{8, 7, "unmapped"}, "No relay for this output: output 7 is not in outputs.conf"},
        {{9, 8, "goodagain"}, {}}};
    QList<Row> rows;
    for (const auto& [row, why] : table)
        rows << row;
    s.writeDay(rows, 6);
    const QString recorder =
        s.script("alert.sh", "line=; for a in \"$@\"; do line=\"$line[$a]\"; done\nprintf '%s\\n' "
                             "\"$line\" >> \"$0.args\"\n");

    QProcess run;
    s.start(run, {"--run"}, {"CANTREL_ALERT=" + recorder});
    QVERIFY(run.waitForStarted());
    // The brokers go down and still once the run's relays are connected to them.
    for (MosquittoBroker* broker : {&down, &paused})
        QTRY_VERIFY2_WITH_TIMEOUT(broker->log().contains("New client connected"),
                                  qPrintable(broker->log()), 10000);
    down.stop();
    paused.pause();
    QTRY_VERIFY2_WITH_TIMEOUT(s.outcomes() >= rows.size(), s.log().constData(), 30000);
    QTest::qWait(1000);
    QCOMPARE(endWith(run, SIGTERM), 0);
    paused.resume();

    const QByteArray log = s.log();
    QStringList failed;
    for (const auto& [row, why] : table) {
        QVERIFY2(s.count("fired", row) == (why.isEmpty() ? 1 : 0),
                 qPrintable(row.comment + "\n" + log));
        QVERIFY2(s.count("failed", row) == (why.isEmpty() ? 0 : 1),
                 qPrintable(row.comment + "\n" + log));
        if (!why.isEmpty()) {
            const QByteArray line = "\tfailed\t" + s.at(row.second).toUtf8() + '\t' +
                                    QByteArray::number(row.output) + '\t' + row.comment.toUtf8() +
                                    "\t\t\t" + why.toUtf8() + '\n';
            QVERIFY2(log.contains(line), qPrintable(line + "\n" + log));
        }
    }
    QCOMPARE(s.outcomes(), int(rows.size()));
    QCOMPARE(whats(good.requests()), (QStringList{"GET /good body=", "GET /good body="}));
    // The coil refused its off was switched on.
    QCOMPARE(whats(refusingOff.writes()),
             (QStringList{"coil 0 on unit 1", "coil 0 off unit 1 -> exception 4, not done"}));

    // The alert command had each failed row, with the log's fields.
    QStringList told;
    for (const QString& line : QString::fromUtf8(log).split('\n'))
        if (line.contains("\tfailed\t"))
            told << "[" + line.split(u'\t').join("][") + "]";
    told.sort();
    QTRY_COMPARE_WITH_TIMEOUT(linesOf(s.read("alert.sh.args")).filter("][failed][").size(),
                              told.size(), 10000);
    QStringList alerted = linesOf(s.read("alert.sh.args")).filter("][failed][");
    alerted.sort();
    QCOMPARE(alerted, told);
}

// A relay that never answers holds only its own connection: a Modbus row
// in the same second (after it in the file) and one in the next fire in
// their seconds while the HTTP request waits out its time limit.
void TestNetworkRun::aDeadRelayHoldsNoOtherRow() {
    ModbusServer modbus;
    HttpServer dead;
    QVERIFY(modbus.start());
    QVERIFY(dead.start({"--mode", "silent"}));
    NetStation s;
    s.writeMap({"5 http pulse=" + dead.url("/relay/0?turn=on") + " timeout=2000",
                QStringLiteral("1 modbus host=127.0.0.1 port=%1 unit=1 coil=0").arg(modbus.port),
                QStringLiteral("2 modbus host=127.0.0.1 port=%1 unit=1 coil=1").arg(modbus.port)});
    const QList<Row> rows{{0, 5, "dead"}, {0, 1, "same"}, {1, 2, "next"}};
    s.writeDay(rows, 4);

    QProcess run;
    s.start(run);
    QVERIFY(run.waitForStarted());
    QTRY_VERIFY2_WITH_TIMEOUT(s.outcomes() >= rows.size(), s.log().constData(), 30000);
    QCOMPARE(endWith(run, SIGTERM), 0);

    const QByteArray log = s.log();
    QVERIFY2(log.contains("\tfailed\t" + s.at(0).toUtf8() +
                          "\t5\tdead\t\t\tNo confirmation from the relay: output 5, http GET " +
                          dead.url("/relay/0?turn=on").toUtf8() + ": no answer within 2000 ms\n"),
             log.constData());
    QVERIFY2(s.count("fired", rows[1]) == 1 && s.count("fired", rows[2]) == 1, log.constData());
    const QList<Heard> writes = modbus.writes();
    QCOMPARE(whats(writes), (QStringList{"coil 0 on unit 1", "coil 0 off unit 1",
                                         "coil 1 on unit 1", "coil 1 off unit 1"}));
    // Each Modbus row goes in its own second, not once the HTTP request has
    // waited out its 2000 ms.
    QVERIFY2(writes[0].time.left(8) == s.at(0),
             qPrintable(writes[0].what + " at " + writes[0].time + ", its row at " + s.at(0)));
    QVERIFY2(writes[2].time.left(8) == s.at(1),
             qPrintable(writes[2].what + " at " + writes[2].time + ", its row at " + s.at(1)));
}

// Unattended: the relays are not there when the run starts. The link test
// says which and why, says the link back once they are up, and the rows
// after that fire.
void TestNetworkRun::relaysComingLateAreTakenUp() {
    MosquittoBroker broker;
    // Started and stopped: its port, free again, is the one it comes back on.
    QVERIFY2(broker.start(), qPrintable(broker.log()));
    broker.stop();
    const QList<int> ports = freePorts(2);
    const int modbusPort = ports[0], httpPort = ports[1];
    NetStation s;
    s.writeMap({QStringLiteral("1 modbus host=127.0.0.1 port=%1 unit=1 coil=0").arg(modbusPort),
                QStringLiteral("3 mqtt broker=mqtt://127.0.0.1:%1 topic=bells/3 pulse=RING")
                    .arg(broker.port()),
                QStringLiteral("5 http pulse=http://127.0.0.1:%1/relay/0?turn=on").arg(httpPort)});
    const QList<Row> rows{{0, 1, "coil"}, {0, 3, "ring"}, {1, 5, "bell"}};
    s.writeDay(rows, 18);

    QProcess run;
    s.start(run);
    QVERIFY(run.waitForStarted());
    const QByteArray down =
        QStringLiteral("\tlink down\t\t\t\t\t\toutput 1, modbus 127.0.0.1:%1 unit 1 coil 0: "
                       "connection refused; output 3, mqtt mqtt://127.0.0.1:%2 topic bells/3: "
                       "connection refused; output 5, http GET "
                       "http://127.0.0.1:%3/relay/0?turn=on: connection refused\n")
            .arg(modbusPort)
            .arg(broker.port())
            .arg(httpPort)
            .toUtf8();
    QTRY_VERIFY2_WITH_TIMEOUT(s.log().contains(down), s.log().constData(), 10000);

    ModbusServer modbus;
    HttpServer http;
    MqttSubscriber subscriber;
    QVERIFY(modbus.start(modbusPort));
    QVERIFY(http.start({}, httpPort));
    QVERIFY2(broker.start(), qPrintable(broker.log()));
    QVERIFY(subscriber.connect(broker.port()));
    QTRY_VERIFY2_WITH_TIMEOUT(s.log().contains("\tlink back\t\t\t\t\t\tLink OK\n"),
                              s.log().constData(), 15000);
    QTRY_VERIFY2_WITH_TIMEOUT(s.outcomes() >= rows.size(), s.log().constData(), 30000);
    QCOMPARE(endWith(run, SIGTERM), 0);

    const QByteArray log = s.log();
    QCOMPARE(log.count("\tlink down\t"), 1);
    QCOMPARE(log.count("\tlink back\t"), 1);
    for (const Row& row : rows)
        QVERIFY2(s.count("fired", row) == 1, qPrintable(row.comment + "\n" + log));
    QVERIFY2(log.indexOf("\tlink back\t") < log.indexOf("\tfired\t"), log.constData());
    QCOMPARE(whats(modbus.writes()), (QStringList{"coil 0 on unit 1", "coil 0 off unit 1"}));
    QCOMPARE(whats(subscriber.messages()), QStringList{"bells/3 RING"});
    QCOMPARE(whats(http.requests()), QStringList{"GET /relay/0?turn=on body="});
}

// Commands on the station's command topic: refused with an answer until
// the station line turns them on; then an output fired and a row executed
// as the bus would, logged with where they came from, and every refusal
// answered with its reason. A command sent retained is never taken. The
// station's password is in no message on the broker.
void TestNetworkRun::commandsOverTheBroker() {
    MosquittoBroker broker;
    QVERIFY(broker.addUser("north-17", "s3cret-pw"));
    QVERIFY(broker.addUser("office", "office-pw"));
    QVERIFY2(broker.start({"allow_anonymous false", "password_file " + broker.path("passwords")}),
             qPrintable(broker.log()));
    MqttSubscriber subscriber;
    QVERIFY(subscriber.connect(broker.port(), "#", nullptr, "office", "office-pw"));
    NetStation s;
    const QString b = QStringLiteral("broker=mqtt://127.0.0.1:%1 user=north-17 password=s3cret-pw")
                          .arg(broker.port());
    const QStringList relays{"3 mqtt " + b + " topic=bells/3 pulse=RING",
                             "5 mqtt " + b + " topic=bells/5 pulse=RING"};
    // A row an hour on: it is executed by hand only.
    s.writeDay({{3600, 3, "bell"}}, 0);
    const auto heard = [&](const QString& topic) {
        QStringList out;
        for (const Heard& h : subscriber.messages())
            if (h.what.startsWith(topic + ' '))
                out << h.what.mid(topic.size() + 1);
        return out;
    };
    const auto online = [&] { return heard("schools/north-17/status").endsWith("online"); };

    s.writeMap(relays + QStringList{"station " + b + " topic=schools/north-17"});
    QProcess off;
    s.start(off);
    QTRY_VERIFY_WITH_TIMEOUT(online(), 10000);
    QVERIFY(subscriber.publish("schools/north-17/command", R"({"fire":5,"id":1})"));
    QTRY_COMPARE_WITH_TIMEOUT(
        heard("schools/north-17/answer"),
        QStringList{R"({"error":"Commands are off on this station: commands=on on the station )"
                    R"(line of its outputs.conf turns them on","id":1,"ok":false})"},
        10000);
    QCOMPARE(endWith(off, SIGTERM), 0);
    QVERIFY(heard("bells/5").isEmpty());
    QVERIFY(!s.log().contains("executed"));

    s.writeMap(relays + QStringList{"station " + b + " topic=schools/north-17 commands=on"});
    QProcess on;
    s.start(on);
    QTRY_VERIFY_WITH_TIMEOUT(online(), 10000);
    const QList<std::pair<QByteArray, QString>> table{
        {R"({"fire":5,"id":"a"})", R"({"id":"a","ok":true})"},
        {R"({"execute":1,"id":2})", R"({"id":2,"ok":true})"},
        {R"({"fire":17,"id":3})",
         R"({"error":"No output 17: the connection has outputs 1 to 16","id":3,"ok":false})"},
        {R"({"execute":2})", R"({"error":"No row 2: today's day file )" + s.path("today.24h") +
                                 R"( has rows 1 to 1","ok":false})"},
        {"fire 5", R"({"error":"Not a command: send {\"fire\": OUTPUT} or {\"execute\": ROW}",)"
                   R"("ok":false})"},
    };
    QStringList answers;
    for (const auto& [command, answer] : table) {
        answers << answer;
        QVERIFY(subscriber.publish("schools/north-17/command", command));
        QTRY_COMPARE_WITH_TIMEOUT(heard("schools/north-17/answer").mid(1), answers, 10000);
    }
    QCOMPARE(heard("bells/5"), QStringList{"RING"});
    QCOMPARE(heard("bells/3"), QStringList{"RING"});
    // Sent retained, it is taken as it comes; the copy the broker keeps is
    // refused at the next connect, never fired again.
    QVERIFY(subscriber.publish("schools/north-17/command", R"({"fire":5,"id":9})", true));
    answers << R"({"id":9,"ok":true})";
    QTRY_COMPARE_WITH_TIMEOUT(heard("schools/north-17/answer").mid(1), answers, 10000);
    QCOMPARE(heard("bells/5"), (QStringList{"RING", "RING"}));
    QCOMPARE(endWith(on, SIGTERM), 0);
    QProcess again;
    s.start(again);
    answers << R"({"error":"Not taken: a command sent retained would run again at every )"
               R"(connect; send it without retain","id":9,"ok":false})";
    QTRY_COMPARE_WITH_TIMEOUT(heard("schools/north-17/answer").mid(1), answers, 10000);
    // Taking it off the broker (an empty retained message) asks nothing.
    QVERIFY(subscriber.publish("schools/north-17/command", "", true));
    QTest::qWait(1000);
    QCOMPARE(heard("schools/north-17/answer").mid(1), answers);
    QCOMPARE(endWith(again, SIGTERM), 0);
    QCOMPARE(heard("bells/5"), (QStringList{"RING", "RING"}));

    const QByteArray log = s.log();
    QCOMPARE(log.count("\texecuted\t\t5\t\t\t\tby hand over the broker\n"), 2);
    QVERIFY2(log.contains("\texecuted\t" + s.at(3600).toUtf8() +
                          "\t3\tbell\t\t\tby hand over the broker\n"),
             log.constData());
    QCOMPARE(log.count("\texecuted\t"), 3);
    QVERIFY(!heard("homeassistant/sensor/cantrel_north-17/next/config").isEmpty());
    for (const Heard& h : subscriber.messages())
        QVERIFY2(!h.what.contains("s3cret-pw"), qPrintable(h.what));
}

QTEST_GUILESS_MAIN(TestNetworkRun)
#include "test_network_run.moc"
