// What a station tells its broker, byte for byte: its state, its events,
// and Home Assistant's discovery; and what a watcher makes of it all.

#include "service/broker/StationBoard.h"
#include "service/broker/StationMessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

using namespace cantrel;

// Runs as a Qt test class: QTest calls each private slot in turn, and a slot fails at its first
// failed QCOMPARE or QVERIFY without stopping the others.
class TestStationMessages : public QObject {
    Q_OBJECT
  private slots:
    void state();
    void eventsReadBack();
    void discovery();
    // By QTest's naming rule, this fills the table that commands() reads, and commands() runs once
    // for each row added here.
    void commands_data();
    void commands();
    void answers();
    void boardOfStations();
    void boardCountsRepeatsAndGaps();
};

// The first check is byte for byte, with keys in alphabetical order and no spaces, so any change
// in key order, escaping or spacing of stateMessage fails it.
void TestStationMessages::state() {
    ServiceState s;
    // The 250 ms must come out as ".250" followed by "Z" in the since field, so milliseconds and
    // the UTC marker are both kept.
    s.runningSince = QDateTime(QDate(2026, 12, 14), QTime(8, 0, 1, 250), QTimeZone::utc());
    s.settingsFile = "/home/n/Cantrel.ini";
    s.monthCalendar = "/home/n/month.31d";
    // The quotes in this path must come out escaped as \" inside the JSON string.
    s.dayFile = "/home/n/mon \"a\".24h";
    s.connectionText = "Connection: COM1   Device ID: 0";
    s.linkText = "Link OK";
    // The four strings become the next object's time, output, comment and media; an empty media
    // stays an empty string.
    s.nextRow = {"08:00:05", "3", "News", ""};
    s.msToNext = 3750;
    // The empty mark is kept in the marks array rather than dropped.
    s.marks = {"+", "!", ""};
    QCOMPARE(stateMessage(s, true),
             QByteArray("{\"calendar\":\"/home/n/month.31d\",\"connection\":\"Connection: COM1   "
                        "Device ID: 0\",\"day\":\"/home/n/mon \\\"a\\\".24h\",\"link\":\"Link OK\","
                        "\"marks\":[\"+\",\"!\",\"\"],\"next\":{\"comment\":\"News\",\"media\":\"\","
                        "\"output\":\"3\",\"time\":\"08:00:05\"},\"next_in_ms\":3750,"
                        "\"problems\":[],\"running\":true,\"settings\":\"/home/n/Cantrel.ini\","
                        "\"since\":\"2026-12-14T08:00:01.250Z\"}"));
    // No row left today; the run over.
    s.nextRow.clear();
    // With no row left, next must be null and next_in_ms carries the -1 unchanged.
    s.msToNext = -1;
    s.problems = {"day not loaded: /home/n/tue.24h: No such file or directory"};
    // Parsed rather than compared as bytes, so only the fields changed for the ended run are
    // checked.
    const QJsonObject ended = QJsonDocument::fromJson(stateMessage(s, false)).object();
    QVERIFY(ended.value("next").isNull());
    QCOMPARE(ended.value("next_in_ms").toInteger(), -1);
    // The default of true means a missing running key fails this check instead of passing it.
    QCOMPARE(ended.value("running").toBool(true), false);
    QCOMPARE(ended.value("problems").toArray().first().toString(),
             QStringLiteral("day not loaded: /home/n/tue.24h: No such file or directory"));
}

