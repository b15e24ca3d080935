// Modbus TCP relays on libmodbus: one connection per server, kept open between
// calls so that a pulse never waits for a connect.

#include "device/network/NetworkRelay.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cantrel {

namespace {

using Clock = std::chrono::steady_clock;

class Deadline {
  public:
    explicit Deadline(int ms) : end_(Clock::now() + std::chrono::milliseconds(std::max(ms, 1))) {}
    // Milliseconds left, 0 once past.
    int leftMs() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
        return static_cast<int>(std::max<long long>(left, 0));
    }

  private:
    Clock::time_point end_;
};

QString lowerText(const char* text) {
    return QString::fromLocal8Bit(text).toLower();
}

QString noAnswer(int timeoutMs) {
    return QStringLiteral("no answer within %1 ms").arg(timeoutMs);
}

struct AddrInfoFree {
    void operator()(addrinfo* list) const {
        if (list)
            freeaddrinfo(list);
    }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

// A name lookup may hang on a slow resolver far past the time limit, and
// getaddrinfo cannot be cut short: it runs on a thread of its own, which is
// left to finish alone when the time is up.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    int rc = 0;
    addrinfo* list = nullptr;
};

int resolve(const std::string& host, const std::string& port, const Deadline& deadline,
            AddrList* out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != EAI_NONAME) {
        out->reset(list);
        return rc;
    }

    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host, port] {
        addrinfo named{};
        named.ai_family = AF_UNSPEC;
        named.ai_socktype = SOCK_STREAM;
        named.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
        addrinfo* found = nullptr;
        const int result = getaddrinfo(host.c_str(), port.c_str(), &named, &found);
        std::lock_guard lock(lookup->mutex);
        if (lookup->abandoned) {
            if (found)
                freeaddrinfo(found);
            return;
        }
        lookup->rc = result;
        lookup->list = found;
        lookup->finished = true;
        lookup->done.notify_one();
    }).detach();

    std::unique_lock lock(lookup->mutex);
    if (!lookup->done.wait_for(lock, std::chrono::milliseconds(deadline.leftMs()),
                               [&] { return lookup->finished; })) {
        lookup->abandoned = true;
        return EAI_AGAIN;
    }
    out->reset(lookup->list);
    return lookup->rc;
}

// Connects within the time left: libmodbus's own connect calls every failure
// "connection refused" and leaves errno as it was on a time-out. Answers the
// socket, or -1 with why in *reason.
int connectSocket(const addrinfo& address, const Deadline& deadline, int timeoutMs,
                  QString* reason) {
    const int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
    if (fd < 0) {
        *reason = lowerText(std::strerror(errno));
        return -1;
    }
    int error = 0;
    if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd wait{fd, POLLOUT, 0};
            int ready;
            do {
                ready = poll(&wait, 1, deadline.leftMs());
            } while (ready < 0 && errno == EINTR);
            if (ready == 0) {
                close(fd);
                *reason = noAnswer(timeoutMs);
                return -1;
            }
            socklen_t length = sizeof error;
            if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
        }
    }
    if (error != 0) {
        close(fd);
        *reason = error == ECONNREFUSED ? QStringLiteral("connection refused")
                                        : lowerText(std::strerror(error));
        return -1;
    }
    // Requests are small and each waits for its answer: no Nagle delay.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// The connection is gone, and a new one may take the same request again.
bool brokenLink(int error) {
    return error == EPIPE || error == ECONNRESET || error == EBADF || error == ENOTCONN ||
           error == ECONNABORTED;
}

class ModbusRelay final : public NetworkRelay {
  public:
    explicit ModbusRelay(const RelayTarget& target)
        : host_(target.host), port_(target.port), timeoutMs_(target.timeoutMs) {
        const QByteArray service = QByteArray::number(port_);
        ctx_ = modbus_new_tcp_pi(host_.toUtf8().constData(), service.constData());
        if (!ctx_)
            setupError_ = lowerText(modbus_strerror(errno));
    }

    ~ModbusRelay() override {
        if (ctx_) {
            modbus_close(ctx_);
            modbus_free(ctx_);
        }
    }

    QString open() override {
        if (connected_ && !stale())
            return {};
        disconnect();
        return connectLink(Deadline(timeoutMs_), timeoutMs_);
    }

