/*
 * Builds libmosquitto clients for one broker target. newMqttClient starts the library once per
 * process, gives each client a unique id and applies setUp's protocol, login and TLS settings,
 * destroying the client if any setting fails. The other functions turn libmosquitto error codes,
 * CONNACK codes and OpenSSL verify results into short lower-case messages with no trailing period.
 */
#include "device/network/MqttClient.h"

#include <mosquitto.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include <unistd.h>

namespace cantrel {

namespace {

std::string clientId(const char* what) {
    char host[64] = {};
    // Passing one byte less than the buffer keeps a terminator even if the name is cut; a failed
    // or empty lookup falls back to "host".
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        std::strcpy(host, "host");
    host[24] = '\0'; // some brokers limit the id's length
    // The atomic counter keeps ids from one process distinct across threads: two calls for the
    // same tag end in -1 and -2.
    static std::atomic<int> made{0};
    return "cantrel-" + std::string(what) + '-' + host + '-' + std::to_string(getpid()) + '-' +
           std::to_string(++made);
}

QString setUp(mosquitto* mosq, const RelayTarget& t) {
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    if (!t.user.isEmpty()) {
        const QByteArray user = t.user.toUtf8();
        const QByteArray password = t.password.toUtf8();
        // An empty password goes as null, so only the user name is sent.
        if (mosquitto_username_pw_set(mosq, user.constData(),
                                      t.password.isEmpty() ? nullptr : password.constData()) !=
            MOSQ_ERR_SUCCESS)
            return QStringLiteral("the user name cannot be sent to the broker");
    }
    // Only the "mqtts" scheme sets up TLS; any other scheme connects in the clear.
    if (t.broker.scheme() != u"mqtts")
        return {};
    // The system's authorities, and the map's own one besides them.
    const QByteArray caFile = t.caFile.toLocal8Bit();
    if (!t.caFile.isEmpty() && access(caFile.constData(), R_OK) != 0)
        return QStringLiteral("cannot read the ca file %1").arg(t.caFile);
    if (mosquitto_tls_set(mosq, t.caFile.isEmpty() ? nullptr : caFile.constData(), "/etc/ssl/certs",
                          nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS)
        return t.caFile.isEmpty() ? QStringLiteral("cannot read the system's certificate authorities")
                                  : QStringLiteral("cannot read the ca file %1").arg(t.caFile);
    // Passing false keeps the check that the certificate names the broker's host.
    mosquitto_tls_insecure_set(mosq, false);
    return {};
}

} // namespace

QString lowerText(const char* text) {
    QString line = QString::fromLocal8Bit(text).toLower();
    // Every trailing period is dropped, so "Refused." becomes "refused".
    while (line.endsWith(QLatin1Char('.')))
        line.chop(1);
    return line;
}

QString connackText(int rc) {
    QString text = lowerText(mosquitto_connack_string(rc));
    const QString prefix = QStringLiteral("connection refused: ");
    // A text "connection refused: x" becomes just "x".
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

QString mosquittoText(int rc) {
    return lowerText(mosquitto_strerror(rc));
}

QString certificateText(mosquitto* mosq, const QString& host) {
    const auto* ssl = static_cast<const SSL*>(mosquitto_ssl_get(mosq));
    // With no SSL object the result is 0, which falls to the default message.
    switch (ssl ? SSL_get_verify_result(ssl) : 0) {
    case 1: // unspecified: libmosquitto's own host name check says no more
    case 62: // X509_V_ERR_HOSTNAME_MISMATCH
    case 64: // X509_V_ERR_IP_ADDRESS_MISMATCH
        return QStringLiteral("the broker's certificate is not for %1").arg(host);
    case 10: // X509_V_ERR_CERT_HAS_EXPIRED
        return QStringLiteral("the broker's certificate has expired");
    case 9: // X509_V_ERR_CERT_NOT_YET_VALID
        return QStringLiteral("the broker's certificate is not valid yet");
    default:
        return QStringLiteral("the broker's certificate is not trusted");
    }
}

mosquitto* newMqttClient(const RelayTarget& broker, const char* what, void* owner, QString* why) {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
    // True asks for a clean session, and owner becomes the pointer handed to this client's
    // callbacks.
    mosquitto* mosq = mosquitto_new(clientId(what).c_str(), true, owner);
    if (!mosq) {
        *why = lowerText(std::strerror(errno));
        return nullptr;
    }
    if (QString fault = setUp(mosq, broker); !fault.isEmpty()) {
        *why = fault;
        mosquitto_destroy(mosq);
        return nullptr;
    }
    return mosq;
}

} // namespace cantrel
