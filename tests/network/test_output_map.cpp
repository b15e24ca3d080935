// outputs.conf: what each line gives, what a faulty line says, writing a line
// back without touching the rest, and keeping the file private.

#include "device/network/OutputMap.h"
#include "support/FileSizeLimit.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace cantrel;

namespace {

// The brackets keep an empty value apart from an absent one: body="" shows as "body[]" and no body
// as "body-", so the tables can tell the two apart.
QString shownBytes(const std::optional<QByteArray>& bytes) {
    return bytes ? u'[' + QString::fromUtf8(*bytes) + u']' : QStringLiteral("-");
}

// Every field a line can set, in one text the tables compare.
QString fields(const RelayTarget& t) {
    // The output number leads because outputs is keyed by it, as the map.outputs.at(1) lookups
    // show; the kind's own fields follow, then the fields any kind may carry.
    QStringList out{QString::number(t.output)};
    switch (t.kind) {
    case RelayKind::Modbus:
        // The host is compared as stored, not as written: "Relay.LAN" comes out as "relay.lan",
        // "[::1]" as "::1", and "[fe80::1%25eth0]" as "fe80::1%eth0".
        out << QStringLiteral("modbus %1 %2 unit %3 coil %4").arg(t.host).arg(t.port).arg(t.unit).arg(t.coil);
        break;
    case RelayKind::Mqtt:
        out << QStringLiteral("mqtt %1 %2:%3 topic [%4]")
                   .arg(t.broker.toString(), t.host)
                   .arg(t.port)
                   .arg(t.topic);
        break;
    case RelayKind::Http:
        // Host and port come from the relay's URLs. The status is an empty string when none is
        // given, which is why the expected texts hold a double space, as in "status  on[...]".
        out << QStringLiteral("http %1 %2:%3 status %4")
                   .arg(QString::fromLatin1(t.method), t.host)
                   .arg(t.port)
                   .arg(t.status.toString());
        break;
    }
    // All four payloads are always present, so a row also fails when a payload it doesn't expect
    // gets set.
    out << "on" + shownBytes(t.on) << "off" + shownBytes(t.off) << "pulse" + shownBytes(t.pulse)
        << "body" + shownBytes(t.body);
    // Credentials appear only when either one is set, so Modbus rows never show them. The brackets
    // make spaces and quotes inside the values visible.
    if (!t.user.isEmpty() || !t.password.isEmpty())
        out << QStringLiteral("user [%1] password [%2]").arg(t.user, t.password);
    if (!t.bearer.isEmpty())
        out << QStringLiteral("bearer [%1]").arg(t.bearer);
    if (!t.caFile.isEmpty())
        out << "cafile " + t.caFile;
    // The timeout is always shown. Rows without timeout= expect 1000 ms, the parser's default.
    out << QStringLiteral("%1 ms").arg(t.timeoutMs);
    return out.join(u' ');
}

// Each problem is worded by problemText under the name "outputs.conf". Line problems read
// "outputs.conf:3: ...", and problems with the file as a whole start with the bare name, as in
// onlyAPrivateFileIsRead.
QStringList problemsOf(const OutputMap& map) {
    QStringList texts;
    for (const OutputMapProblem& p : map.problems)
        texts << problemText(QStringLiteral("outputs.conf"), p);
    return texts;
}

// One row of a table of faulty lines: the line and what is said of it.
void row(const char* name, const char* line, const char* text) {
    // A table that uses row must declare the QByteArray column first and the QString column
    // second. The text is decoded as UTF-8.
    QTest::newRow(name) << QByteArray(line) << QString::fromUtf8(text);
}

// Parses one line with nothing around it. Anything other than exactly one output, such as a faulty
// line or a station line, ends the whole test run with qFatal instead of failing one row.
RelayTarget targetOf(const QByteArray& line) {
    const OutputMap map = parseOutputMap(line);
    if (map.outputs.size() != 1)
        qFatal("not one target: %s", line.constData());
    return map.outputs.begin()->second;
}

// The mode is set with chmod after writing, so it is exactly the mode given whatever the umask. A
// failed QVERIFY or QCOMPARE returns from this helper only: the failure is recorded, but the
// calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes, mode_t mode) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// A file that can't be opened gives "(missing)", so the comparison fails and shows why instead of
// comparing against empty bytes.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Only the permission bits are kept, so the value compares directly with 0600. If stat fails, info
// stays zeroed and 0 is returned.
mode_t modeOf(const QString& path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

} // namespace

// Each slot that has a _data twin runs once per row its twin adds.
class TestOutputMap : public QObject {
    Q_OBJECT