    QString switchOutput(const RelayTarget& target, RelaySwitch what) override {
        if (what == RelaySwitch::Pulse)
            return QStringLiteral("a modbus coil is switched on and off, not pulsed");
        const int value = what == RelaySwitch::On ? TRUE : FALSE;
        return call(target, [&](modbus_t* ctx) { return modbus_write_bit(ctx, target.coil, value); });
    }

    QString check(const RelayTarget& target) override {
        return call(target, [&](modbus_t* ctx) {
            uint8_t bit = 0;
            return modbus_read_bits(ctx, target.coil, 1, &bit);
        });
    }

  private:
    template <typename Request> QString call(const RelayTarget& target, Request request) {
        const int timeoutMs = target.timeoutMs;
        const Deadline deadline(timeoutMs);
        if (!ctx_)
            return setupError_;
        // libmodbus refuses units 248 to 254 over TCP and would keep the unit
        // it had: the request would reach another device.
        if (modbus_set_slave(ctx_, target.unit) != 0)
            return QStringLiteral("unit %1 can't be reached over modbus tcp: it takes 0 to 247 "
                                  "and 255")
                .arg(target.unit);
        if (connected_ && stale())
            disconnect();
        if (!connected_) {
            const QString reason = connectLink(deadline, timeoutMs);
            if (!reason.isEmpty())
                return reason;
        }
        for (bool retried = false;; retried = true) {
            const int leftMs = deadline.leftMs();
            if (leftMs == 0) {
                disconnect();
                return noAnswer(timeoutMs);
            }
            modbus_set_response_timeout(ctx_, leftMs / 1000, (leftMs % 1000) * 1000);
            errno = 0;
            if (request(ctx_) != -1)
                return {};
            const int error = errno;
            if (error > MODBUS_ENOBASE && error < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX) {
                // The server is there and said no; the connection stays.
                return QStringLiteral("the server answered with exception %1 (%2)")
                    .arg(error - MODBUS_ENOBASE)
                    .arg(lowerText(modbus_strerror(error)));
            }
            // Anything else leaves the stream in doubt: a late reply must not
            // be taken as the answer to the next request.
            disconnect();
            if (error == ETIMEDOUT)
                return noAnswer(timeoutMs);
            if (!brokenLink(error))
                return lowerText(modbus_strerror(error));
            if (retried)
                return QStringLiteral("the server closed the connection");
            // Writing a coil twice to the same value switches it once, so the
            // request may go again on a new connection.
            const QString reason = connectLink(deadline, timeoutMs);
            if (!reason.isEmpty())
                return reason;
        }
    }

    QString connectLink(const Deadline& deadline, int timeoutMs) {
        if (!ctx_)
            return setupError_;
        AddrList addresses;
        const int rc = resolve(host_.toStdString(), std::to_string(port_), deadline, &addresses);
        if (rc == EAI_AGAIN && deadline.leftMs() == 0)
            return QStringLiteral("cannot find host %1 within %2 ms").arg(host_).arg(timeoutMs);
        if (rc != 0 || !addresses)
            return QStringLiteral("cannot find host %1").arg(host_);
        QString reason;
        for (const addrinfo* a = addresses.get(); a; a = a->ai_next) {
            const int fd = connectSocket(*a, deadline, timeoutMs, &reason);
            if (fd >= 0) {
                modbus_set_socket(ctx_, fd);
                // No time between bytes of its own: the response time limit,
                // which select counts down, then covers the whole reply.
                modbus_set_byte_timeout(ctx_, 0, 0);
                connected_ = true;
                return {};
            }
            if (deadline.leftMs() == 0)
                break;
        }
        return reason;
    }

    // Readable with nothing asked: the server closed it, reset it, or a reply
    // came after its time; the connection cannot be trusted either way.
    bool stale() const {
        pollfd fd{modbus_get_socket(ctx_), POLLIN | POLLRDHUP, 0};
        return poll(&fd, 1, 0) != 0;
    }

    void disconnect() {
        if (ctx_)
            modbus_close(ctx_);
        connected_ = false;
    }

    QString host_;
    int port_;
    int timeoutMs_;
    modbus_t* ctx_ = nullptr;
    QString setupError_;
    bool connected_ = false;
};

} // namespace

std::unique_ptr<NetworkRelay> makeModbusRelay(const RelayTarget& target) {
    return std::make_unique<ModbusRelay>(target);
}

} // namespace cantrel