void TestStationMessages::eventsReadBack() {
    // Fields go in the order stamp, event, time, output, comment, media, late, detail, as the
    // expected message below maps them.
    const ServiceEvent fired = ServiceEvent::fromFields(
        {"2026-12-14 08:00:00.002 +00:00", "fired", "08:00:00", "3", "News \"at\" 8", "/srv/a b.mp3",
         "2", ""});
    // run and seq are added beside the eight event fields; seq is written as a JSON number and
    // every other field as a string.
    const QByteArray message = eventMessage("2026-12-14T07:59:58.125Z", 7, fired);
    QCOMPARE(message,
             QByteArray("{\"comment\":\"News \\\"at\\\" 8\",\"detail\":\"\",\"event\":\"fired\","
                        "\"late\":\"2\",\"media\":\"/srv/a b.mp3\",\"output\":\"3\","
                        "\"run\":\"2026-12-14T07:59:58.125Z\",\"seq\":7,"
                        "\"stamp\":\"2026-12-14 08:00:00.002 +00:00\",\"time\":\"08:00:00\"}"));
    // Reading back must give the same run, seq and fields, so eventMessage and readEventMessage
    // stay inverse.
    const std::optional<EventMessage> back = readEventMessage(message);
    QVERIFY(back);
    QCOMPARE(back->run, QStringLiteral("2026-12-14T07:59:58.125Z"));
    QCOMPARE(back->seq, quint64(7));
    QCOMPARE(back->event.fields(), fired.fields());
    // The closing tail of a message: all eight field keys present with empty values.
    const QByteArray fields = ",\"stamp\":\"\",\"event\":\"\",\"time\":\"\",\"output\":\"\","
                              "\"comment\":\"\",\"media\":\"\",\"late\":\"\",\"detail\":\"\"}";
    QVERIFY(readEventMessage("{\"run\":\"r\",\"seq\":1" + fields));
    // Each of these is refused: a bare word, an object without the eight fields, an array, a seq
    // given as a string, and a message with no run.
    for (const QByteArray& notOne :
         {QByteArray("online"), QByteArray("{\"run\":\"r\",\"seq\":1}"), QByteArray("[1]"),
          "{\"run\":\"r\",\"seq\":\"1\"" + fields, "{\"seq\":1" + fields})
        QVERIFY2(!readEventMessage(notOne), notOne.constData());
}

// Three entities of one device, available while the station is online;
// a name that Home Assistant's ids cannot hold is made one it can.
void TestStationMessages::discovery() {
    // The name's space becomes an underscore in the id, giving "cantrel_north_17", while the
    // availability and state topics keep the space from the base topic.
    const auto configs = discoveryMessages(StationTopics{"schools/north 17"}, "north 17");
    QCOMPARE(configs.size(), 3);
    QCOMPARE(configs[0].first, QStringLiteral("homeassistant/sensor/cantrel_north_17/next/config"));
    QCOMPARE(configs[1].first, QStringLiteral("homeassistant/sensor/cantrel_north_17/link/config"));
    QCOMPARE(configs[2].first,
             QStringLiteral("homeassistant/binary_sensor/cantrel_north_17/running/config"));
    // The link entity reads the link field of the state message and takes the id plus "_link" as
    // its unique_id.
    QCOMPARE(configs[1].second,
             QByteArray("{\"availability_topic\":\"schools/north 17/status\",\"device\":{"
                        "\"identifiers\":[\"cantrel_north_17\"],\"manufacturer\":\"Cantrel\","
                        "\"name\":\"Cantrel north 17\"},\"name\":\"Link\",\"payload_available\":"
                        "\"online\",\"payload_not_available\":\"offline\",\"state_topic\":"
                        "\"schools/north 17/state\",\"unique_id\":\"cantrel_north_17_link\","
                        "\"value_template\":\"{{ value_json.link }}\"}"));
    // The running entity turns the state's boolean into the ON or OFF that a binary sensor
    // expects.
    const QJsonObject running = QJsonDocument::fromJson(configs[2].second).object();
    QCOMPARE(running.value("device_class").toString(), QStringLiteral("running"));
    QCOMPARE(running.value("value_template").toString(),
             QStringLiteral("{{ 'ON' if value_json.running else 'OFF' }}"));
}

namespace {
// Builds an event message from a Latin-1 run id, a seq and the eight fields in fromFields order.
QByteArray eventOf(const char* run, quint64 seq, const QStringList& fields) {
    return eventMessage(QString::fromLatin1(run), seq, ServiceEvent::fromFields(fields));
}
} // namespace