  private slots:
    void goodLine_data();
    void goodLine();
    void badLine_data();
    void badLine();
    void faultyLinesLeaveTheRestServing();
    void withOutputLine_data();
    void withOutputLine();
    void onlyAPrivateFileIsRead();
    void writtenPrivateAndReadBack();
    void aFailedWriteLeavesTheOldFile();
    void stationLine();
    void badStationLine_data();
    void badStationLine();
    void describedWithoutCredentials_data();
    void describedWithoutCredentials();
};

// Each line gives its fields, and the line written back from them gives the
// same fields again.
void TestOutputMap::goodLine_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("expected");
    // Several spaces separate fields. Port 502 is the default, since the line gives none.
    QTest::newRow("modbus in full")
        << QByteArray("1  modbus host=192.168.1.50 port=502 unit=1 coil=0")
        << "1 modbus 192.168.1.50 502 unit 1 coil 0 on- off- pulse- body- 1000 ms";
    // Keys and the kind word match in any case, and tabs separate fields like spaces. The row
    // shows the upper bounds that are accepted: port and coil at 65535 and a timeout of 60000,
    // with unit 0 as the lowest unit.
    QTest::newRow("modbus, keys any case, limits, tabs")
        << QByteArray("16\tMODBUS\tHost=Relay.LAN  coil=65535 unit=0 PORT=65535 timeout=60000")
        << "16 modbus relay.lan 65535 unit 0 coil 65535 on- off- pulse- body- 60000 ms";
    // Unit 255 and a timeout of 1 ms are the other ends of their ranges. Rows without unit= show
    // the default unit 1.
    QTest::newRow("modbus IPv6, unit 255")
        << QByteArray("2 modbus host=[::1] coil=7 unit=255 timeout=1")
        << "2 modbus ::1 502 unit 255 coil 7 on- off- pulse- body- 1 ms";
    // Inside brackets "%25" is decoded to the single "%" that starts the zone.
    QTest::newRow("modbus IPv6 with a zone")
        << QByteArray("7 modbus host=[fe80::1%25eth0] coil=1")
        << "7 modbus fe80::1%eth0 502 unit 1 coil 1 on- off- pulse- body- 1000 ms";
    QTest::newRow("http pulse and status")
        << QByteArray("9  http   pulse=http://10.0.0.9/relay/0?turn=on&timer=1 status=http://10.0.0.9/status")
        << "9 http GET 10.0.0.9:80 status http://10.0.0.9/status on- off- "
           "pulse[http://10.0.0.9/relay/0?turn=on&timer=1] body- 1000 ms";
    // The method is matched in any case and stored upper case ("post" becomes POST). A doubled
    // quote inside a quoted value stands for one quote.
    QTest::newRow("http on off, quoted body")
        << QByteArray(R"(10 http   on=http://10.0.0.10/on off=http://10.0.0.10/off method=post body="{""x"":1}")")
        << R"(10 http POST 10.0.0.10:80 status  on[http://10.0.0.10/on] off[http://10.0.0.10/off] pulse- body[{"x":1}] 1000 ms)";
    // An explicit port in the URL (8443) wins over the default. An empty quoted body is kept as
    // empty, not as absent, and quotes let the cafile path hold a space.
    QTest::newRow("https with bearer and an empty body")
        << QByteArray("3 http on=https://h.lan:8443/on off=https://h.lan:8443/off method=PUT body=\"\" "
                      "bearer=abc.def cafile=\"/etc/my ca.pem\"")
        << "3 http PUT h.lan:8443 status  on[https://h.lan:8443/on] off[https://h.lan:8443/off] "
           "pulse- body[] bearer [abc.def] cafile /etc/my ca.pem 1000 ms";
    QTest::newRow("mqtts with a password")
        << QByteArray("11 mqtt   broker=mqtts://broker.lan:8883 topic=studio/lights/1 on=ON off=OFF user=cantrel password=s3cret")
        << "11 mqtt mqtts://broker.lan:8883 broker.lan:8883 topic [studio/lights/1] on[ON] off[OFF] "
           "pulse- body- user [cantrel] password [s3cret] 1000 ms";
    QTest::newRow("mqtt pulse, default port")
        << QByteArray("12 mqtt   broker=mqtt://127.0.0.1 topic=bells/ring pulse=1")
        << "12 mqtt mqtt://127.0.0.1 127.0.0.1:1883 topic [bells/ring] on- off- pulse[1] body- 1000 ms";
    QTest::newRow("mqtt quoted values with spaces, quotes and tabs")
        << QByteArray("4 mqtt broker=mqtts://b.lan topic=\"a b/c\" on=\"\" off=\"say \"\"off\"\"\tnow\" "
                      "user=\"the user\" password=\"p \"\"w\"\" #x\" timeout=250")
        << "4 mqtt mqtts://b.lan b.lan:8883 topic [a b/c] on[] off[say \"off\"\tnow] pulse- body- "
           "user [the user] password [p \"w\" #x] 250 ms";
    // A quote in the middle of an unquoted value is taken literally, and so is the "#" after it.
    QTest::newRow("value with a quote inside, unquoted")
        << QByteArray("5 mqtt broker=mqtt://b topic=t pulse=a\"b#c")
        << "5 mqtt mqtt://b b:1883 topic [t] on- off- pulse[a\"b#c] body- 1000 ms";
}

