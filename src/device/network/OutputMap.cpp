// outputs.conf: read, written back a line at a time, and kept private. Only
// Qt Core here, so the fuzz build takes this file without Qt Network.

#include "device/network/OutputMap.h"

#include "platform/UserConfigFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrlQuery>

#include <cctype>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace cantrel {

namespace {

constexpr int defaultModbusPort = 502;
constexpr int defaultTimeoutMs = 1000;
constexpr int maxTimeoutMs = 60000;
constexpr int maxOutput = 16;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

QString text(QByteArrayView bytes) {
    return QString::fromUtf8(bytes);
}

// A system's reason as the rest of the program words them: lower case.
QString plain(QString why) {
    if (!why.isEmpty())
        why[0] = why[0].toLower();
    return why;
}

// One line of the file: its bytes without the line end, and where it starts
// and ends (line end included) in the file.
struct Line {
    qsizetype begin = 0;
    qsizetype end = 0;
    QByteArrayView body;
};

// A CR before the LF is part of the line end, and so is one the file ends on.
std::vector<Line> linesOf(QByteArrayView content) {
    std::vector<Line> lines;
    qsizetype begin = 0;
    while (begin < content.size()) {
        qsizetype lf = content.indexOf('\n', begin);
        const qsizetype end = lf < 0 ? content.size() : lf + 1;
        qsizetype bodyEnd = lf < 0 ? content.size() : lf;
        if (bodyEnd > begin && content[bodyEnd - 1] == '\r')
            --bodyEnd;
        QByteArrayView body = content.sliced(begin, bodyEnd - begin);
        // A byte order mark some editors put first belongs to no setting.
        if (begin == 0 && body.startsWith("\xEF\xBB\xBF"))
            body = body.sliced(3);
        lines.push_back({begin, end, body});
        begin = end;
    }
    return lines;
}

qsizetype skipBlanks(QByteArrayView body, qsizetype at) {
    while (at < body.size() && isBlank(body[at]))
        ++at;
    return at;
}

qsizetype tokenEnd(QByteArrayView body, qsizetype at) {
    while (at < body.size() && !isBlank(body[at]))
        ++at;
    return at;
}

// A whole decimal number, or -1; anything past a billion reads as a billion,
// which every range here refuses.
qint64 decimal(QByteArrayView digits) {
    if (digits.isEmpty())
        return -1;
    qint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        value = std::min<qint64>(value * 10 + (c - '0'), 1'000'000'000);
    }
    return value;
}

// The output a token names, or 0. withOutputLine finds lines by the same rule.
int outputNumber(QByteArrayView token) {
    const qint64 n = decimal(token);
    return n >= 1 && n <= maxOutput ? int(n) : 0;
}

// The first word of a line that is neither blank nor a comment.
std::optional<QByteArrayView> firstToken(QByteArrayView body) {
    const qsizetype begin = skipBlanks(body, 0);
    if (begin == body.size() || body[begin] == '#')
        return std::nullopt;
    return body.sliced(begin, tokenEnd(body, begin) - begin);
}

int namedOutput(QByteArrayView body) {
    const std::optional<QByteArrayView> token = firstToken(body);
    return token ? outputNumber(*token) : 0;
}

struct Setting {
    QByteArray key; // lower case
    QByteArray written; // the key as written, for messages
    QByteArray value;
};

bool isSecret(const QByteArray& key) {
    return key == "password" || key == "bearer";
}

// Reads key=value settings from at on; a fault comes back as its text.
QString readSettings(QByteArrayView body, qsizetype at, std::vector<Setting>& settings) {
    while ((at = skipBlanks(body, at)) < body.size()) {
        const qsizetype start = at;
        while (at < body.size() && body[at] != '=' && !isBlank(body[at]))
            ++at;
        if (at == start || at == body.size() || body[at] != '=') {
            // Likely the rest of a secret with a space in it: not shown.
            if (!settings.empty() && isSecret(settings.back().key))
                return QStringLiteral("a setting is not key=value after %1=: a value with "
                                      "spaces goes in quotes")
                    .arg(text(settings.back().written));
            return QStringLiteral("a setting is not key=value: %1")
                .arg(text(body.sliced(start, tokenEnd(body, at) - start)));
        }
        Setting setting;
        setting.written = body.sliced(start, at - start).toByteArray();
        setting.key = setting.written.toLower();
        ++at;
        if (at < body.size() && body[at] == '"') {
            ++at;
            bool closed = false;
            while (at < body.size()) {
                if (body[at] == '"') {
                    if (at + 1 < body.size() && body[at + 1] == '"') {
                        setting.value += '"';
                        at += 2;
                        continue;
                    }
                    ++at;
                    closed = true;
                    break;
                }
                setting.value += body[at++];
            }
            if (!closed)
                return QStringLiteral("a quote is not closed");
            // A secret's value is not shown, not even a misquoted one.
            if (at < body.size() && !isBlank(body[at]))
                return QStringLiteral("a setting is not key=value: %1")
                    .arg(isSecret(setting.key)
                             ? text(setting.written) + QStringLiteral("=...")
                             : text(body.sliced(start, tokenEnd(body, at) - start)));
        } else {
            const qsizetype valueEnd = tokenEnd(body, at);
            setting.value = body.sliced(at, valueEnd - at).toByteArray();
            at = valueEnd;
        }
        for (const Setting& earlier : settings)
            if (earlier.key == setting.key)
                return QStringLiteral("%1 is given twice").arg(text(setting.written));
        settings.push_back(std::move(setting));
    }
    return {};
}

QString kindName(RelayKind kind) {
    switch (kind) {
    case RelayKind::Modbus:
        return QStringLiteral("modbus");
    case RelayKind::Mqtt:
        return QStringLiteral("mqtt");
    case RelayKind::Http:
        return QStringLiteral("http");
    }
    return {};
}

std::optional<RelayKind> kindOf(QByteArrayView word) {
    const QByteArray lower = word.toByteArray().toLower();
    if (lower == "modbus")
        return RelayKind::Modbus;
    if (lower == "mqtt")
        return RelayKind::Mqtt;
    if (lower == "http")
        return RelayKind::Http;
    return std::nullopt;
}

const std::set<QByteArray>& keysFor(RelayKind kind) {
    static const std::set<QByteArray> modbus{"host", "port", "unit", "coil", "timeout"};
    static const std::set<QByteArray> mqtt{"broker", "topic",    "on",     "off",    "pulse",
                                           "user",   "password", "cafile", "timeout"};
    static const std::set<QByteArray> http{"pulse", "on",       "off",    "method",
                                           "body",  "status",   "user",   "password",
                                           "bearer", "cafile",  "timeout"};
    switch (kind) {
    case RelayKind::Modbus:
        return modbus;
    case RelayKind::Mqtt:
        return mqtt;
    case RelayKind::Http:
        break;
    }
    return http;
}

// The settings of one line, each read once.
class Settings {
  public:
    explicit Settings(std::vector<Setting> settings) : settings_(std::move(settings)) {}