// Online and running, offline, not running, with a row failed: each as a
// line, and the exit status a script reads.
// What a command message asks, or the fault that answers it ("fault" empty:
// taken), and the id that goes back.
void TestStationMessages::commands_data() {
    // Column names and types must match the QFETCH calls in commands(), or the test aborts.
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("retained");
    QTest::addColumn<QString>("taken"); // "fire 5", "execute 3", or the fault
    QTest::addColumn<QByteArray>("id");  // as JSON; empty: none
    // The fault that most malformed rows expect.
    const QString notOne = QStringLiteral("Not a command: send {\"fire\": OUTPUT} or {\"execute\": ROW}");
    const auto row = [](const char* name, const QByteArray& message, bool retained,
                        const QString& taken, const QByteArray& id) {
        QTest::newRow(name) << message << retained << taken << id;
    };
    row("fire", R"({"fire":5})", false, "fire 5", "");
    row("execute, id", R"({"id":"a b","execute":3})", false, "execute 3", R"("a b")");
    // A float equal to a whole number is taken as that number, and a numeric id comes back as a
    // number, written 7.
    row("whole as a float", R"({"fire":5.0,"id":7})", false, "fire 5", "7");
    // No range check is done at this step: -2 passes through for the run to refuse later.
    row("out of range is for the run to say", R"({"fire":-2})", false, "fire -2", "");
    // The message is refused, yet its id is still read so that the answer can carry it back.
    row("both", R"({"fire":5,"execute":3,"id":1})", false, notOne, "1");
    row("neither", R"({"id":1})", false, notOne, "1");
    row("not whole", R"({"fire":5.5})", false, notOne, "");
    row("a string", R"({"fire":"5"})", false, notOne, "");
    // 1e300 is a number but not an acceptable whole one, so it is refused like 5.5.
    row("huge", R"({"fire":1e300})", false, notOne, "");
    row("not JSON", "fire 5", false, notOne, "");
    row("an array", "[5]", false, notOne, "");
    row("empty", "", false, notOne, "");
    // Well formed, but refused only because it came retained; the id is still returned.
    row("retained", R"({"fire":5,"id":2})", true,
        "Not taken: a command sent retained would run again at every connect; send it without "
        "retain",
        "2");
    // The 1024 bytes of padding alone push the message over the 1024-byte limit.
    row("too long", R"({"fire":5,"pad":")" + QByteArray(1024, 'x') + R"("})", false,
        "Not a command: longer than 1024 bytes", "");
}

void TestStationMessages::commands() {
    QFETCH(QByteArray, message);
    QFETCH(bool, retained);
    QFETCH(QString, taken);
    QFETCH(QByteArray, id);
    const StationCommand command = readCommand(message, retained);
    // A fault, when present, wins; otherwise the kind and number are formatted as "fire N" or
    // "execute N".
    const QString read =
        !command.fault.isEmpty() ? command.fault
        : command.kind == StationCommand::Kind::Fire ? QStringLiteral("fire %1").arg(command.number)
                                                     : QStringLiteral("execute %1").arg(command.number);
    QCOMPARE(read, taken);
    // QJsonDocument cannot write a bare value, so the id is wrapped in a one-element array and the
    // brackets are cut off: "a b" gives ["a b"], then "a b" with its quotes.
    const QByteArray readId =
        command.id.isUndefined()
            ? QByteArray()
            : QJsonDocument(QJsonArray{command.id}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    QCOMPARE(readId, id);
}

void TestStationMessages::answers() {
    // An empty failure means success: ok is true and no error key is written.
    QCOMPARE(answerMessage(7, {}), QByteArray(R"({"id":7,"ok":true})"));
    // A quote in the failure is escaped in the JSON.
    const QByteArray escaped = R"({"error":"No output 17: \"x\"","ok":false})";
    // An undefined id writes no id key at all.
    QCOMPARE(answerMessage(QJsonValue::Undefined, QStringLiteral("No output 17: \"x\"")), escaped);
    QCOMPARE(answerMessage(QStringLiteral("a"), QStringLiteral("No row 2")),
             QByteArray(R"({"error":"No row 2","id":"a","ok":false})"));
}

