/*
 * Builds libmosquitto clients for a station's broker and turns libmosquitto's result codes into
 * short lower-case texts. newBrokerClient sets up the library once per process, then sets the
 * protocol, the credentials and TLS on each client. When a step fails it destroys what it made,
 * fills why and returns null. brokerClientId gives each client a distinct id from the host, the
 * process and a counter.
 */
#include "service/broker/BrokerClient.h"

#include <mosquitto.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include <unistd.h>

namespace cantrel {

namespace {
// Every trailing full stop is chopped, so "Not authorised." becomes "not authorised" and reads
// well inside a longer line.
QString lowerText(const char* text) {
    QString line = QString::fromLocal8Bit(text).toLower();
    while (line.endsWith(QLatin1Char('.')))
        line.chop(1);
    return line;
}
} // namespace

QString connackText(int rc) {
    QString text = lowerText(mosquitto_connack_string(rc));
    const QString prefix = QStringLiteral("connection refused: ");
    // Only the refusal prefix is dropped; any other text passes through lowered.
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

QString mosquittoText(int rc) {
    return lowerText(mosquitto_strerror(rc));
}

std::string brokerClientId(const char* what) {
    char host[64] = {};
    // gethostname gets one byte less than the zeroed buffer, so a cut name still ends in a zero. A
    // failed lookup or an empty name falls back to "host".
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        std::strcpy(host, "host");
    host[24] = '\0'; // some brokers limit the id's length
    // A broker drops the older of two clients with one id.
    static std::atomic<int> made{0};
    // The atomic counter makes two clients of one process differ even when they are made on two
    // threads, e.g. "...-4120-1" and then "...-4120-2".
    return "cantrel-" + std::string(what) + '-' + host + '-' + std::to_string(getpid()) + '-' +
           std::to_string(++made);
}

mosquitto* newBrokerClient(const StationBroker& broker, const std::string& id, void* owner,
                           QString* why) {
    static std::once_flag once;
    // The library is set up exactly once, however many clients are made and from whichever
    // threads.
    std::call_once(once, [] { mosquitto_lib_init(); });
    // true asks for a clean session; owner becomes the user data that every callback receives.
    mosquitto* mosq = mosquitto_new(id.c_str(), true, owner);
    if (!mosq) {
        *why = lowerText(std::strerror(errno));
        return nullptr;
    }
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    const RelayTarget& t = broker.target;
    if (!t.user.isEmpty()) {
        const QByteArray user = t.user.toUtf8();
        const QByteArray password = t.password.toUtf8();
        mosquitto_username_pw_set(mosq, user.constData(),
                                  t.password.isEmpty() ? nullptr : password.constData());
    }
    if (t.broker.scheme() == u"mqtts") {
        const QByteArray caFile = t.caFile.toLocal8Bit();
        // Checked first so that an unreadable file is named in why, instead of only the general
        // TLS failure below.
        if (!t.caFile.isEmpty() && access(caFile.constData(), R_OK) != 0) {
            *why = QStringLiteral("cannot read the ca file %1").arg(t.caFile);
            mosquitto_destroy(mosq);
            return nullptr;
        }
        if (mosquitto_tls_set(mosq, t.caFile.isEmpty() ? nullptr : caFile.constData(),
                              "/etc/ssl/certs", nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
            *why = QStringLiteral("cannot read the system's certificate authorities");
            mosquitto_destroy(mosq);
            return nullptr;
        }
        // false keeps the check that the broker's certificate matches its host name.
        mosquitto_tls_insecure_set(mosq, false);
    }
    return mosq;
}

} // namespace cantrel