void TestOutputMap::goodLine() {
    QFETCH(QByteArray, line);
    QFETCH(QString, expected);
    // The comment line ahead is skipped but still counted, so the target's line is 2. The trailing
    // CRLF must not leave "\r" on the last value.
    const OutputMap map = parseOutputMap("# output kind settings...\n" + line + "\r\n");
    QCOMPARE(problemsOf(map), QStringList());
    QCOMPARE(map.outputs.size(), size_t(1));
    const RelayTarget& target = map.outputs.begin()->second;
    QCOMPARE(target.line, 2);
    QCOMPARE(fields(target), expected);

    // Round trip: the line the writer words is parsed again and must give the same fields. This
    // covers quoting of spaces, quotes and tabs, and keeping an empty body apart from a missing
    // one.
    const QByteArray written = outputMapLine(target);
    const OutputMap again = parseOutputMap(written);
    QCOMPARE(problemsOf(again), QStringList());
    QCOMPARE(again.outputs.size(), size_t(1));
    QCOMPARE(fields(again.outputs.begin()->second), expected);
}

// A faulty line says why, with its line, and never shows a password.
void TestOutputMap::badLine_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("expected");
    // Outputs run from 1 to 16. A word that isn't a number gets the same message, with the word as
    // written.
    row("output 0", "0 modbus host=h coil=1", "output 0 is not from 1 to 16");
    row("output 17", "17 modbus host=h coil=1", "output 17 is not from 1 to 16");
    row("output not a number", "one modbus host=h coil=1", "output one is not from 1 to 16");
    row("no kind", " 4 ", "output 4 needs a kind: modbus, mqtt or http");
    row("unknown kind", "4 serial port=COM1", "unknown kind serial");
    row("setting of another kind", "4 modbus host=h coil=1 user=u", "unknown setting user for modbus");
    // The duplicate check ignores case, and the message names the second key as it was written.
    row("setting given twice", "4 modbus host=h Host=g coil=1", "Host is given twice");
    row("no host", "4 modbus coil=1", "modbus needs host");
    row("no coil", "4 modbus host=h", "modbus needs coil");
    row("no broker", "4 mqtt topic=t pulse=1", "mqtt needs broker");
    row("no topic", "4 mqtt broker=mqtt://b pulse=1", "mqtt needs topic");
    // Too high and zero get different messages: "past 65535" versus "not from 1 to 65535".
    row("port too high", "4 modbus host=h coil=1 port=70000", "port 70000 is past 65535");
    row("port 0", "4 modbus host=h coil=1 port=0", "port 0 is not from 1 to 65535");
    // The port range also applies to a port inside a URL.
    row("port 0 in a URL", "4 mqtt broker=mqtt://b:0 topic=t pulse=1", "port 0 is not from 1 to 65535");
    row("unit 256", "4 modbus host=h coil=1 unit=256", "unit 256 is not from 0 to 255");
    row("coil past", "4 modbus host=h coil=65536", "coil 65536 is not from 0 to 65535");
    row("coil negative", "4 modbus host=h coil=-1", "coil -1 is not from 0 to 65535");
    row("bad host", "4 modbus host=a/b coil=1", "host a/b is not a host name");
    // Only http and https URLs are taken for HTTP relays, and only mqtt and mqtts for brokers (row
    // "no scheme").
    row("wrong scheme", "4 http pulse=ftp://h/x", "pulse is not a URL: ftp://h/x");
    row("no scheme", "4 mqtt broker=broker.lan topic=t pulse=1", "broker is not a URL: broker.lan");
    row("status not a URL", "4 http pulse=http://h/p status=/status", "status is not a URL: /status");
    row("timeout 0", "4 modbus host=h coil=1 timeout=0", "timeout 0 is not from 1 to 60000 ms");
    row("timeout past", "4 http pulse=http://h/p timeout=60001", "timeout 60001 is not from 1 to 60000 ms");
    row("quote not closed", "4 http pulse=\"http://h/x", "a quote is not closed");
    row("not key=value", "4 modbus host=h coil=1 junk", "a setting is not key=value: junk");
    // A closing quote must end the value. Text glued after it makes the setting as a whole
    // invalid.
    row("nothing after a quote", "4 modbus host=\"h\"x coil=1", "a setting is not key=value: host=\"h\"x");
    row("on without off", "4 http on=http://h/on", "http takes on and off, or pulse");
    row("pulse and on off", "4 mqtt broker=mqtt://b topic=t on=1 off=0 pulse=1",
        "mqtt takes on and off, or pulse");
    row("method", "4 http pulse=http://h/p method=delete", "method delete is not GET, POST or PUT");
    row("user without password", "4 http pulse=http://h/p user=u", "user without password");
    row("password without user", "4 mqtt broker=mqtt://b topic=t pulse=1 password=hunter2",
        "password without user");
    row("bearer and user", "4 http pulse=http://h/p user=u password=hunter2 bearer=hunter2",
        "bearer and user together");
    row("wildcard +", "4 mqtt broker=mqtt://b topic=a/+/c pulse=1", "topic a/+/c has a wildcard");
    row("wildcard #", "4 mqtt broker=mqtt://b topic=a/# pulse=1", "topic a/# has a wildcard");
    // Credentials in a URL are refused without showing them, even in a URL
    // that is faulty otherwise.
    const char* inUrl = "put credentials in user= and password=, not in the URL";
    row("credentials in the broker", "4 mqtt broker=mqtts://u:hunter2@b topic=t pulse=1", inUrl);
    row("credentials in an http URL", "4 http on=http://h/on off=https://u:hunter2@h/off", inUrl);
    row("credentials, wrong scheme", "4 http pulse=ftp://u:hunter2@h/x", inUrl);
    row("credentials, no host", "4 http pulse=\"http://u:hunter2@\"", inUrl);
    row("credentials, one slash", "4 mqtt broker=mqtt:/u:hunter2@b topic=t pulse=1", inUrl);
    // A misquoted password is shown as "password=..." so that its value is never echoed.
    row("password misquoted", "4 mqtt broker=mqtt://b topic=t pulse=1 user=u password=\"hunter2\"x",
        "a setting is not key=value: password=...");
    // A bare word after a value is reported by the key before it, not by the word itself, so a
    // secret split by a space never appears in the text.
    row("password with a space", "4 http pulse=http://h/p bearer=abc hunter2",
        "a setting is not key=value after bearer=: a value with spaces goes in quotes");
}