    const Setting* find(const char* key) const {
        for (const Setting& s : settings_)
            if (s.key == key)
                return &s;
        return nullptr;
    }
    // Bytes as written, empty ones included (an empty payload or body).
    std::optional<QByteArray> bytes(const char* key) const {
        const Setting* s = find(key);
        return s ? std::optional<QByteArray>(s->value) : std::nullopt;
    }
    // A text left empty is as good as not given.
    QString string(const char* key) const {
        const Setting* s = find(key);
        return s ? text(s->value) : QString();
    }
    const std::vector<Setting>& all() const { return settings_; }

  private:
    std::vector<Setting> settings_;
};

// Reads a number setting into field when it is given; a fault as its text.
QString readNumber(const Settings& settings, const char* key, int low, int high, int& field) {
    const Setting* s = settings.find(key);
    if (!s)
        return {};
    const qint64 n = decimal(s->value);
    if (n >= low && n <= high) {
        field = int(n);
        return {};
    }
    const QString value = text(s->value);
    if (qstrcmp(key, "port") == 0)
        return n > high ? QStringLiteral("port %1 is past 65535").arg(value)
                        : QStringLiteral("port %1 is not from 1 to 65535").arg(value);
    if (qstrcmp(key, "timeout") == 0)
        return QStringLiteral("timeout %1 is not from 1 to %2 ms").arg(value).arg(high);
    return QStringLiteral("%1 %2 is not from %3 to %4").arg(text(key), value).arg(low).arg(high);
}

// Whether the part of value where a URL keeps its user and password (after
// the scheme and slashes, before the path) holds an @. Asked before the value
// is ever echoed, so a password in a URL that does not parse is not shown.
bool hasUserInfo(QByteArrayView value) {
    qsizetype at = 0;
    while (at < value.size() && (std::isalnum(static_cast<unsigned char>(value[at])) ||
                                 value[at] == '+' || value[at] == '-' || value[at] == '.'))
        ++at;
    at = at < value.size() && value[at] == ':' ? at + 1 : 0;
    while (at < value.size() && (value[at] == '/' || value[at] == '\\'))
        ++at;
    for (; at < value.size(); ++at) {
        const char c = value[at];
        if (c == '@')
            return true;
        if (c == '/' || c == '?' || c == '#' || c == '\\')
            return false;
    }
    return false;
}

// A URL of one of two schemes with a host; credentials never ride in one.
QString checkUrl(const char* key, const QByteArray& value, const char* scheme,
                 const char* secureScheme, QUrl& url) {
    // Held as written back: a character that only its encoded form can
    // carry (a '#' in a fragment) then reads back the same.
    url = QUrl::fromEncoded(QUrl(text(value), QUrl::StrictMode).toEncoded(), QUrl::StrictMode);
    if (hasUserInfo(value) || !url.userInfo().isEmpty())
        return QStringLiteral("put credentials in user= and password=, not in the URL");
    const QString notUrl = QStringLiteral("%1 is not a URL: %2").arg(text(key), text(value));
    if (!url.isValid() || url.host().isEmpty())
        return notUrl;
    if (url.scheme() != QLatin1String(scheme) && url.scheme() != QLatin1String(secureScheme))
        return notUrl;
    if (url.port() == 0)
        return QStringLiteral("port 0 is not from 1 to 65535");
    return {};
}

int defaultPort(const QUrl& url) {
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("mqtt"))
        return url.port(1883);
    if (scheme == QLatin1String("mqtts"))
        return url.port(8883);
    if (scheme == QLatin1String("https"))
        return url.port(443);
    return url.port(80);
}

