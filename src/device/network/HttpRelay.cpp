// HTTP relays on Qt Network: one QNetworkAccessManager per host, made on the
// worker's own thread at its first call, each request driven by a local
// event loop there and abandoned at the target's time limit.
//
// Qt Network sends a request again by itself when its connection closes
// before an answer (a kept-alive connection the server had closed, or a
// server that took the request and dropped the connection). For a switching
// request that may switch twice. Qt rewinds the request's body before any
// such resend; a switching request therefore always goes with a body that
// cannot be rewound (OneShotBody; empty, "Content-Length: 0", for a plain
// GET), and the resend fails instead of going out. A connection the server
// closed a while ago is seen closed by Qt's own thread, which then opens a
// new one first; only one it closes at the very moment of a pulse makes the
// pulse fail, as the relay cannot tell whether the request reached it.

#include "device/network/NetworkRelay.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>

namespace cantrel {

namespace {

QString noAnswer(int timeoutMs) {
    return QStringLiteral("no answer within %1 ms").arg(timeoutMs);
}

QString closedText() {
    return QStringLiteral("the relay closed the connection without an answer");
}

// A request body read once: Qt's attempt to rewind it for a resend fails.
class OneShotBody final : public QIODevice {
  public:
    explicit OneShotBody(QByteArray data) : data_(std::move(data)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return data_.size() - read_ + QIODevice::bytesAvailable();
    }
    bool reset() override { return false; }

  protected:
    qint64 readData(char* out, qint64 max) override {
        const qint64 n = std::min<qint64>(max, data_.size() - read_);
        if (n <= 0)
            return data_.size() == read_ ? -1 : 0;
        std::memcpy(out, data_.constData() + read_, size_t(n));
        read_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    QByteArray data_;
    qint64 read_ = 0;
};

// "turn=on&timer=5", as relays' form handlers take it.
bool formEncoded(const QByteArray& body) {
    if (body.isEmpty())
        return false;
    for (const QByteArray& pair : body.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals <= 0)
            return false;
        for (const char c : pair)
            if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("_.~%+-=", c))
                return false;
    }
    return true;
}

QByteArray contentType(const QByteArray& body) {
    const QByteArray trimmed = body.trimmed();
    if (trimmed.startsWith('{') || trimmed.startsWith('['))
        return "application/json";
    if (formEncoded(trimmed))
        return "application/x-www-form-urlencoded";
    return "text/plain";
}

QString lowerText(const QString& text) {
    return text.trimmed().toLower();
}

class HttpRelay final : public NetworkRelay {
  public:
    explicit HttpRelay(const RelayTarget& target)
        : first_(firstUrl(target)), caFile_(target.caFile), timeoutMs_(target.timeoutMs) {}

