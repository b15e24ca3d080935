// cantrel-devsim --modbus: a Modbus TCP server with 64 coils that answers as
// told (normal, silent, late, exception, hangup, refuse-off), serves several
// clients at once and logs every coil write. See README.md beside this file.

#include "modbus_mode.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Printed after the "needs a value" and "bad option" errors in runModbusMode; the text ends with a
// newline, so it is written as is.
const char* const ModbusUsage =
    "usage: cantrel-devsim --modbus PORT [options]\n"
    "  --modbus PORT    serve Modbus TCP on PORT; 0 picks a free one; the first\n"
    "                   line on stdout is \"listening on HOST:PORT\"\n"
    "  --host HOST      address to listen on (default 127.0.0.1)\n"
    "  --unit N         answer only unit N, 0..255 (default: any unit)\n"
    "  --log FILE       append the request log to FILE (default: stderr)\n"
    "  --fault MODE     answer mode at start (default normal)\n"
    "  --control FILE   read the mode from FILE before each request; missing or\n"
    "                   empty means the --fault mode; several modes are taken\n"
    "                   one per request, and the last one stays\n"
    "  --late-ms MS     delay of a late answer (default 150)\n"
    "  --micro          stamp log lines to the microsecond\n"
    "modes: normal, silent, late, exception, hangup, refuse-off\n";

namespace {

using Clock = std::chrono::steady_clock;

// Size of the coil table given to modbus_mapping_new; the other three tables have size zero.
constexpr int CoilCount = 64;

// Set only by requestStop or by a failed poll; the loop in Server::run checks it between polls, so
// a stop takes effect within one poll timeout (at most 1000 ms).
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
    stopRequested = 1;
}

// Filled by runModbusMode from the command line; unit -1 means no unit filter, an empty log means
// stderr, and an empty control means the fault mode is used for every request.
struct Options {
    std::string port;
    std::string host = "127.0.0.1";
    std::string log;
    std::string fault = "normal";
    std::string control;
    int unit = -1; // any
    int lateMs = 150;
    bool micro = false;
};

// Stamped as the serial mode stamps its lines.
std::string timeStamp(bool micro) {
    // The wall clock rather than the steady Clock, since the stamp is a time of day; for example a
    // tv_nsec of 123456789 gives ".123456" with micro and ".123" without.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[40];
    // strftime writes 19 characters here, leaving room in the 40-byte buffer for the 7-character
    // fraction appended at text + length.
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    if (micro)
        std::snprintf(text + length, sizeof text - length, ".%06ld", now.tv_nsec / 1000L);
    else
        std::snprintf(text + length, sizeof text - length, ".%03ld", now.tv_nsec / 1000000L);
    return text;
}

class Log {
  public:
    // The log file is opened in append mode, so runs accumulate; if it cannot be opened the
    // process exits with status 2 before any socket is made.
    Log(const std::string& path, bool micro) : micro_(micro) {
        if (!path.empty()) {
            file_ = std::fopen(path.c_str(), "a");
            if (!file_) {
                std::fprintf(stderr, "cantrel-devsim: cannot open log %s: %s\n", path.c_str(),
                             std::strerror(errno));
                std::exit(2);
            }
        }
    }
    ~Log() {
        if (file_)
            std::fclose(file_);
    }
    // Flushed after every line so that another process reading the log sees each request as soon
    // as it is handled.
    void line(const std::string& text) {
        FILE* out = file_ ? file_ : stderr;
        std::fprintf(out, "%s %s\n", timeStamp(micro_).c_str(), text.c_str());
        std::fflush(out);
    }

  private:
    FILE* file_ = nullptr;
    bool micro_;
};

// An exact, case-sensitive match against the six modes listed in ModbusUsage.
bool knownMode(const std::string& mode) {
    static const char* const modes[] = {"normal",    "silent", "late",
                                        "exception", "hangup", "refuse-off"};
    return std::any_of(std::begin(modes), std::end(modes),
                       [&](const char* m) { return mode == m; });
}