void TestOutputMap::badLine() {
    QFETCH(QByteArray, line);
    QFETCH(QString, expected);
    // The comment line and the blank line ahead make the faulty line number 3. A faulty line adds
    // no output.
    const OutputMap map = parseOutputMap("# map\n\n" + line + "\n");
    QVERIFY(map.outputs.empty());
    QCOMPARE(problemsOf(map), QStringList{"outputs.conf:3: " + expected});
    // Every row is checked for the password text, including rows whose message names a setting's
    // value.
    QVERIFY(!problemsOf(map).join(u' ').contains(u"hunter2"));
}

void TestOutputMap::faultyLinesLeaveTheRestServing() {
    const QByteArray content = "\xEF\xBB\xBF"
                               "1 modbus host=h coil=1\r\n"
                               "  # 2 modbus host=commented coil=2\r\n"
                               "2 modbus host=h coil=99999\r\n"
                               "\t\r\n"
                               "2 modbus host=h coil=2\r\n"
                               "1 modbus host=h coil=9\r\n"
                               "3 http pulse=http://h/3";
    const OutputMap map = parseOutputMap(content);
    QCOMPARE(problemsOf(map), (QStringList{"outputs.conf:3: coil 99999 is not from 0 to 65535",
                                           "outputs.conf:5: output 2 is named on line 3 already",
                                           "outputs.conf:6: output 1 is named on line 1 already"}));
    QCOMPARE(map.outputs.size(), size_t(2));
    QCOMPARE(map.outputs.at(1).coil, 1);
    QCOMPARE(map.outputs.at(1).line, 1);
    QCOMPARE(map.outputs.at(3).pulse, QByteArray("http://h/3"));
    QCOMPARE(map.outputs.at(3).line, 7);
}