    QString open() override {
        // Once, at the start: later calls find Qt's connection, or open one.
        if (nam_ || first_.isEmpty())
            return {};
        const QDeadlineTimer deadline(std::max(timeoutMs_, 1), Qt::PreciseTimer);
        QNetworkAccessManager& manager = nam();
        const bool secure = first_.scheme() == QLatin1String("https");
        if (secure)
            if (QString fault = loadTls(caFile_); !fault.isEmpty())
                return fault;
        // Qt's connect comes back as a reply that finishes once the
        // connection is ready (or failed); its last steps need this
        // thread's event loop, so the call waits for it here.
        QEventLoop loop;
        Answer answer;
        std::unique_ptr<QNetworkReply> done;
        QObject::connect(&manager, &QNetworkAccessManager::finished, &loop,
                         [&](QNetworkReply* reply) {
                             done.reset(reply);
                             loop.quit();
                         });
        QObject::connect(
            &manager, &QNetworkAccessManager::sslErrors, &loop,
            [&](QNetworkReply*, const QList<QSslError>& errors) { answer.sslErrors = errors; });
        const auto port = quint16(first_.port(secure ? 443 : 80));
        if (secure)
            manager.connectToHostEncrypted(first_.host(), port, tls_);
        else
            manager.connectToHost(first_.host(), port);
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            answer.timedOut = true;
            loop.quit();
        });
        timer.start(std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)));
        loop.exec();
        QObject::disconnect(&manager, nullptr, &loop, nullptr);
        if (done) {
            if (done->error() == QNetworkReply::NoError)
                return {};
            answer.error = done->error();
            answer.errorText = done->errorString();
            answer.timedOut = false;
        }
        answer.host = first_.host();
        return judge(answer, timeoutMs_, false);
    }

    QString switchOutput(const RelayTarget& target, RelaySwitch what) override {
        const std::optional<QByteArray>& url = what == RelaySwitch::On    ? target.on
                                               : what == RelaySwitch::Off ? target.off
                                                                          : target.pulse;
        const char* name = what == RelaySwitch::On    ? "on"
                           : what == RelaySwitch::Off ? "off"
                                                      : "pulse";
        if (!url)
            return QStringLiteral("the output has no %1 url").arg(QLatin1String(name));
        const QDeadlineTimer deadline(std::max(target.timeoutMs, 1), Qt::PreciseTimer);
        QNetworkRequest request;
        if (QString fault = prepare(target, QUrl(QString::fromUtf8(*url)), &request);
            !fault.isEmpty())
            return fault;
        const QByteArray body = target.body.value_or(QByteArray());
        if (target.body)
            request.setHeader(QNetworkRequest::ContentTypeHeader, contentType(body));
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto once = std::make_unique<OneShotBody>(body);
        std::unique_ptr<QNetworkReply> reply(
            nam().sendCustomRequest(request, target.method, once.get()));
        const Answer answer = await(reply.get(), deadline);
        // The reply first: it reads the body until it is gone.
        reply.reset();
        return judge(answer, target.timeoutMs, false);
    }

    QString check(const RelayTarget& target) override {
        const QDeadlineTimer deadline(std::max(target.timeoutMs, 1), Qt::PreciseTimer);
        const bool status = !target.status.isEmpty();
        QUrl url = target.status;
        if (!status) {
            // Any answer from the host tells it is there.
            url = firstUrl(target);
            if (url.isEmpty())
                return QStringLiteral("the output has no url to ask");
            url.setPath(QStringLiteral("/"));
            url.setQuery(QString());
            url.setFragment(QString());
        }
        QNetworkRequest request;
        if (QString fault = prepare(target, url, &request); !fault.isEmpty())
            return fault;
        // Asking again is harmless here: Qt may resend as it likes.
        std::unique_ptr<QNetworkReply> reply(status ? nam().get(request) : nam().head(request));
        const Answer answer = await(reply.get(), deadline);
        return judge(answer, target.timeoutMs, !status);
    }

  private:
    struct Answer {
        bool timedOut = false;
        int status = 0; // 0: no HTTP answer
        QString phrase;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorText;
        QList<QSslError> sslErrors;
        QString host;
    };

    static QUrl firstUrl(const RelayTarget& target) {
        const std::optional<QByteArray>& url = target.pulse ? target.pulse : target.on;
        return url ? QUrl(QString::fromUtf8(*url)) : QUrl();
    }

    QNetworkAccessManager& nam() {
        if (!nam_) {
            nam_ = std::make_unique<QNetworkAccessManager>();
            // Relays are on the local network; a proxy would only see the
            // credentials.
            nam_->setProxy(QNetworkProxy::NoProxy);
            nam_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        }
        return *nam_;
    }

    // The system's authorities and the map's own, loaded once.
    QString loadTls(const QString& caFile) {
        if (tlsLoaded_ && caFile == tlsCaFile_)
            return tlsFault_;
        tlsLoaded_ = true;
        tlsCaFile_ = caFile;
        tlsFault_.clear();
        tls_ = QSslConfiguration::defaultConfiguration();
        tls_.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
        if (!caFile.isEmpty()) {
            QFile file(caFile);
            if (!file.open(QIODevice::ReadOnly)) {
                tlsFault_ = QStringLiteral("cannot read the authority file %1").arg(caFile);
                return tlsFault_;
            }
            const QList<QSslCertificate> own = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
            if (own.isEmpty()) {
                tlsFault_ =
                    QStringLiteral("the authority file %1 holds no certificate").arg(caFile);
                return tlsFault_;
            }
            tls_.setCaCertificates(QSslConfiguration::systemCaCertificates() + own);
        }
        return {};
    }

    QString prepare(const RelayTarget& target, const QUrl& url, QNetworkRequest* request) {
        if (!url.isValid() || url.host().isEmpty())
            return QStringLiteral("the url is not valid");
        request->setUrl(url);
        if (url.scheme() == QLatin1String("https")) {
            if (QString fault = loadTls(target.caFile); !fault.isEmpty())
                return fault;
            request->setSslConfiguration(tls_);
        }
        // HTTP/1.1 only: Qt's HTTP/2 has its own ways of sending again. Over
        // TLS the offer is left out of the handshake and the request says so
        // too; in the clear Qt speaks HTTP/2 only when told to, and a request
        // that disallows it anyway would not find the connection open() made
        // (Qt keeps its connections apart by that attribute).
        if (url.scheme() == QLatin1String("https"))
            request->setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        request->setAttribute(QNetworkRequest::Http2CleartextAllowedAttribute, false);
        request->setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                              QNetworkRequest::ManualRedirectPolicy);
        request->setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                              QNetworkRequest::AlwaysNetwork);
        request->setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request->setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Cantrel"));
        if (!target.bearer.isEmpty()) {
            request->setRawHeader("Authorization", "Bearer " + target.bearer.toUtf8());
        } else if (!target.user.isEmpty()) {
            request->setRawHeader("Authorization",
                                  "Basic " +
                                      (target.user + u':' + target.password).toUtf8().toBase64());
        }
        return {};
    }

    static Answer await(QNetworkReply* reply, const QDeadlineTimer& deadline) {
        Answer answer;
        answer.host = reply->url().host();
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(reply, &QNetworkReply::sslErrors, &loop,
                         [&answer](const QList<QSslError>& errors) { answer.sslErrors = errors; });
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            answer.timedOut = true;
            loop.quit();
        });
        if (!reply->isFinished()) {
            timer.start(std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)));
            loop.exec();
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            answer.status = status.toInt();
            answer.phrase = QString::fromUtf8(
                reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
        }
        answer.error = reply->error();
        answer.errorText = reply->errorString();
        if (answer.timedOut) {
            // Gone with its connection: a late answer finds no one.
            QObject::disconnect(reply, nullptr, &loop, nullptr);
            reply->abort();
        }
        return answer;
    }

    static QString judge(const Answer& answer, int timeoutMs, bool anyAnswer) {
        if (answer.status != 0) {
            if ((answer.status >= 200 && answer.status < 300) || anyAnswer)
                return {};
            const QString phrase = answer.phrase.trimmed();
            return phrase.isEmpty() ? QStringLiteral("HTTP %1").arg(answer.status)
                                    : QStringLiteral("HTTP %1 %2").arg(answer.status).arg(phrase);
        }
        if (answer.timedOut)
            return noAnswer(timeoutMs);
        if (!answer.sslErrors.isEmpty())
            return QStringLiteral("the relay's certificate is not trusted: %1")
                .arg(lowerText(answer.sslErrors.first().errorString()));
        switch (answer.error) {
        case QNetworkReply::ConnectionRefusedError:
            return QStringLiteral("connection refused");
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::ContentReSendError: // the resend it would have made
            return closedText();
        case QNetworkReply::HostNotFoundError:
            return QStringLiteral("cannot find host %1").arg(answer.host);
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:
            return noAnswer(timeoutMs);
        default:
            break;
        }
        const QString text = answer.errorText.trimmed();
        return text.isEmpty() ? QStringLiteral("the request failed") : lowerText(text);
    }

    QUrl first_;
    QString caFile_;
    int timeoutMs_;
    std::unique_ptr<QNetworkAccessManager> nam_;
    bool tlsLoaded_ = false;
    QString tlsCaFile_;
    QString tlsFault_;
    QSslConfiguration tls_;
};

} // namespace

std::unique_ptr<NetworkRelay> makeHttpRelay(const RelayTarget& target) {
    return std::make_unique<HttpRelay>(target);
}

} // namespace cantrel
