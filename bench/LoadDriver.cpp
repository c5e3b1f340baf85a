// The load driver of bench/sessions_load.sh: from one epoll loop it opens and holds thousands
// of connections of the kinds asked for against HOST:PORT, and probes "GET /hello" beside them.
// It uses nothing but libc and the standard library, so it measures any server.
//
//   LoadDriver HOST PORT KIND=COUNT... [probe] [--seconds S] [--ramp S] [--interval MS]
//              [--reconnect MS] [--broadcast]
//
// Kinds (each connection is opened again, after --reconnect ms, whenever it is dropped):
//   silent     connects and sends nothing
//   slowloris  a request head that never ends, one byte every --interval ms
//   trickle    a POST head with "Content-Length: 1000000" to /upload, then one body byte
//              every --interval ms
//   events     GET /events; counts the event-stream bytes and events that arrive
//   websocket  GET /ws with an upgrade handshake, then idles, answering pings
//   probe      a fresh "GET /hello" every 100 ms; one without a whole answer within 1 s fails
//
// Once every connection is established (or --ramp seconds have passed) it prints a "ready"
// line, then probes and holds for --seconds (or until SIGINT/SIGTERM) and prints one summary
// line per kind. --broadcast sends one "GET /broadcast" a second after "ready" and reports
// how long the event it triggers takes to reach every subscriber counted at that moment.
// Output lines are "name key=value ..." for scripts.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr auto kProbeEvery = std::chrono::milliseconds(100);
constexpr auto kProbeLimit = std::chrono::seconds(1);
constexpr auto kBroadcastDelay = std::chrono::seconds(1);
constexpr auto kBroadcastLimit = std::chrono::seconds(30);
// Connections whose TCP handshake is under way at once: more only overflow the listener's
// queue and measure the ramp, not the server.
constexpr size_t kConnectsInFlight = 256;
constexpr size_t kReadBlock = 64 * 1024;

volatile std::sig_atomic_t stopRequested = 0;

enum class Kind { Silent, Slowloris, Trickle, Events, WebSocket, Probe, Broadcast };

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Silent: return "silent";
        case Kind::Slowloris: return "slowloris";
        case Kind::Trickle: return "trickle";
        case Kind::Events: return "events";
        case Kind::WebSocket: return "websocket";
        case Kind::Probe: return "probe";
        case Kind::Broadcast: return "broadcast";
    }
    return "?";
}

bool KindFromName(std::string_view name, Kind& kind) {
    for (Kind each : {Kind::Silent, Kind::Slowloris, Kind::Trickle, Kind::Events, Kind::WebSocket, Kind::Probe}) {
        if (name == KindName(each)) {
            kind = each;
            return true;
        }
    }
    return false;
}

bool HoldsOn(Kind kind) { return kind != Kind::Probe && kind != Kind::Broadcast; }

enum class State { Waiting, Connecting, Open };

// Decodes a chunked body in place of the bytes it is fed; a body without chunking passes.
class ChunkDecoder {
public:
    ChunkDecoder() = default;
    explicit ChunkDecoder(bool chunked) : chunked(chunked) {}

    // Appends the body bytes among `bytes` to `body`.
    void Feed(const char* bytes, size_t length, std::string& body) {
        if (!chunked) {
            body.append(bytes, length);
            return;
        }
        for (size_t i = 0; i < length;) {
            if (left > 0) {
                size_t take = std::min<size_t>(left, length - i);
                body.append(bytes + i, take);
                left -= take;
                i += take;
                if (left == 0) afterData = true;
                continue;
            }
            char c = bytes[i++];
            if (c != '\n') {
                if (!afterData) sizeLine.push_back(c);
                continue;
            }
            if (afterData) {  // the line break that closes a chunk's data
                afterData = false;
                continue;
            }
            left = std::strtoull(sizeLine.c_str(), nullptr, 16);
            sizeLine.clear();
        }
    }

private:
    bool chunked = false;
    uint64_t left = 0;
    bool afterData = false;
    std::string sizeLine;
};