// The broker the station reports to, beside the outputs; defaults, and
// every setting read.
void TestOutputMap::stationLine() {
    const OutputMap map = parseOutputMap("1 modbus host=h coil=1\n"
                                         "Station broker=mqtt://hub.lan topic=schools/north-17\n");
    QVERIFY(map.problems.isEmpty());
    QCOMPARE(map.outputs.size(), size_t(1));
    QVERIFY(map.station);
    QCOMPARE(map.station->target.topic, QStringLiteral("schools/north-17"));
    // The name is the topic's last level: "schools/north-17" gives "north-17", and a one-level
    // topic gives the whole topic.
    QCOMPARE(map.station->name(), QStringLiteral("north-17"));
    QCOMPARE(map.station->target.host, QStringLiteral("hub.lan"));
    QCOMPARE(map.station->target.port, 1883);
    QCOMPARE(map.station->target.line, 2);
    QCOMPARE(map.station->keepAliveS, 10);
    QVERIFY(!map.station->commands);

    // commands= is matched in any case ("ON"). The password is quoted because it holds a space.
    const OutputMap full = parseOutputMap(
        "station broker=mqtts://hub.lan topic=north-17 user=n17 password=\"a b\" "
        "cafile=/etc/hub.pem timeout=3000 keepalive=60 commands=ON\n");
    QVERIFY2(full.problems.isEmpty(), qPrintable(problemsOf(full).join(u'\n')));
    QCOMPARE(full.station->name(), QStringLiteral("north-17"));
    QCOMPARE(full.station->target.port, 8883);
    QCOMPARE(full.station->target.user, QStringLiteral("n17"));
    QCOMPARE(full.station->target.password, QStringLiteral("a b"));
    QCOMPARE(full.station->target.caFile, QStringLiteral("/etc/hub.pem"));
    QCOMPARE(full.station->target.timeoutMs, 3000);
    QCOMPARE(full.station->keepAliveS, 60);
    QVERIFY(full.station->commands);
    // describe() must not carry the password ("a b").
    QVERIFY(!full.station->target.describe().contains(u"a b"));
}