// On and off, or pulse: nothing else.
QString readSwitching(const Settings& settings, RelayTarget& target) {
    target.on = settings.bytes("on");
    target.off = settings.bytes("off");
    target.pulse = settings.bytes("pulse");
    const bool pair = target.on && target.off && !target.pulse;
    const bool pulse = target.pulse && !target.on && !target.off;
    if (!pair && !pulse)
        return QStringLiteral("%1 takes on and off, or pulse").arg(kindName(target.kind));
    return {};
}

QString readCredentials(const Settings& settings, RelayTarget& target) {
    target.user = settings.string("user");
    target.password = settings.string("password");
    if (!target.user.isEmpty() && target.password.isEmpty())
        return QStringLiteral("user without password");
    if (target.user.isEmpty() && !target.password.isEmpty())
        return QStringLiteral("password without user");
    target.caFile = settings.string("cafile");
    return readNumber(settings, "timeout", 1, maxTimeoutMs, target.timeoutMs);
}

QString readModbus(const Settings& settings, RelayTarget& target) {
    const QString host = settings.string("host");
    if (host.isEmpty())
        return QStringLiteral("modbus needs host");
    if (!settings.find("coil"))
        return QStringLiteral("modbus needs coil");
    // Held as the URL reader writes it (lower case, IPv6 without brackets),
    // so one server written two ways shares one connection.
    QUrl url;
    url.setHost(host, QUrl::StrictMode);
    // An IPv6 zone names an interface: letters, digits, '.', '_' and '-'.
    static const QRegularExpression zone(QStringLiteral("^[^%]*(%[A-Za-z0-9._-]+)?$"));
    if (!url.isValid() || url.host().isEmpty() || !zone.match(url.host()).hasMatch())
        return QStringLiteral("host %1 is not a host name").arg(host);
    target.host = url.host();
    QString fault = readNumber(settings, "port", 1, 65535, target.port);
    if (fault.isEmpty())
        fault = readNumber(settings, "unit", 0, 255, target.unit);
    if (fault.isEmpty())
        fault = readNumber(settings, "coil", 0, 65535, target.coil);
    if (fault.isEmpty())
        fault = readNumber(settings, "timeout", 1, maxTimeoutMs, target.timeoutMs);
    return fault;
}