struct Connection {
    Kind kind = Kind::Silent;
    int fd = -1;
    State state = State::Waiting;
    bool established = false;
    Clock::time_point due;      // the next byte, the reconnect, or a probe's limit
    Clock::time_point started;  // when the connect began
    std::string out;            // bytes still to write
    std::string in;             // a head or WebSocket frames not yet taken apart
    bool headDone = false;
    uint64_t bodyLeft = 0;  // a probe's body bytes still to come
    bool bodyLength = false;
    int status = 0;
    uint64_t sentBytes = 0;  // of a slowloris head or a trickled body
    ChunkDecoder chunks;
    std::string body;
    int eventBreak = 0;  // event-stream line-break state: 1 after LF, 2 after LF CR
    uint64_t events = 0;
    bool free = false;
};

struct Tally {
    size_t wanted = 0;
    uint64_t connects = 0;
    uint64_t failedConnects = 0;  // ended before established
    uint64_t drops = 0;           // ended after established
    uint64_t refused = 0;         // answered with a status other than the expected one
    uint64_t bytes = 0;
    uint64_t events = 0;
    uint64_t pings = 0;
};

struct Options {
    std::string host;
    uint16_t port = 0;
    std::map<Kind, size_t> counts;
    bool probe = false;
    double seconds = 0;  // 0: until a signal
    double ramp = 30;
    int intervalMs = 2000;
    int reconnectMs = 200;
    bool broadcast = false;
};

const std::string kSlowlorisHead = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n";
const std::string kSlowlorisLine = "X-Slow: a\r\n";

std::string HeadFor(Kind kind, const std::string& host) {
    switch (kind) {
        case Kind::Trickle:
            return "POST /upload HTTP/1.1\r\nHost: " + host +
                   "\r\nContent-Type: application/octet-stream\r\nContent-Length: 1000000\r\n\r\n";
        case Kind::Events: return "GET /events HTTP/1.1\r\nHost: " + host + "\r\nAccept: text/event-stream\r\n\r\n";
        case Kind::WebSocket:
            return "GET /ws HTTP/1.1\r\nHost: " + host +
                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: bG9hZGRyaXZlcmtleTAxMg==\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n";
        case Kind::Probe: return "GET /hello HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
        case Kind::Broadcast: return "GET /broadcast HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
        default: return "";
    }
}

double Percentile(std::vector<double> sorted, double fraction) {
    if (sorted.empty()) return 0;
    size_t index = static_cast<size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

class Driver {
public:
    explicit Driver(Options options) : options(std::move(options)) {
        epoll = epoll_create1(EPOLL_CLOEXEC);
        address.sin_family = AF_INET;
        address.sin_port = htons(this->options.port);
        if (inet_pton(AF_INET, this->options.host.c_str(), &address.sin_addr) != 1) {
            std::fprintf(stderr, "not an IPv4 address: %s\n", this->options.host.c_str());
            std::exit(2);
        }
        Clock::time_point now = Clock::now();
        for (auto [kind, count] : this->options.counts) tallies[kind].wanted = count;
        // Kinds take turns in the slots, so that all of them ramp up together.
        for (size_t i = 0, added = 1; added != 0; ++i) {
            added = 0;
            for (auto [kind, count] : this->options.counts) {
                if (i >= count) continue;
                connections[NewSlot(kind)]->due = now;
                ++added;
            }
        }
    }

    int Run() {
        Clock::time_point start = Clock::now();
        Clock::time_point rampEnd =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.ramp));
        bool ready = false;
        Clock::time_point holdEnd;
        Clock::time_point nextProbe;
        bool broadcastSent = false;
        std::vector<epoll_event> events(1024);
        while (!stopRequested) {
            Clock::time_point now = Clock::now();
            if (!ready && (AllEstablished() || now >= rampEnd)) {
                ready = true;
                PrintReady(now - start);
                holdEnd =
                    now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
                nextProbe = now;
                broadcastAt = now + kBroadcastDelay;
            }
            bool holding = !ready || options.seconds <= 0 || now < holdEnd;
            // The last probes and the broadcast get their answer or their failure first.
            if (!holding && probesOpen == 0 && !BroadcastPending()) break;
            if (ready && holding && options.probe && now >= nextProbe) {
                StartProbe(now);
                nextProbe += kProbeEvery;
            }
            if (ready && options.broadcast && !broadcastSent && now >= broadcastAt) {
                StartBroadcast(now);
                broadcastSent = true;
            }
            RunTimers(now);
            int count = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 5);
            for (int i = 0; i < count; ++i) Handle(events[i]);
            ReleaseSlots();
        }
        PrintSummary();
        return 0;
    }