void TestOutputMap::badStationLine_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("expected");
    // The station rules go past a relay's: topic levels can't be empty, keepalive runs from 5 to
    // 3600, and commands takes only on or off.
    row("no broker", "station topic=a/b", "station needs broker");
    row("no topic", "station broker=mqtt://b", "station needs topic");
    row("http broker", "station broker=http://b topic=a", "broker is not a URL: http://b");
    row("wildcard", "station broker=mqtt://b topic=a/+", "topic a/+ has a wildcard");
    row("empty level", "station broker=mqtt://b topic=a//b", "topic a//b has an empty level");
    row("ends in a slash", "station broker=mqtt://b topic=a/", "topic a/ has an empty level");
    row("commands, neither on nor off", "station broker=mqtt://b topic=a commands=yes",
        "commands is on or off, not yes");
    row("keepalive", "station broker=mqtt://b topic=a keepalive=2", "keepalive 2 is not from 5 to 3600");
    row("a relay's setting", "station broker=mqtt://b topic=a pulse=1", "unknown setting pulse for station");
    row("user alone", "station broker=mqtt://b topic=a user=u", "user without password");
    row("credentials in the URL", "station broker=mqtt://u:hunter2@b topic=a",
        "put credentials in user= and password=, not in the URL");
}

// A faulty station line is said as such and serves nothing; a second one
// is not taken in its place; the outputs still serve.
void TestOutputMap::badStationLine() {
    QFETCH(QByteArray, line);
    QFETCH(QString, expected);
    // A faulty station line still claims the station, as a faulty output line claims its output.
    // The valid station line after it is refused, so no station serves at all.
    const OutputMap map = parseOutputMap("1 modbus host=h coil=1\n" + line +
                                         "\nstation broker=mqtt://b topic=x/y\n");
    QVERIFY(!map.station);
    QCOMPARE(map.outputs.size(), size_t(1));
    QCOMPARE(problemsOf(map), (QStringList{"outputs.conf:2: " + expected,
                                           "outputs.conf:3: station is named on line 2 already"}));
    // Both problems carry the station flag, which marks them as the station's and not an output's.
    QVERIFY(map.problems[0].station && map.problems[1].station);
    QVERIFY(!problemsOf(map).join(u' ').contains(u"hunter2"));
}