// The mode for the next request, as the serial mode takes it: several modes
// in the control file are taken one per request, and the last one stays.
std::string takeMode(const Options& options) {
    // Words are split on whitespace, so modes may sit on one line or several; a missing or
    // unreadable file gives no words and falls back to the fault mode.
    std::vector<std::string> modes;
    if (!options.control.empty()) {
        std::ifstream file(options.control);
        std::string word;
        while (file >> word)
            modes.push_back(word);
    }
    if (modes.empty())
        return options.fault;
    // For a file holding "late hangup normal", this call returns late and rewrites "hangup
    // normal"; the next returns hangup and leaves "normal", which is then never rewritten and so
    // stays for every later request.
    if (modes.size() > 1) {
        std::ofstream file(options.control, std::ios::trunc);
        for (size_t i = 1; i < modes.size(); ++i)
            file << modes[i] << (i + 1 < modes.size() ? " " : "\n");
    }
    return modes.front();
}

// Numeric host and port only, with an IPv6 host put in brackets, e.g. "[::1]:502"; "?" if
// getnameinfo fails.
std::string addressText(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    if (getnameinfo(address, length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    const std::string h = host;
    return (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + port;
}

// The peer text is made once, at accept, and is used in every log line about this client.
struct Client {
    int fd;
    std::string peer;
};

// A copy of the request's bytes, kept until replyDue answers it at due or drop discards it with
// its client.
struct LateReply {
    Clock::time_point due;
    int fd;
    std::vector<std::uint8_t> request;
    std::string text; // the request as logged
};

// One libmodbus context serves every client: its socket is switched with modbus_set_socket before
// each receive or reply, and all clients share the one coil mapping.
class Server {
  public:
    // options_ is declared before log_, so it is already moved in when log_ reads its log path and
    // micro flag.
    explicit Server(Options options)
        : options_(std::move(options)), log_(options_.log, options_.micro) {}

    int run() {
        // A port of "0" lets the system pick one; the actual port is read back with getsockname
        // below.
        ctx_ = modbus_new_tcp_pi(options_.host.c_str(), options_.port.c_str());
        mapping_ = modbus_mapping_new(CoilCount, 0, 0, 0);
        if (!ctx_ || !mapping_) {
            std::fprintf(stderr, "cantrel-devsim: %s\n", modbus_strerror(errno));
            return 2;
        }
        listener_ = modbus_tcp_pi_listen(ctx_, 16);
        if (listener_ < 0) {
            std::fprintf(stderr, "cantrel-devsim: cannot listen on %s:%s: %s\n",
                         options_.host.c_str(), options_.port.c_str(), modbus_strerror(errno));
            return 2;
        }
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
        const std::string where = addressText(reinterpret_cast<sockaddr*>(&bound), length);
        // Printed and flushed on stdout before serving, so a parent process can wait for this
        // first line and take the port from after its last colon.
        std::printf("listening on %s\n", where.c_str());
        std::fflush(stdout);
        log_.line("listening on " + where);

        while (!stopRequested)
            pollOnce();

        for (const Client& c : clients_)
            close(c.fd);
        close(listener_);
        modbus_mapping_free(mapping_);
        modbus_free(ctx_); // its socket was a client's, closed above
        return 0;
    }

  private:
    void pollOnce() {
        // The timeout starts at 1000 ms, lowered to the time left until the earliest late reply
        // and held at zero for any that is already due; a reply due in 40 ms gives a timeout of
        // 40.
        int timeout = 1000;
        for (const LateReply& r : late_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(r.due - Clock::now()).count();
            timeout = std::min<int>(timeout, static_cast<int>(std::max<long long>(left, 0)));
        }
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        for (const Client& c : clients_)
            fds.push_back({c.fd, POLLIN, 0});
        const int ready = poll(fds.data(), fds.size(), timeout);
        // EINTR is expected when a stop signal arrives during poll; the loop in run then sees
        // stopRequested.
        if (ready < 0 && errno != EINTR) {
            std::perror("cantrel-devsim: poll");
            stopRequested = 1;
            return;
        }
        if (ready > 0) {
            // Taken before any accept, which moves clients_ about.
            std::vector<int> readable;
            // Index 0 is the listener; the others follow clients_ in order.
            for (size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents != 0)
                    readable.push_back(fds[i].fd);
            }
            if (fds[0].revents & POLLIN)
                accept();
            // Each fd is looked up again in receive, because an earlier receive in this loop may
            // already have dropped a client.
            for (int fd : readable)
                receive(fd);
        }
        replyDue();
    }

    void accept() {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        // SOCK_CLOEXEC keeps the client socket from being inherited across exec; a failed accept
        // is ignored and the listener stays polled.
        const int fd =
            accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        const Client client{fd, addressText(reinterpret_cast<sockaddr*>(&peer), length)};
        clients_.push_back(client);
        log_.line("client " + client.peer + " connected");
    }

    Client* find(int fd) {
        for (Client& c : clients_) {
            if (c.fd == fd)
                return &c;
        }
        return nullptr;
    }

    // Pending late replies for the fd are logged and removed before the socket is closed, so
    // replyDue never writes to a closed or reused fd.
    void drop(int fd, const std::string& why) {
        const auto it =
            std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.fd == fd; });
        if (it == clients_.end())
            return;
        log_.line("client " + it->peer + " " + why);
        // A write waiting for its late answer is not done once its client is
        // gone: the answer would tell no one.
        for (const LateReply& r : late_) {
            if (r.fd == fd)
                log_.line(r.text + " -> late answer dropped, client gone");
        }
        late_.erase(std::remove_if(late_.begin(), late_.end(),
                                   [&](const LateReply& r) { return r.fd == fd; }),
                    late_.end());
        close(fd);
        clients_.erase(it);
    }

    void receive(int fd) {
        Client* client = find(fd);
        if (!client)
            return;
        std::uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
        // The shared context must be pointed at this client's socket before modbus_receive reads
        // from it.
        modbus_set_socket(ctx_, fd);
        const int length = modbus_receive(ctx_, request);
        if (length < 0) {
            // ECONNRESET is logged as the peer closing the connection; any other error is logged
            // with libmodbus's message, and the client is dropped either way.
            drop(fd, errno == ECONNRESET ? "closed the connection"
                                         : std::string("dropped: ") + modbus_strerror(errno));
            return;
        }
        // Only a positive length is answered.
        if (length > 0)
            answer(*client, request, length);
    }

    // What the request asks, for the log: a coil write reads
    // "coil 3 on unit 1 from 127.0.0.1:40312".
    std::string describe(const Client& client, const std::uint8_t* request) const {
        // Bytes before the header length are the frame header, whose last byte is the unit; the
        // function code follows, then two big-endian 16-bit fields. For function 5 with bytes 00
        // 03 FF 00 this gives "coil 3 on"; for reads and multiple writes the second field is the
        // count.
        const int header = modbus_get_header_length(ctx_);
        const int unit = request[header - 1];
        const int function = request[header];
        const int address = request[header + 1] << 8 | request[header + 2];
        const int value = request[header + 3] << 8 | request[header + 4];
        std::string text;
        char part[64];
        if (function == MODBUS_FC_WRITE_SINGLE_COIL) {
            if (value == 0xFF00 || value == 0)
                std::snprintf(part, sizeof part, "coil %d %s", address, value ? "on" : "off");
            else
                std::snprintf(part, sizeof part, "coil %d value 0x%04X", address, value);
        } else if (function == MODBUS_FC_READ_COILS) {
            std::snprintf(part, sizeof part, "read coils %d+%d", address, value);
        } else if (function == MODBUS_FC_WRITE_MULTIPLE_COILS) {
            std::snprintf(part, sizeof part, "write coils %d+%d", address, value);
        } else {
            std::snprintf(part, sizeof part, "function 0x%02X", function);
        }
        text = part;
        return text + " unit " + std::to_string(unit) + " from " + client.peer;
    }

    void answer(const Client& client, const std::uint8_t* request, int length) {
        const int header = modbus_get_header_length(ctx_);
        const int unit = request[header - 1];
        // An off write is a single-coil write with value 0x0000; only it is refused in refuse-off
        // mode, and every other request is answered normally.
        const bool offWrite = request[header] == MODBUS_FC_WRITE_SINGLE_COIL &&
                              request[header + 3] == 0 && request[header + 4] == 0;
        std::string text = describe(client, request);
        // The mode is taken before the unit check, so a queued mode in the control file is used up
        // even by a request for another unit.
        std::string mode = takeMode(options_);
        if (!knownMode(mode)) {
            log_.line("unknown mode " + mode + ", answering normally");
            mode = "normal";
        }
        // The unit filter comes first, so a request for another unit gets exception 11 whatever
        // the mode.
        if (options_.unit >= 0 && unit != options_.unit) {
            // As a gateway says of a unit behind it that does not answer.
            modbus_reply_exception(ctx_, request, MODBUS_EXCEPTION_GATEWAY_TARGET);
            log_.line(text + " -> exception 11, no such unit");
        } else if (mode == "normal" || (mode == "refuse-off" && !offWrite)) {
            // Logged first: whoever reads the reply finds the write in the log.
            log_.line(text);
            modbus_reply(ctx_, request, length, mapping_);
        } else if (mode == "late") {
            log_.line(text + " -> answer after " + std::to_string(options_.lateMs) + " ms");
            // The coil mapping is not touched now; the copied request is replied to by replyDue
            // once the delay has passed, and the client stays connected meanwhile.
            late_.push_back({Clock::now() + std::chrono::milliseconds(options_.lateMs), client.fd,
                             std::vector<std::uint8_t>(request, request + length), text});
        } else if (mode == "exception" || mode == "refuse-off") {
            log_.line(text + " -> exception 4, not done");
            modbus_reply_exception(ctx_, request, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
        } else if (mode == "hangup") {
            log_.line(text + " -> hung up, not done");
            // drop closes the socket and erases the client from clients_, so client is not used
            // after this call.
            drop(client.fd, "hung up on");
        } else {
            // Reached only in silent mode: nothing is sent and the client stays connected.
            log_.line(text + " -> no answer, not done");
        }
    }

    void replyDue() {
        const auto now = Clock::now();
        for (auto it = late_.begin(); it != late_.end();) {
            if (it->due <= now) {
                // The write takes effect with its answer.
                log_.line(it->text + " -> answered late");
                // The context is pointed back at the stored client's socket, since other requests
                // may have moved it in the meantime.
                modbus_set_socket(ctx_, it->fd);
                modbus_reply(ctx_, it->request.data(), static_cast<int>(it->request.size()),
                             mapping_);
                // erase returns the next element, so replies are removed while the loop goes on.
                it = late_.erase(it);
            } else {
                ++it;
            }
        }
    }

    Options options_;
    Log log_;
    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    int listener_ = -1;
    std::vector<Client> clients_;
    std::vector<LateReply> late_;
};

// The whole text must be a base-10 number within low..high; on any failure value is left
// unchanged.
bool parseInt(const char* text, int low, int high, int* value) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // errno is cleared beforehand, so an out-of-range strtol result shows here as ERANGE.
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        return false;
    *value = static_cast<int>(v);
    return true;
}

} // namespace