// The broker and the topic, for an MQTT output or the station line (who).
QString readBrokerAndTopic(const Settings& settings, const char* who, RelayTarget& target) {
    target.kind = RelayKind::Mqtt;
    if (!settings.find("broker"))
        return QStringLiteral("%1 needs broker").arg(QLatin1String(who));
    target.topic = settings.string("topic");
    if (target.topic.isEmpty())
        return QStringLiteral("%1 needs topic").arg(QLatin1String(who));
    if (QString fault = checkUrl("broker", *settings.bytes("broker"), "mqtt", "mqtts",
                                 target.broker);
        !fault.isEmpty())
        return fault;
    target.host = target.broker.host();
    target.port = defaultPort(target.broker);
    // One publishes to a topic; wildcards only subscribe.
    if (target.topic.contains(u'+') || target.topic.contains(u'#'))
        return QStringLiteral("topic %1 has a wildcard").arg(target.topic);
    return {};
}

QString readMqtt(const Settings& settings, RelayTarget& target) {
    if (QString fault = readBrokerAndTopic(settings, "mqtt", target); !fault.isEmpty())
        return fault;
    if (QString fault = readSwitching(settings, target); !fault.isEmpty())
        return fault;
    return readCredentials(settings, target);
}

QString readHttp(const Settings& settings, RelayTarget& target) {
    if (QString fault = readSwitching(settings, target); !fault.isEmpty())
        return fault;
    QUrl first;
    for (const char* key : {"pulse", "on", "off"}) {
        const std::optional<QByteArray> value = settings.bytes(key);
        if (!value)
            continue;
        QUrl url;
        if (QString fault = checkUrl(key, *value, "http", "https", url); !fault.isEmpty())
            return fault;
        if (first.isEmpty())
            first = url;
    }
    target.host = first.host();
    target.port = defaultPort(first);
    if (const Setting* method = settings.find("method")) {
        target.method = method->value.toUpper();
        if (target.method != "GET" && target.method != "POST" && target.method != "PUT")
            return QStringLiteral("method %1 is not GET, POST or PUT").arg(text(method->value));
    }
    target.body = settings.bytes("body");
    if (const std::optional<QByteArray> status = settings.bytes("status"))
        if (QString fault = checkUrl("status", *status, "http", "https", target.status);
            !fault.isEmpty())
            return fault;
    if (QString fault = readCredentials(settings, target); !fault.isEmpty())
        return fault;
    target.bearer = settings.string("bearer");
    if (!target.bearer.isEmpty() && !target.user.isEmpty())
        return QStringLiteral("bearer and user together");
    return {};
}

// The target one line names, or why the line is left out.
QString readTarget(QByteArrayView body, qsizetype kindAt, RelayTarget& target) {
    const qsizetype kindEnd = tokenEnd(body, kindAt);
    if (kindAt == body.size())
        return QStringLiteral("output %1 needs a kind: modbus, mqtt or http").arg(target.output);
    const std::optional<RelayKind> kind = kindOf(body.sliced(kindAt, kindEnd - kindAt));
    if (!kind)
        return QStringLiteral("unknown kind %1").arg(text(body.sliced(kindAt, kindEnd - kindAt)));
    target.kind = *kind;
    std::vector<Setting> read;
    if (QString fault = readSettings(body, kindEnd, read); !fault.isEmpty())
        return fault;
    const Settings settings(std::move(read));
    const std::set<QByteArray>& known = keysFor(target.kind);
    for (const Setting& s : settings.all())
        if (!known.count(s.key))
            return QStringLiteral("unknown setting %1 for %2")
                .arg(text(s.written), kindName(target.kind));
    switch (target.kind) {
    case RelayKind::Modbus:
        return readModbus(settings, target);
    case RelayKind::Mqtt:
        return readMqtt(settings, target);
    case RelayKind::Http:
        break;
    }
    return readHttp(settings, target);
}

QByteArray shortHash(const QString& secret) {
    if (secret.isEmpty())
        return {};
    return QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256)
        .toHex()
        .left(16);
}