// One output's line changes; every other byte stays as it was.
void TestOutputMap::withOutputLine_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("output");
    // An empty line leaves the optional target empty, and that asks for the output's line to be
    // removed.
    QTest::addColumn<QByteArray>("line"); // empty: taken out
    QTest::addColumn<QByteArray>("expected");
    // The fixture holds a byte order mark, CRLF line ends, an indented comment that names output
    // 3, a second line for output 3 written "03", and a last line without a line end.
    const QByteArray crlf = "\xEF\xBB\xBF# map\r\n\r\n"
                            "3 modbus host=a coil=1\r\n"
                            "  # 3 modbus host=old coil=0\r\n"
                            "5 http pulse=http://h/p\r\n"
                            "03 modbus host=b coil=2\r\n"
                            "9 modbus host=c coil=9";
    // The first line for output 3 is rewritten in place and the indented comment is left alone.
    // "03" counts as the same output, so that later line is dropped.
    QTest::newRow("replaced, later duplicate gone")
        << crlf << 3 << QByteArray("3 modbus host=new unit=4 coil=5")
        << QByteArray("\xEF\xBB\xBF# map\r\n\r\n"
                      "3 modbus host=new unit=4 coil=5\r\n"
                      "  # 3 modbus host=old coil=0\r\n"
                      "5 http pulse=http://h/p\r\n"
                      "9 modbus host=c coil=9");
    // A replaced last line gets no line end that it didn't have before.
    QTest::newRow("last line, no line end")
        << crlf << 9 << QByteArray("9 modbus host=c coil=10")
        << QByteArray(crlf).replace("coil=9", "coil=10");
    // Removing a line removes its line end with it.
    QTest::newRow("taken out")
        << crlf << 5 << QByteArray()
        << QByteArray(crlf).replace("5 http pulse=http://h/p\r\n", "");
    // A new output is appended after ending the old last line. It takes the file's CRLF line end,
    // both before it and after it.
    QTest::newRow("added to a CRLF file without a last line end")
        << crlf << 12 << QByteArray("12 mqtt broker=mqtt://b topic=\"a b\" pulse=1")
        << crlf + "\r\n12 mqtt broker=mqtt://b topic=\"a b\" pulse=1\r\n";
    // An empty file gives a line ended with "\n".
    QTest::newRow("added to nothing")
        << QByteArray() << 1 << QByteArray("1 modbus host=h coil=0")
        << QByteArray("1 modbus host=h coil=0\n");
    // The byte order mark stays ahead of the replaced first line.
    QTest::newRow("first line after a byte order mark")
        << QByteArray("\xEF\xBB\xBF" "7 modbus host=h coil=0\n# end\n") << 7
        << QByteArray("7 modbus host=h port=1502 coil=0")
        << QByteArray("\xEF\xBB\xBF" "7 modbus host=h port=1502 coil=0\n# end\n");
}

void TestOutputMap::withOutputLine() {
    QFETCH(QByteArray, content);
    QFETCH(int, output);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, expected);
    std::optional<RelayTarget> target;
    if (!line.isEmpty()) {
        target = targetOf(line);
        // This checks that the row's line is already worded the way the writer words it, so the
        // expected bytes can hold it verbatim.
        QCOMPARE(outputMapLine(*target), line); // the line as the writer words it
    }
    QCOMPARE(cantrel::withOutputLine(content, output, target), expected);
}

void TestOutputMap::onlyAPrivateFileIsRead() {
    QTemporaryDir dir;
    const QString path = dir.filePath("outputs.conf");
    // A missing file gives no outputs and no problem.
    const OutputMap missing = readOutputMap(path);
    QVERIFY(missing.outputs.empty());
    QCOMPARE(problemsOf(missing), QStringList());

    const QByteArray content = "1 mqtt broker=mqtt://b topic=t pulse=1 user=u password=hunter2\n";
    // Any read bit for group or others refuses the whole file, 0604 included, and none of its
    // outputs serve.
    for (const mode_t open : {0644, 0640, 0604}) {
        writeFile(path, content, open);
        const OutputMap map = readOutputMap(path);
        QVERIFY2(map.outputs.empty(), qPrintable(QString::number(open, 8)));
        QCOMPARE(problemsOf(map),
                 QStringList{"outputs.conf can be read by others: it holds passwords; make it "
                             "private with chmod 600"});
    }
    // Owner-only modes are accepted, read-only (0400) as well as read-write.
    for (const mode_t closed : {0600, 0400}) {
        writeFile(path, content, closed);
        const OutputMap map = readOutputMap(path);
        QCOMPARE(problemsOf(map), QStringList());
        QCOMPARE(map.outputs.at(1).password, QStringLiteral("hunter2"));
    }
    QCOMPARE(problemsOf(readOutputMap(dir.path())),
             QStringList{"outputs.conf can't be read: it is a folder"});
}