// argv[0] is skipped; every option but --micro takes the following argument as its value, and any
// bad option or value returns 2 before a server is made.
int runModbusMode(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--micro") {
            options.micro = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "cantrel-devsim: %s needs a value\n%s", arg.c_str(), ModbusUsage);
            return 2;
        }
        const char* value = argv[++i];
        int number = 0;
        bool ok = true;
        if (arg == "--modbus") {
            ok = parseInt(value, 0, 65535, &number);
            // The port is kept as the decimal text of the parsed number, so "0080" becomes "80".
            options.port = std::to_string(number);
        } else if (arg == "--host") {
            options.host = value;
        } else if (arg == "--unit") {
            ok = parseInt(value, 0, 255, &options.unit);
        } else if (arg == "--log") {
            options.log = value;
        } else if (arg == "--fault") {
            options.fault = value;
            ok = knownMode(options.fault);
        } else if (arg == "--control") {
            options.control = value;
        } else if (arg == "--late-ms") {
            ok = parseInt(value, 0, 60000, &options.lateMs);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "cantrel-devsim: bad option %s %s\n%s", arg.c_str(), value,
                         ModbusUsage);
            return 2;
        }
    }

    // No SA_RESTART flag is set, so these signals interrupt poll with EINTR instead of restarting
    // it, and the server stops within that loop pass.
    struct sigaction stop {};
    stop.sa_handler = requestStop;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);
    // With SIGPIPE ignored, replying to a peer that has gone away gives a write error rather than
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    return Server(options).run();
}