// A value as the reader takes it back; a line break has no way into a line,
// so it goes as a space.
QByteArray quoted(QByteArray value) {
    value.replace('\n', ' ');
    const bool plain = !value.isEmpty() && !value.startsWith('#') && !value.contains(' ') &&
                       !value.contains('\t') && !value.contains('"') && !value.contains('\r');
    if (plain)
        return value;
    return '"' + value.replace("\"", "\"\"") + '"';
}

QString hostAndPort(const QString& host, int port) {
    const QString shown = host.contains(u':') ? u'[' + host + u']' : host;
    return shown + u':' + QString::number(port);
}

QString brokerText(const RelayTarget& target) {
    return target.broker.scheme() + QStringLiteral("://") + hostAndPort(target.host, target.port);
}

} // namespace

QString RelayTarget::connectionKey() const {
    switch (kind) {
    case RelayKind::Modbus:
        return QStringLiteral("modbus|%1|%2").arg(host).arg(port);
    case RelayKind::Mqtt:
        // One broker connection is one identity: a second password for the
        // same user must not ride on the first one's session.
        return QStringLiteral("mqtt|%1|%2|%3|%4")
            .arg(brokerText(*this), user, caFile, QString::fromLatin1(shortHash(password)));
    case RelayKind::Http:
        break;
    }
    const QUrl first(QString::fromUtf8(pulse ? *pulse : on.value_or(QByteArray())));
    return QStringLiteral("http|%1|%2|%3|%4|%5|%6")
        .arg(first.scheme(), host)
        .arg(port)
        .arg(user, QString::fromLatin1(shortHash(bearer)), caFile);
}

namespace {
// Some relays take their credentials in the query (Tasmota's user= and
// password=, an API's token=): their values are never shown.
QUrlQuery withSecretsHidden(QUrlQuery query) {
    static const QStringList secretWords{QStringLiteral("pass"),  QStringLiteral("pwd"),
                                         QStringLiteral("token"), QStringLiteral("secret"),
                                         QStringLiteral("key"),   QStringLiteral("auth"),
                                         QStringLiteral("user"),  QStringLiteral("sig")};
    QList<std::pair<QString, QString>> items = query.queryItems(QUrl::FullyEncoded);
    for (auto& [key, value] : items) {
        const QString name = key.toLower();
        if (std::any_of(secretWords.begin(), secretWords.end(),
                        [&](const QString& word) { return name.contains(word); }))
            value = QStringLiteral("***");
    }
    query.setQueryItems(items);
    return query;
}
} // namespace

QString RelayTarget::describe() const {
    switch (kind) {
    case RelayKind::Modbus:
        return QStringLiteral("modbus %1 unit %2 coil %3").arg(hostAndPort(host, port)).arg(unit).arg(coil);
    case RelayKind::Mqtt:
        return QStringLiteral("mqtt %1 topic %2").arg(brokerText(*this), topic);
    case RelayKind::Http:
        break;
    }
    QUrl url(QString::fromUtf8(pulse ? *pulse : on.value_or(QByteArray())));
    url.setQuery(withSecretsHidden(QUrlQuery(url)));
    return QStringLiteral("http %1 %2")
        .arg(QString::fromLatin1(method), url.toString(QUrl::RemoveUserInfo));
}

QString StationBroker::name() const {
    return target.topic.section(QLatin1Char('/'), -1);
}

namespace {
// The station line's settings after "station".
QString readStation(QByteArrayView body, qsizetype at, StationBroker& station) {
    std::vector<Setting> read;
    if (QString fault = readSettings(body, at, read); !fault.isEmpty())
        return fault;
    const Settings settings(std::move(read));
    static const std::set<QByteArray> known{"broker",  "topic",   "user",      "password",
                                            "cafile",  "timeout", "keepalive", "commands"};
    for (const Setting& s : settings.all())
        if (!known.count(s.key))
            return QStringLiteral("unknown setting %1 for station").arg(text(s.written));
    RelayTarget& target = station.target;
    if (QString fault = readBrokerAndTopic(settings, "station", target); !fault.isEmpty())
        return fault;
    // The topics go below it, and the watcher reads one level above it.
    if (target.topic.startsWith(u'/') || target.topic.endsWith(u'/') ||
        target.topic.contains(QLatin1String("//")) || station.name().isEmpty())
        return QStringLiteral("topic %1 has an empty level").arg(target.topic);
    if (QString fault = readNumber(settings, "keepalive", 5, 3600, station.keepAliveS);
        !fault.isEmpty())
        return fault;
    if (const Setting* commands = settings.find("commands")) {
        const QByteArray value = commands->value.toLower();
        if (value != "on" && value != "off")
            return QStringLiteral("commands is on or off, not %1").arg(text(commands->value));
        station.commands = value == "on";
    }
    return readCredentials(settings, target);
}
} // namespace