private:
    size_t NewSlot(Kind kind) {
        size_t slot;
        if (!freeSlots.empty()) {
            slot = freeSlots.back();
            freeSlots.pop_back();
            *connections[slot] = Connection{};
        } else {
            slot = connections.size();
            connections.push_back(std::make_unique<Connection>());
        }
        connections[slot]->kind = kind;
        return slot;
    }

    bool AllEstablished() const {
        for (const auto& [kind, tally] : tallies) {
            if (HoldsOn(kind) && Established(kind) < tally.wanted) return false;
        }
        return true;
    }

    bool BroadcastPending() const { return broadcastStarted && !broadcastReported; }

    void PrintReady(Clock::duration after) {
        std::printf("ready after_s=%.1f", std::chrono::duration<double>(after).count());
        for (const auto& [kind, tally] : tallies) {
            if (!HoldsOn(kind)) continue;
            std::printf(" %s=%zu/%zu", KindName(kind), Established(kind), tally.wanted);
        }
        std::printf("\n");
        std::fflush(stdout);
    }

    size_t Established(Kind kind) const { return established.count(kind) ? established.at(kind) : 0; }

    // Starts connecting every waiting connection that is due, within the in-flight bound, and
    // writes the next byte of each slow head or body that is due.
    void RunTimers(Clock::time_point now) {
        for (size_t slot = 0; slot < connections.size(); ++slot) {
            Connection& c = *connections[slot];
            if (c.free || now < c.due) continue;
            switch (c.state) {
                case State::Waiting:
                    if (connecting < kConnectsInFlight) Connect(slot, now);
                    break;
                case State::Connecting:
                    if (c.kind == Kind::Probe || c.kind == Kind::Broadcast) Fail(slot);
                    break;
                case State::Open: Tick(slot, now); break;
            }
        }
    }

    void Connect(size_t slot, Clock::time_point now) {
        Connection& c = *connections[slot];
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c.fd < 0) {
            std::perror("socket");
            c.due = now + std::chrono::milliseconds(options.reconnectMs);
            return;
        }
        int one = 1;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        c.started = now;
        c.state = State::Connecting;
        ++connecting;
        ++tallies[c.kind].connects;
        // A probe's limit runs from the connect, so a full accept queue counts against it.
        c.due =
            IsShort(c.kind) ? now + (c.kind == Kind::Probe ? kProbeLimit : kBroadcastLimit) : Clock::time_point::max();
        int result = connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        if (result != 0 && errno != EINPROGRESS) {
            Drop(slot);
            return;
        }
        epoll_event event{};
        event.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
        event.data.u64 = (static_cast<uint64_t>(slot) << 32) | static_cast<uint32_t>(c.fd);
        epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &event);
    }

    static bool IsShort(Kind kind) { return kind == Kind::Probe || kind == Kind::Broadcast; }

    void Handle(const epoll_event& event) {
        size_t slot = event.data.u64 >> 32;
        int fd = static_cast<int>(event.data.u64 & 0xffffffffu);
        if (slot >= connections.size() || connections[slot]->fd != fd) return;  // closed in this batch
        Connection& c = *connections[slot];
        if (c.state == State::Connecting) {
            int error = 0;
            socklen_t length = sizeof(error);
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                Drop(slot);
                return;
            }
            --connecting;
            c.state = State::Open;
            Opened(slot);
            if (connections[slot]->fd != fd) return;
        }
        if (event.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            if (!Receive(slot)) return;
        }
        if ((event.events & EPOLLOUT) && !Flush(slot)) return;
    }

    void Opened(size_t slot) {
        Connection& c = *connections[slot];
        if (c.kind == Kind::Silent || c.kind == Kind::Slowloris) Establish(slot);
        if (c.kind == Kind::Slowloris) {
            c.due = Clock::now();
        } else {
            c.out = HeadFor(c.kind, options.host);
        }
        Flush(slot);
    }

    void Establish(size_t slot) {
        Connection& c = *connections[slot];
        if (c.established) return;
        c.established = true;
        ++established[c.kind];
    }

    // Writes what is queued; false when the connection was dropped.
    bool Flush(size_t slot) {
        Connection& c = *connections[slot];
        while (!c.out.empty()) {
            ssize_t wrote = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (wrote < 0 && errno == EAGAIN) break;
            if (wrote <= 0) {
                Drop(slot);
                return false;
            }
            c.out.erase(0, static_cast<size_t>(wrote));
        }
        if (c.kind == Kind::Trickle && c.out.empty() && !c.established) {
            Establish(slot);
            c.due = Clock::now() + std::chrono::milliseconds(options.intervalMs);
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | (c.out.empty() ? 0u : static_cast<uint32_t>(EPOLLOUT));
        event.data.u64 = (static_cast<uint64_t>(slot) << 32) | static_cast<uint32_t>(c.fd);
        epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &event);
        return true;
    }

    // The next byte of a slow head or body, or a probe past its limit.
    void Tick(size_t slot, Clock::time_point now) {
        Connection& c = *connections[slot];
        if (IsShort(c.kind)) {
            Fail(slot);
            return;
        }
        if (c.kind == Kind::Slowloris) {
            uint64_t at = c.sentBytes++;
            c.out.push_back(at < kSlowlorisHead.size()
                                ? kSlowlorisHead[at]
                                : kSlowlorisLine[(at - kSlowlorisHead.size()) % kSlowlorisLine.size()]);
        } else if (c.kind == Kind::Trickle && c.established) {
            c.out.push_back('a');
        } else {
            c.due = Clock::time_point::max();
            return;
        }
        c.due = now + std::chrono::milliseconds(options.intervalMs);
        Flush(slot);
    }

    // Reads what has arrived; false when the connection was dropped or finished.
    bool Receive(size_t slot) {
        char block[kReadBlock];
        for (;;) {
            Connection& c = *connections[slot];
            ssize_t got = recv(c.fd, block, sizeof(block), 0);
            if (got < 0 && errno == EAGAIN) return true;
            if (got <= 0) {
                if (IsShort(c.kind) && c.headDone && !c.bodyLength) {
                    Finish(slot);
                } else {
                    Drop(slot);
                }
                return false;
            }
            tallies[c.kind].bytes += static_cast<uint64_t>(got);
            if (!Take(slot, block, static_cast<size_t>(got))) return false;
        }
    }

    // Takes apart what arrived; false when the connection was dropped or finished.
    bool Take(size_t slot, const char* bytes, size_t length) {
        Connection& c = *connections[slot];
        if (c.kind == Kind::Silent || c.kind == Kind::Slowloris || c.kind == Kind::Trickle) return true;
        if (!c.headDone) {
            c.in.append(bytes, length);
            size_t end = c.in.find("\r\n\r\n");
            if (end == std::string::npos) return true;
            std::string head = c.in.substr(0, end + 4);
            std::string rest = c.in.substr(end + 4);
            c.in.clear();
            if (!TakeHead(slot, head)) return false;
            return rest.empty() || TakeBody(slot, rest.data(), rest.size());
        }
        return TakeBody(slot, bytes, length);
    }

    bool TakeHead(size_t slot, const std::string& head) {
        Connection& c = *connections[slot];
        c.headDone = true;
        c.status = std::atoi(head.c_str() + std::min<size_t>(head.size(), 9));
        std::string lower = head;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        int expected = c.kind == Kind::WebSocket ? 101 : 200;
        if (c.status != expected) {
            ++tallies[c.kind].refused;
            if (IsShort(c.kind)) {
                Fail(slot);
            } else {
                Drop(slot);
            }
            return false;
        }
        c.chunks = ChunkDecoder(lower.find("transfer-encoding: chunked") != std::string::npos);
        size_t length = lower.find("content-length:");
        if (length != std::string::npos) {
            c.bodyLength = true;
            c.bodyLeft = std::strtoull(lower.c_str() + length + 15, nullptr, 10);
        }
        if (HoldsOn(c.kind)) Establish(slot);
        if (IsShort(c.kind) && c.bodyLength && c.bodyLeft == 0) {
            Finish(slot);
            return false;
        }
        return true;
    }

    bool TakeBody(size_t slot, const char* bytes, size_t length) {
        Connection& c = *connections[slot];
        switch (c.kind) {
            case Kind::Events: CountEvents(slot, bytes, length); return true;
            case Kind::WebSocket: return TakeFrames(slot, bytes, length);
            default: break;
        }
        c.body.append(bytes, length);
        if (c.bodyLength) {
            c.bodyLeft -= std::min<uint64_t>(c.bodyLeft, length);
            if (c.bodyLeft == 0) {
                Finish(slot);
                return false;
            }
        }
        return true;
    }

    // An event ends with an empty line: LF LF or LF CR LF.
    void CountEvents(size_t slot, const char* bytes, size_t length) {
        Connection& c = *connections[slot];
        std::string decoded;
        c.chunks.Feed(bytes, length, decoded);
        for (char ch : decoded) {
            if (ch == '\n') {
                if (c.eventBreak != 0) {
                    ++c.events;
                    ++tallies[Kind::Events].events;
                    c.eventBreak = 0;
                    if (broadcastStarted && c.events == broadcastTarget[slot]) Arrived();
                } else {
                    c.eventBreak = 1;
                }
            } else if (ch == '\r') {
                if (c.eventBreak == 1) c.eventBreak = 2;
            } else {
                c.eventBreak = 0;
            }
        }
    }

    // Answers pings and close frames; every other frame is skipped.
    bool TakeFrames(size_t slot, const char* bytes, size_t length) {
        Connection& c = *connections[slot];
        c.in.append(bytes, length);
        for (;;) {
            if (c.in.size() < 2) return true;
            auto byte = [&](size_t i) { return static_cast<uint8_t>(c.in[i]); };
            int opcode = byte(0) & 0x0f;
            uint64_t payload = byte(1) & 0x7f;
            size_t headLength = 2;
            if (payload == 126) {
                if (c.in.size() < 4) return true;
                payload = (uint64_t{byte(2)} << 8) | byte(3);
                headLength = 4;
            } else if (payload == 127) {
                if (c.in.size() < 10) return true;
                payload = 0;
                for (size_t i = 2; i < 10; ++i) payload = (payload << 8) | byte(i);
                headLength = 10;
            }
            if (byte(1) & 0x80) headLength += 4;  // a server must not mask, but skip a mask all the same
            if (c.in.size() < headLength + payload) return true;
            std::string data = c.in.substr(headLength, payload);
            c.in.erase(0, headLength + payload);
            if (opcode == 0x9) {
                ++tallies[Kind::WebSocket].pings;
                c.out += ClientFrame(0xA, data);
                if (!Flush(slot)) return false;
            } else if (opcode == 0x8) {
                c.out += ClientFrame(0x8, data.substr(0, 2));
                Flush(slot);
                Drop(slot);
                return false;
            }
        }
    }

    // A final, masked frame as a client sends it; the mask is zero, which leaves the payload.
    static std::string ClientFrame(int opcode, const std::string& payload) {
        std::string frame;
        frame.push_back(static_cast<char>(0x80 | opcode));
        frame.push_back(static_cast<char>(0x80 | payload.size()));  // control frames stay below 126
        frame.append(4, '\0');
        frame += payload;
        return frame;
    }

    void StartProbe(Clock::time_point now) {
        ++probesOpen;
        size_t slot = NewSlot(Kind::Probe);
        connections[slot]->due = now;
        Connect(slot, now);
    }

    void StartBroadcast(Clock::time_point now) {
        broadcastStarted = true;
        broadcastStart = now;
        broadcastTarget.assign(connections.size(), 0);
        for (size_t slot = 0; slot < connections.size(); ++slot) {
            Connection& c = *connections[slot];
            if (c.free || c.kind != Kind::Events || !c.established) continue;
            broadcastTarget[slot] = c.events + 1;
            ++broadcastSubscribers;
        }
        size_t slot = NewSlot(Kind::Broadcast);
        connections[slot]->due = now;
        Connect(slot, now);
    }

    void Arrived() {
        ++broadcastArrivals;
        broadcastLast = Clock::now();
        if (broadcastArrivals == broadcastSubscribers && broadcastAnswered) ReportBroadcast();
    }

    void ReportBroadcast() {
        if (broadcastReported) return;
        broadcastReported = true;
        std::string answer = broadcastAnswer;
        for (char& ch : answer) {
            if (ch == '\n' || ch == '\r') ch = ' ';
        }
        double ms = broadcastArrivals == 0 ? 0 : Milliseconds(broadcastLast - broadcastStart).count();
        std::printf("broadcast subscribers=%zu reached=%zu last_ms=%.1f server=\"%s\"\n", broadcastSubscribers,
                    broadcastArrivals, ms, answer.c_str());
        std::fflush(stdout);
    }

    // A probe or broadcast that got its whole answer.
    void Finish(size_t slot) {
        Connection& c = *connections[slot];
        if (c.kind == Kind::Probe) {
            latencies.push_back(Milliseconds(Clock::now() - c.started).count());
        } else {
            broadcastAnswer = c.body;
            broadcastAnswered = true;
            if (broadcastArrivals == broadcastSubscribers) ReportBroadcast();
        }
        Close(slot);
    }

    // A probe or broadcast without its answer.
    void Fail(size_t slot) {
        Connection& c = *connections[slot];
        if (c.kind == Kind::Probe) {
            ++probeFailures;
        } else {
            broadcastAnswer = "no answer";
            broadcastAnswered = true;
            ReportBroadcast();
        }
        Close(slot);
    }

    void Close(size_t slot) {
        Connection& c = *connections[slot];
        if (c.state == State::Connecting) --connecting;
        if (c.fd >= 0) close(c.fd);
        c.fd = -1;
        c.state = State::Waiting;
        if (c.established) --established[c.kind];
        c.established = false;
        if (IsShort(c.kind)) {
            if (c.kind == Kind::Probe) --probesOpen;
            c.free = true;
            releasing.push_back(slot);
        }
    }

    // The connection ended: a held one is opened again later, a probe fails.
    void Drop(size_t slot) {
        Connection& c = *connections[slot];
        if (IsShort(c.kind)) {
            Fail(slot);
            return;
        }
        ++(c.established ? tallies[c.kind].drops : tallies[c.kind].failedConnects);
        Close(slot);
        Kind kind = c.kind;
        *connections[slot] = Connection{};
        connections[slot]->kind = kind;
        connections[slot]->due = Clock::now() + std::chrono::milliseconds(options.reconnectMs);
    }

    void ReleaseSlots() {
        for (size_t slot : releasing) freeSlots.push_back(slot);
        releasing.clear();
        if (broadcastStarted && !broadcastReported && Clock::now() - broadcastStart > kBroadcastLimit) {
            ReportBroadcast();
        }
    }

    void PrintSummary() {
        for (const auto& [kind, tally] : tallies) {
            if (!HoldsOn(kind)) continue;
            std::printf(
                "%s wanted=%zu held=%zu connects=%llu failed_connects=%llu drops=%llu refused=%llu bytes=%llu",
                KindName(kind), tally.wanted, Established(kind), static_cast<unsigned long long>(tally.connects),
                static_cast<unsigned long long>(tally.failedConnects), static_cast<unsigned long long>(tally.drops),
                static_cast<unsigned long long>(tally.refused), static_cast<unsigned long long>(tally.bytes));
            if (kind == Kind::Events) std::printf(" events=%llu", static_cast<unsigned long long>(tally.events));
            if (kind == Kind::WebSocket) std::printf(" pings=%llu", static_cast<unsigned long long>(tally.pings));
            std::printf("\n");
        }
        if (options.probe) {
            std::sort(latencies.begin(), latencies.end());
            std::printf("probe sent=%zu answered=%zu failed=%llu p50_ms=%.2f p99_ms=%.2f max_ms=%.2f\n",
                        latencies.size() + probeFailures, latencies.size(),
                        static_cast<unsigned long long>(probeFailures), Percentile(latencies, 0.5),
                        Percentile(latencies, 0.99), latencies.empty() ? 0 : latencies.back());
        }
        if (options.broadcast && !broadcastReported) ReportBroadcast();
        std::fflush(stdout);
    }

    Options options;
    int epoll = -1;
    sockaddr_in address{};
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<size_t> freeSlots;
    std::vector<size_t> releasing;  // freed in this batch of events, reusable after it
    size_t connecting = 0;
    std::map<Kind, Tally> tallies;
    std::map<Kind, size_t> established;
    std::vector<double> latencies;
    uint64_t probeFailures = 0;
    size_t probesOpen = 0;

    Clock::time_point broadcastAt;
    bool broadcastStarted = false;
    bool broadcastAnswered = false;
    bool broadcastReported = false;
    Clock::time_point broadcastStart;
    Clock::time_point broadcastLast;
    std::vector<uint64_t> broadcastTarget;
    size_t broadcastSubscribers = 0;
    size_t broadcastArrivals = 0;
    std::string broadcastAnswer;
};

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: LoadDriver HOST PORT KIND=COUNT... [probe] [--seconds S] [--ramp S] [--interval MS]\n"
                 "                  [--reconnect MS] [--broadcast]\n"
                 "kinds: silent slowloris trickle events websocket\n");
    std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
    if (argc < 3) Usage();
    Options options;
    options.host = argv[1];
    options.port = static_cast<uint16_t>(std::atoi(argv[2]));
    for (int i = 3; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) Usage();
            return argv[++i];
        };
        Kind kind = Kind::Silent;
        if (arg == "probe") {
            options.probe = true;
        } else if (arg == "--seconds") {
            options.seconds = std::atof(value());
        } else if (arg == "--ramp") {
            options.ramp = std::atof(value());
        } else if (arg == "--interval") {
            options.intervalMs = std::atoi(value());
        } else if (arg == "--reconnect") {
            options.reconnectMs = std::atoi(value());
        } else if (arg == "--broadcast") {
            options.broadcast = true;
        } else if (size_t equals = arg.find('=');
                   equals != std::string_view::npos && KindFromName(arg.substr(0, equals), kind)) {
            options.counts[kind] = std::strtoull(std::string(arg.substr(equals + 1)).c_str(), nullptr, 10);
        } else {
            Usage();
        }
    }
    return options;
}

// Thousands of sockets need more descriptors than the usual soft limit.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

void RequestStop(int) { stopRequested = 1; }

}  // namespace

int main(int argc, char** argv) {
    Options options = ParseOptions(argc, argv);
    RaiseDescriptorLimit();
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    return Driver(std::move(options)).Run();
}
