// What a station tells its broker, byte for byte: its state, its events,
// and Home Assistant's discovery.

#include "service/broker/StationMessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

using namespace cantrel;

class TestStationMessages : public QObject {
    Q_OBJECT
  private slots:
    void state();
    void eventsReadBack();
    void discovery();
};

void TestStationMessages::state() {
    ServiceState s;
    s.runningSince = QDateTime(QDate(2026, 12, 14), QTime(8, 0, 1, 250), QTimeZone::utc());
    s.settingsFile = "/home/n/Cantrel.ini";
    s.monthCalendar = "/home/n/month.31d";
    s.dayFile = "/home/n/mon \"a\".24h";
    s.connectionText = "Connection: COM1   Device ID: 0";
    s.linkText = "Link OK";
    s.nextRow = {"08:00:05", "3", "News", ""};
    s.msToNext = 3750;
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
    s.msToNext = -1;
    s.problems = {"day not loaded: /home/n/tue.24h: No such file or directory"};
    const QJsonObject ended = QJsonDocument::fromJson(stateMessage(s, false)).object();
    QVERIFY(ended.value("next").isNull());
    QCOMPARE(ended.value("next_in_ms").toInteger(), -1);
    QCOMPARE(ended.value("running").toBool(true), false);
    QCOMPARE(ended.value("problems").toArray().first().toString(),
             QStringLiteral("day not loaded: /home/n/tue.24h: No such file or directory"));
}

void TestStationMessages::eventsReadBack() {
    const ServiceEvent fired = ServiceEvent::fromFields(
        {"2026-12-14 08:00:00.002 +00:00", "fired", "08:00:00", "3", "News \"at\" 8", "/srv/a b.mp3",
         "2", ""});
    const QByteArray message = eventMessage(7, fired);
    QCOMPARE(message,
             QByteArray("{\"comment\":\"News \\\"at\\\" 8\",\"detail\":\"\",\"event\":\"fired\","
                        "\"late\":\"2\",\"media\":\"/srv/a b.mp3\",\"output\":\"3\",\"seq\":7,"
                        "\"stamp\":\"2026-12-14 08:00:00.002 +00:00\",\"time\":\"08:00:00\"}"));
    quint64 seq = 0;
    ServiceEvent back;
    QVERIFY(readEventMessage(message, &seq, &back));
    QCOMPARE(seq, quint64(7));
    QCOMPARE(back.fields(), fired.fields());
    for (const QByteArray& notOne :
         {QByteArray("online"), QByteArray("{\"seq\":1}"), QByteArray("[1]"),
          QByteArray("{\"seq\":\"1\",\"stamp\":\"\",\"event\":\"\",\"time\":\"\",\"output\":\"\","
                     "\"comment\":\"\",\"media\":\"\",\"late\":\"\",\"detail\":\"\"}")})
        QVERIFY2(!readEventMessage(notOne, &seq, &back), notOne.constData());
}

// Three entities of one device, available while the station is online;
// a name that Home Assistant's ids cannot hold is made one it can.
void TestStationMessages::discovery() {
    const auto configs = discoveryMessages(StationTopics{"schools/north 17"}, "north 17");
    QCOMPARE(configs.size(), 3);
    QCOMPARE(configs[0].first, QStringLiteral("homeassistant/sensor/cantrel_north_17/next/config"));
    QCOMPARE(configs[1].first, QStringLiteral("homeassistant/sensor/cantrel_north_17/link/config"));
    QCOMPARE(configs[2].first,
             QStringLiteral("homeassistant/binary_sensor/cantrel_north_17/running/config"));
    QCOMPARE(configs[1].second,
             QByteArray("{\"availability_topic\":\"schools/north 17/status\",\"device\":{"
                        "\"identifiers\":[\"cantrel_north_17\"],\"manufacturer\":\"Cantrel\","
                        "\"name\":\"Cantrel north 17\"},\"name\":\"Link\",\"payload_available\":"
                        "\"online\",\"payload_not_available\":\"offline\",\"state_topic\":"
                        "\"schools/north 17/state\",\"unique_id\":\"cantrel_north_17_link\","
                        "\"value_template\":\"{{ value_json.link }}\"}"));
    const QJsonObject running = QJsonDocument::fromJson(configs[2].second).object();
    QCOMPARE(running.value("device_class").toString(), QStringLiteral("running"));
    QCOMPARE(running.value("value_template").toString(),
             QStringLiteral("{{ 'ON' if value_json.running else 'OFF' }}"));
}

QTEST_GUILESS_MAIN(TestStationMessages)
#include "test_station_messages.moc"