OutputMap parseOutputMap(const QByteArray& content) {
    OutputMap map;
    std::map<int, int> namedOn; // output -> the line that named it first
    int stationOn = 0;
    int number = 0;
    for (const Line& line : linesOf(content)) {
        ++number;
        const std::optional<QByteArrayView> first = firstToken(line.body);
        if (!first)
            continue;
        const auto said = [&](const QString& text) { map.problems.append({number, text}); };
        if (first->compare(QByteArrayView("station"), Qt::CaseInsensitive) == 0) {
            // As for an output, the first line keeps it, even at fault.
            const auto faulty = [&](const QString& text) {
                map.problems.append({number, text, true});
            };
            if (stationOn != 0) {
                faulty(QStringLiteral("station is named on line %1 already").arg(stationOn));
                continue;
            }
            stationOn = number;
            StationBroker station;
            station.target.line = number;
            const qsizetype at = (first->data() - line.body.data()) + first->size();
            if (QString fault = readStation(line.body, at, station); !fault.isEmpty()) {
                faulty(fault);
                continue;
            }
            map.station = std::move(station);
            continue;
        }
        RelayTarget target;
        target.line = number;
        target.output = outputNumber(*first);
        if (target.output == 0) {
            said(QStringLiteral("output %1 is not from 1 to 16").arg(text(*first)));
            continue;
        }
        // The first line to name an output keeps it, even when it is at fault:
        // a later one is not taken as its stand-in.
        if (const auto [at, fresh] = namedOn.emplace(target.output, number); !fresh) {
            said(QStringLiteral("output %1 is named on line %2 already")
                     .arg(target.output)
                     .arg(at->second));
            continue;
        }
        const qsizetype kindAt =
            skipBlanks(line.body, (first->data() - line.body.data()) + first->size());
        if (QString fault = readTarget(line.body, kindAt, target); !fault.isEmpty()) {
            said(fault);
            continue;
        }
        map.outputs.emplace(target.output, std::move(target));
    }
    return map;
}

OutputMap readOutputMap(const QString& path) {
    OutputMap map;
    QFile file(path);
    const auto refused = [&](const QString& why) {
        map.problems.append({0, why});
        return map;
    };
    if (!file.open(QIODevice::ReadOnly)) {
        if (!file.exists())
            return map;
        if (QFileInfo(path).isDir())
            return refused(QStringLiteral("can't be read: it is a folder"));
        return refused(QStringLiteral("can't be read: %1").arg(plain(file.errorString())));
    }
    // Asked of the file opened, not of the name, which may change hands.
    struct stat info {};
    if (::fstat(file.handle(), &info) != 0)
        return refused(
            QStringLiteral("can't be read: %1").arg(plain(QString::fromLocal8Bit(std::strerror(errno)))));
    if (S_ISDIR(info.st_mode))
        return refused(QStringLiteral("can't be read: it is a folder"));
    if (info.st_mode & (S_IRGRP | S_IROTH))
        return refused(QStringLiteral("can be read by others: it holds passwords; make it "
                                      "private with chmod 600"));
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return refused(QStringLiteral("can't be read: %1").arg(plain(file.errorString())));
    }
    return parseOutputMap(content);
}

QString outputMapPath() {
    return userConfigFolder() + QStringLiteral("/outputs.conf");
}

QString problemText(const QString& fileName, const OutputMapProblem& problem) {
    // The file's own problems read as a sentence about it:
    // "outputs.conf can't be read: permission denied".
    if (problem.line == 0)
        return fileName + u' ' + problem.text;
    return QStringLiteral("%1:%2: %3").arg(fileName).arg(problem.line).arg(problem.text);
}

