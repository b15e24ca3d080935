// The floor for the network lateness benchmark: the least a program can do
// to reach a relay on the network on each second. The connection is opened
// ahead; it sleeps to the start of each second with an absolute sleep on the
// wall clock, with the priority the program's device thread asks for, sends
// the request the relay sends at once from that same thread and waits for the
// relay's word, as the program does before it counts a pulse as fired:
//   modbus  write single coil on (libmodbus), the reply; off 100 ms later
//   mqtt    publish at QoS 1 (libmosquitto, no thread of its own), the PUBACK
//   http    GET of the pulse URL over one kept-alive HTTP/1.1 connection, the 2xx
// Rows as the benchmark's schedule has them: one a second from --first
// (seconds since the epoch), outputs 2 to 16 in turn; output N is coil N-1,
// topic PREFIX/N, or /relay/N-1?turn=on.
//   cantrel-bench-network-floor --kind modbus|mqtt|http --port PORT --first SECONDS
//                               --rows N [--topic PREFIX]

#include <modbus.h>
#include <mosquitto.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr long kPulseNs = 100'000'000; // the program's pulse time, for the Modbus off

void sleepUntil(long long s, long ns = 0) {
    const timespec at{static_cast<time_t>(s), ns};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

struct Modbus {
    modbus_t* ctx = nullptr;
    bool open(int port) {
        ctx = modbus_new_tcp(kHost, port);
        if (!ctx || modbus_connect(ctx) != 0)
            return false;
        modbus_set_slave(ctx, 1);
        modbus_set_response_timeout(ctx, 1, 0);
        return true;
    }
    bool pulse(int output, long long second) {
        if (modbus_write_bit(ctx, output - 1, 1) != 1)
            return false;
        sleepUntil(second, kPulseNs); // off after the pulse, as the relay does
        return modbus_write_bit(ctx, output - 1, 0) == 1;
    }
};

struct Mqtt {
    mosquitto* mosq = nullptr;
    std::string prefix;
    int acked = -1;
    bool open(int port) {
        mosquitto_lib_init();
        mosq = mosquitto_new(nullptr, true, this);
        if (!mosq)
            return false;
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_publish_callback_set(mosq, [](mosquitto*, void* self, int mid) {
            static_cast<Mqtt*>(self)->acked = mid;
        });
        if (mosquitto_connect(mosq, kHost, port, 60) != MOSQ_ERR_SUCCESS)
            return false;
        // The CONNACK.
        for (int i = 0; i < 50; ++i)
            mosquitto_loop(mosq, 100, 1);
        return true;
    }
    bool pulse(int output, long long) {
        const std::string topic = prefix + "/" + std::to_string(output);
        int mid = 0;
        // Unthreaded: the PUBLISH is written from this thread, in this call.
        if (mosquitto_publish(mosq, &mid, topic.c_str(), 1, "1", 1, false) != MOSQ_ERR_SUCCESS)
            return false;
        for (int i = 0; i < 100 && acked != mid; ++i)
            if (mosquitto_loop(mosq, 10, 1) != MOSQ_ERR_SUCCESS)
                return false;
        return acked == mid;
    }
};

struct Http {
    int fd = -1;
    int port = 0;
    bool open(int p) {
        port = p;
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, kHost, &address.sin_addr);
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    bool pulse(int output, long long) {
        const std::string request = "GET /relay/" + std::to_string(output - 1) +
                                    "?turn=on HTTP/1.1\r\nHost: 127.0.0.1:" +
                                    std::to_string(port) +
                                    "\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return false;
        // The whole answer: its head, then the body its Content-Length gives.
        std::string answer;
        char buffer[1024];
        for (;;) {
            const size_t head = answer.find("\r\n\r\n");
            if (head != std::string::npos) {
                const size_t at = answer.find("Content-Length: ");
                const size_t length = at == std::string::npos ? 0 : std::strtoul(answer.c_str() + at + 16, nullptr, 10);
                if (answer.size() >= head + 4 + length)
                    return answer.compare(0, 10, "HTTP/1.1 2") == 0;
            }
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0)
                return false;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            answer.append(buffer, size_t(n));
        }
    }
};

template <typename Relay> int drive(Relay& relay, int port, long long first, int rows) {
    if (!relay.open(port)) {
        std::fprintf(stderr, "cantrel-bench-network-floor: cannot connect to %s:%d\n", kHost, port);
        return 1;
    }
    sched_param param{};
    param.sched_priority = 1;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); // as the program asks; fine without
    int failed = 0;
    for (int i = 0; i < rows; ++i) {
        sleepUntil(first + i);
        if (!relay.pulse(i % 15 + 2, first + i))
            ++failed;
    }
    if (failed)
        std::fprintf(stderr, "cantrel-bench-network-floor: %d of %d pulses not confirmed\n", failed,
                     rows);
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string kind, topic = "floor";
    int port = 0;
    long long first = 0;
    int rows = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--kind")
            kind = argv[i + 1];
        else if (arg == "--port")
            port = std::atoi(argv[i + 1]);
        else if (arg == "--first")
            first = std::atoll(argv[i + 1]);
        else if (arg == "--rows")
            rows = std::atoi(argv[i + 1]);
        else if (arg == "--topic")
            topic = argv[i + 1];
    }
    if (port <= 0 || first <= 0 || rows <= 0 ||
        (kind != "modbus" && kind != "mqtt" && kind != "http")) {
        std::fprintf(stderr, "usage: cantrel-bench-network-floor --kind modbus|mqtt|http --port PORT "
                             "--first SECONDS --rows N [--topic PREFIX]\n");
        return 2;
    }
    if (kind == "modbus") {
        Modbus relay;
        return drive(relay, port, first, rows);
    }
    if (kind == "mqtt") {
        Mqtt relay;
        relay.prefix = topic;
        return drive(relay, port, first, rows);
    }
    Http relay;
    return drive(relay, port, first, rows);
}
