#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <map>
#include <optional>

namespace cantrel {

// The map of outputs to relays on the network: the file "outputs.conf" in the
// user's configuration folder, beside ports.conf. One line per output:
//
//   # output kind settings...
//   1  modbus host=192.168.1.50 port=502 unit=1 coil=0
//   9  http   pulse=http://10.0.0.9/relay/0?turn=on&timer=1 status=http://10.0.0.9/status
//   10 http   on=http://10.0.0.10/on off=http://10.0.0.10/off method=POST body="{""x"":1}"
//   11 mqtt   broker=mqtts://broker.lan:8883 topic=studio/lights/1 on=ON off=OFF user=cantrel password=s3cret
//   12 mqtt   broker=mqtt://127.0.0.1 topic=bells/ring pulse=1
//
// One line may name the broker the station reports to (see StationBroker):
//
//   station broker=mqtts://hub.lan:8883 topic=schools/north-17 user=north-17 password=s3cret
//
// Settings are key=value, apart by spaces or tabs; a value in double quotes
// may hold spaces, with "" for a quote. Blank lines and lines that start with
// # are kept as they stand. The file holds passwords: it is read only while
// nobody but its owner may read it.

enum class RelayKind { Modbus, Mqtt, Http };

// What one switching asks of a relay: on, off, or the one message of a pulse
// (an MQTT pulse payload, an HTTP pulse URL).
enum class RelaySwitch { On, Off, Pulse };

struct RelayTarget {
    int output = 0; // 1..16
    RelayKind kind = RelayKind::Modbus;
    int line = 0; // where the map names it, for messages

    // Modbus TCP: the server, the unit (slave) id, the coil address (from 0).
    QString host;
    int port = 502; // 1883 / 8883 for MQTT by the broker URL's scheme
    int unit = 1;
    int coil = 0;

    // MQTT: the broker (mqtt:// or mqtts://), the topic, and the payloads:
    // on and off, or one for a pulse. Published with QoS 1.
    QUrl broker;
    QString topic;

    // The payloads (MQTT) or URLs (HTTP, as text) for on, off and a pulse;
    // either on and off, or pulse.
    std::optional<QByteArray> on;
    std::optional<QByteArray> off;
    std::optional<QByteArray> pulse;

    // HTTP: the method for the switching requests, a body for them, and a
    // URL the link test asks (a GET; any 2xx is there). Without one the link
    // test asks the pulse or on URL's host with a HEAD of "/".
    QByteArray method = "GET";
    std::optional<QByteArray> body;
    QUrl status;

    // Credentials: MQTT user and password, HTTP basic user and password or a
    // bearer token. Never shown: describe() leaves them out.
    QString user;
    QString password;
    QString bearer;
    // TLS: an authority to trust besides the system's (a PEM file).
    QString caFile;

    int timeoutMs = 1000;

    // Pulse: one message; else on, then off after the pulse time.
    bool pulses() const { return pulse.has_value(); }
    // Targets with the same key share one connection: a Modbus server, a
    // broker with one identity, an HTTP host.
    QString connectionKey() const;
    // For people, without credentials: "modbus 10.0.0.5:502 unit 1 coil 3",
    // "mqtt mqtts://broker.lan:8883 topic studio/lights/1",
    // "http POST http://10.0.0.10/on".
    QString describe() const;
};

// The broker the station reports to: its state, its as-run events and its
// alerts go under topic, whose last level is the station's name (the
// watcher reads every station one level above). The connection's settings
// are an MQTT relay's (broker, topic, user, password, cafile, timeout);
// keepalive=S is how soon the broker says a silent station is offline
// (10 s by default, 5 to 3600).
struct StationBroker {
    RelayTarget target; // kind mqtt, output 0
    int keepAliveS = 10;
    // Takes commands (fire an output, execute a row) on its command topic;
    // off unless the line says commands=on.
    bool commands = false;
    // The topic's last level: "north-17".
    QString name() const;
};

struct OutputMapProblem {
    int line = 0; // 0: the file as a whole
    QString text;
    bool station = false; // on the station line
};

struct OutputMap {
    std::map<int, RelayTarget> outputs; // by output number
    std::optional<StationBroker> station;
    QList<OutputMapProblem> problems;
};

// Reads the map's bytes. A line with a fault is left out and said; the rest
// of the map still serves.
OutputMap parseOutputMap(const QByteArray& content);

// Reads the map file: none when it is missing; refused, with why, when
// anyone but its owner may read it or it cannot be read.
OutputMap readOutputMap(const QString& path);
QString outputMapPath();

// A problem for people: "outputs.conf:4: port 70000 is past 65535".
QString problemText(const QString& fileName, const OutputMapProblem& problem);

// The line that names target (no line end), in the form the reader takes.
QByteArray outputMapLine(const RelayTarget& target);
// The map's bytes with output's line replaced by target's, added at the end
// when it had none, or taken out when target is empty; every other byte as
// it stood.
QByteArray withOutputLine(const QByteArray& content, int output,
                          const std::optional<RelayTarget>& target);
// Writes the map owner-only, whole or not at all; why not, or empty.
QString writeOutputMap(const QString& path, const QByteArray& content);

} // namespace cantrel