QByteArray outputMapLine(const RelayTarget& target) {
    QByteArray line = QByteArray::number(target.output) + ' ' + kindName(target.kind).toLatin1();
    const auto add = [&line](const char* key, const QByteArray& value) {
        line += ' ' + QByteArray(key) + '=' + quoted(value);
    };
    const auto addText = [&add](const char* key, const QString& value) {
        if (!value.isEmpty())
            add(key, value.toUtf8());
    };
    const auto addSwitching = [&]() {
        if (target.pulse) {
            add("pulse", *target.pulse);
        } else {
            add("on", target.on.value_or(QByteArray()));
            add("off", target.off.value_or(QByteArray()));
        }
    };
    const auto addTimeout = [&]() {
        if (target.timeoutMs != defaultTimeoutMs)
            add("timeout", QByteArray::number(target.timeoutMs));
    };
    switch (target.kind) {
    case RelayKind::Modbus:
        // An IPv6 address goes in brackets, its zone's % as %25: the host
        // reader takes it only so.
        addText("host", target.host.contains(u':')
                            ? u'[' + QString(target.host).replace(u'%', QStringLiteral("%25")) + u']'
                            : target.host);
        if (target.port != defaultModbusPort)
            add("port", QByteArray::number(target.port));
        if (target.unit != 1)
            add("unit", QByteArray::number(target.unit));
        add("coil", QByteArray::number(target.coil));
        addTimeout();
        return line;
    case RelayKind::Mqtt:
        add("broker", target.broker.toEncoded());
        addText("topic", target.topic);
        addSwitching();
        addText("user", target.user);
        addText("password", target.password);
        addText("cafile", target.caFile);
        addTimeout();
        return line;
    case RelayKind::Http:
        break;
    }
    addSwitching();
    if (target.method != "GET")
        add("method", target.method);
    if (target.body)
        add("body", *target.body);
    if (!target.status.isEmpty())
        add("status", target.status.toEncoded());
    addText("user", target.user);
    addText("password", target.password);
    addText("bearer", target.bearer);
    addText("cafile", target.caFile);
    addTimeout();
    return line;
}

QByteArray withOutputLine(const QByteArray& content, int output,
                          const std::optional<RelayTarget>& target) {
    QByteArray result;
    bool placed = false;
    qsizetype kept = 0; // content before this is in result
    for (const Line& line : linesOf(content)) {
        if (namedOutput(line.body) != output)
            continue;
        result += QByteArrayView(content).sliced(kept, line.begin - kept);
        // Later lines naming the output go too: left behind, one would take
        // the output over once the first is gone.
        if (target && !placed) {
            const qsizetype bodyBegin = line.body.data() - content.constData();
            result += QByteArrayView(content).sliced(line.begin, bodyBegin - line.begin); // a BOM
            result += outputMapLine(*target);
            const qsizetype bodyEnd = bodyBegin + line.body.size();
            result += QByteArrayView(content).sliced(bodyEnd, line.end - bodyEnd);
            placed = true;
        }
        kept = line.end;
    }
    result += QByteArrayView(content).sliced(kept);
    if (target && !placed) {
        // A line added keeps to the file's own line ends.
        const qsizetype firstEnd = content.indexOf('\n');
        const QByteArray lineEnd = firstEnd > 0 && content[firstEnd - 1] == '\r' ? "\r\n" : "\n";
        if (!result.isEmpty() && !result.endsWith('\n'))
            result += lineEnd;
        result += outputMapLine(*target) + lineEnd;
    }
    return result;
}

QString writeOutputMap(const QString& path, const QByteArray& content) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("can't make the folder %1").arg(folder);
    QSaveFile out(path);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        return plain(out.errorString());
    // Private before it takes the name, so no one else can open it between.
    int error = 0;
    if (::fchmod(out.handle(), S_IRUSR | S_IWUSR) != 0)
        error = errno;
    // Through the descriptor and synced, so a full disk is seen here rather
    // than lost inside commit().
    for (qsizetype done = 0; error == 0 && done < content.size();) {
        const ssize_t n =
            ::write(out.handle(), content.constData() + done, size_t(content.size() - done));
        if (n >= 0)
            done += n;
        else if (errno != EINTR)
            error = errno;
    }
    if (error == 0 && ::fsync(out.handle()) != 0)
        error = errno;
    if (error != 0) {
        out.cancelWriting();
        out.commit(); // removes the temporary file
        return plain(QString::fromLocal8Bit(std::strerror(error)));
    }
    if (!out.commit())
        return plain(out.errorString());
    return {};
}

} // namespace cantrel