void TestOutputMap::writtenPrivateAndReadBack() {
    QTemporaryDir dir;
    // The folder doesn't exist yet, so writeOutputMap must create it. An empty string returned
    // means success.
    const QString path = dir.filePath("new folder/outputs.conf");
    const QByteArray first = "# relays\n2 modbus host=h coil=3\n";
    QCOMPARE(writeOutputMap(path, first), QString());
    QCOMPARE(readFile(path), first);
    QCOMPARE(modeOf(path), mode_t(0600));

    // A file someone left open to others is private again once written.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    // Appends output 4 to the text written first. The password holds a space, so the line it adds
    // quotes it.
    const QByteArray second = cantrel::withOutputLine(
        first, 4, targetOf("4 http pulse=http://h/p user=u password=\"a b\""));
    QCOMPARE(writeOutputMap(path, second), QString());
    QCOMPARE(readFile(path), second);
    // The mode is back to 0600 although the file had been left readable by others.
    QCOMPARE(modeOf(path), mode_t(0600));
    const OutputMap map = readOutputMap(path);
    QCOMPARE(problemsOf(map), QStringList());
    QCOMPARE(map.outputs.size(), size_t(2));
    QCOMPARE(map.outputs.at(4).password, QStringLiteral("a b"));
}

void TestOutputMap::aFailedWriteLeavesTheOldFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("outputs.conf");
    const QByteArray old = "1 modbus host=h coil=1\n";
    QCOMPARE(writeOutputMap(path, old), QString());
    {
        // The limiter object lives only for this block. Writing 8192 bytes under a 4096-byte limit
        // must fail with "file too large".
        test::FileSizeLimit full(4096);
        QCOMPARE(writeOutputMap(path, QByteArray(8192, '#')), QStringLiteral("file too large"));
    }
    // The failed write must leave the old bytes untouched.
    QCOMPARE(readFile(path), old);
    // Hidden files are listed too, so the check also fails if a leftover temporary file from the
    // failed write stays in the folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"outputs.conf"});
}

// What the log, the status and the alerts name a relay by: never a secret,
// even one a relay takes in its URL's query.
void TestOutputMap::describedWithoutCredentials_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("described");
    QTest::newRow("modbus") << QByteArray("1 modbus host=10.0.0.5 unit=2 coil=3")
                            << "modbus 10.0.0.5:502 unit 2 coil 3";
    // describe() adds the default port (8883) to the broker and leaves out user and password.
    QTest::newRow("mqtt with a user")
        << QByteArray("2 mqtt broker=mqtts://broker.lan topic=studio/lights/1 on=ON off=OFF "
                      "user=cantrel password=hunter2")
        << "mqtt mqtts://broker.lan:8883 topic studio/lights/1";
    // An HTTP relay is described by its method and its "on" URL only.
    QTest::newRow("http basic")
        << QByteArray("3 http on=http://10.0.0.10/on off=http://10.0.0.10/off method=POST "
                      "user=admin password=hunter2")
        << "http POST http://10.0.0.10/on";
    // Values of the user, password and token query keys become "***". Other values are
    // percent-decoded, so "%20" shows as a space.
    QTest::newRow("http with secrets in the query")
        << QByteArray("4 http pulse=\"http://10.0.0.11/cm?user=admin&password=hunter2&"
                      "cmnd=Power1%20On&token=hunter2\"")
        << "http GET http://10.0.0.11/cm?user=***&password=***&cmnd=Power1 On&token=***";
    QTest::newRow("http plain query") << QByteArray("5 http pulse=http://10.0.0.9/relay/0?turn=on")
                                      << "http GET http://10.0.0.9/relay/0?turn=on";
}

void TestOutputMap::describedWithoutCredentials() {
    QFETCH(QByteArray, line);
    QFETCH(QString, described);
    const OutputMap map = parseOutputMap(line);
    // When a problem exists, the first one's text explains the failure. value(0) gives an empty
    // problem when the list is empty.
    QVERIFY2(map.problems.isEmpty(), qPrintable(map.problems.value(0).text));
    QCOMPARE(map.outputs.size(), size_t(1));
    QCOMPARE(map.outputs.begin()->second.describe(), described);
}

QTEST_GUILESS_MAIN(TestOutputMap)
#include "test_output_map.moc"