void TestStationMessages::boardOfStations() {
    // Only topics one level under "schools" are taken; take returns false for another prefix or
    // for an extra level.
    StationBoard board("schools");
    ServiceState s;
    s.runningSince = QDateTime(QDate(2026, 12, 14), QTime(8, 0), QTimeZone::utc());
    s.linkText = "Link OK";
    s.nextRow = {"08:15:00", "3", "Break", ""};
    s.marks = {"+", ""};
    // The station name is the segment after the prefix; status and state for one name fill one row
    // of the board.
    QVERIFY(board.take("schools/north/status", "online"));
    QVERIFY(board.take("schools/north/state", stateMessage(s, true)));
    QVERIFY(board.allWell());
    QVERIFY(!board.take("elsewhere/x/status", "online"));
    QVERIFY(!board.take("schools/north/extra/status", "online"));

    // The same state is reused for east and west, now with no link, no next row and two rows
    // marked "!".
    s.linkText = "No link";
    s.nextRow.clear();
    s.marks = {"!", "!"};
    QVERIFY(board.take("schools/east/status", "online"));
    QVERIFY(board.take("schools/east/state", stateMessage(s, true)));
    // South sends only an offline status, so its other columns show "-".
    QVERIFY(board.take("schools/south/status", "offline"));
    QVERIFY(board.take("schools/west/status", "online"));
    // With running false, west shows "not running" and dashes for link and next, but its "!" marks
    // still count.
    QVERIFY(board.take("schools/west/state", stateMessage(s, false)));
    QVERIFY(!board.allWell());
    // Rows are sorted by name, whatever order they were taken in, and columns are padded to fixed
    // widths; north has no "!" mark, so its last failure is "-".
    QCOMPARE(board.lines(),
             (QStringList{"STATION  STATE                           LINK     NEXT                      LAST FAILURE",
                          "east     running since 2026-12-14 08:00  No link  no row left today         2 rows marked ! today",
                          "north    running since 2026-12-14 08:00  Link OK  next 08:15:00  P3  Break  -",
                          "south    offline                         -        -                         -",
                          "west     not running                     -        -                         2 rows marked ! today"}));
    // A failed event replaces north's "-" with the event, time, output as P3 and comment, then the
    // detail after a colon.
    QVERIFY(board.take("schools/north/events",
                       eventOf("r1", 1, {"2026-12-14 08:15:00.100 +00:00", "failed", "08:15:00", "3",
                                       "Break", "", "", "Can't write to port: COM1: gone"})));
    // Index 2 is north: index 0 is the header and index 1 is east.
    QVERIFY2(board.lines()[2].endsWith(
                 "  failed 08:15:00  P3  Break: Can't write to port: COM1: gone"),
             qPrintable(board.lines()[2]));
}

// QoS 1 may bring an event twice after a reconnect: it counts once. A new
// run numbers from 1 again.
void TestStationMessages::boardCountsRepeatsAndGaps() {
    StationBoard board("p");
    const QStringList fired{"2026-12-14 08:00:00.000 +00:00", "fired", "08:00:00", "1", "", "", "0", ""};
    // The counts fit this trace: events are 1, 2, 3 and 6 of r1 plus 1 of r2; the repeats are the
    // second 2 and the late 4, which are not above the highest seq seen; the two gaps are 4 and 5,
    // skipped by the jump from 3 to 6.
    for (const quint64 seq : {1, 2, 2, 3, 6, 4})
        board.take("p/a/events", eventOf("r1", seq, fired));
    // A new run id restarts numbering, so seq 1 here is neither a repeat nor a gap, and run and
    // seq follow it.
    board.take("p/a/events", eventOf("r2", 1, fired));
    const StationBoard::Station& a = board.byName().at("a");
    QCOMPARE(a.events, quint64(5));
    QCOMPARE(a.repeats, quint64(2));
    QCOMPARE(a.gaps, quint64(2));
    QCOMPARE(a.run, QStringLiteral("r2"));
    QCOMPARE(a.seq, quint64(1));
}

// Expands to a main that creates a QCoreApplication, with no GUI, and runs every slot of the
// class.
QTEST_GUILESS_MAIN(TestStationMessages)
#include "test_station_messages.moc"
