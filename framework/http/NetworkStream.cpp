/*
 * Turns one POSIX socket into a stream: constructors obtain a descriptor and mark the stream
 * valid, or leave it invalid, and the calls that move data answer 0 on an invalid one. Read and
 * Write go through loops that resume after signals, and their results pass through Settle, which
 * reports a count or ends the stream, judging by errno. The await calls and a bounded connect
 * share one poll loop with a fixed deadline. The datagram calls bypass Settle, so their failures
 * do not set the end flag. A listening stream is bound first, then listens, then accepts.
 */
#include "framework/http/NetworkStream.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "framework/http/internal/SocketCalls.hpp"

namespace Velmor::Framework::Streams {

namespace {

// One send or receive never asks for more than a signed 32-bit count.
constexpr uint64_t kMaxTransfer = INT_MAX;
using Http::internal::AcceptFrom;
using Http::internal::LocalPort;
using Http::internal::PeerPort;
using Http::internal::PrintErrno;
using Http::internal::RemoveStaleSocket;
using Http::internal::UnixAddress;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Longest time-out handed to the platform; longer ones are as good as none.
constexpr int64_t kMaxTimeoutMs = int64_t{INT_MAX};

int64_t ClampTimeout(milliseconds timeout) { return std::clamp<int64_t>(timeout.count(), 0, kMaxTimeoutMs); }

// Splits the milliseconds into seconds and microseconds: 1500 gives tv_sec 1 and tv_usec 500000. A
// value of 0 leaves both fields zero, which switches the socket's time-out off.
void SetTimeoutOption(int sock, int option, int64_t timeoutMs) {
    if (sock < 0) return;
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    value.tv_usec = static_cast<suseconds_t>(timeoutMs % 1000 * 1000);
    ::setsockopt(sock, SOL_SOCKET, option, &value, sizeof(value));
}

// What a socket call answers when SO_RCVTIMEO or SO_SNDTIMEO ran out, or when a call
// with MSG_DONTWAIT would have had to wait.
bool IsTimeout(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// One recv, resumed after signals; errno tells why when it answers -1.
ssize_t Receive(int sock, uint8_t* buffer, uint64_t length, int flags) {
    ssize_t count;
    do {
        count = ::recv(sock, buffer, std::min(length, kMaxTransfer), flags);
    } while (count < 0 && errno == EINTR);
    return count;
}

// One send, the same way. MSG_NOSIGNAL: a peer that has gone is a failed write, not a
// SIGPIPE for the process.
ssize_t Send(int sock, const uint8_t* buffer, uint64_t length, int flags) {
    ssize_t count;
    do {
        count = ::send(sock, buffer, std::min(length, kMaxTransfer), flags | MSG_NOSIGNAL);
    } while (count < 0 && errno == EINTR);
    return count;
}

// Milliseconds left until `deadline`, for poll: never negative, so it never waits for ever.
int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, kMaxTimeoutMs));
}

// Polls one descriptor for `events` until `deadline` (none: no limit), resuming after
// signals. The reported events, 0 when the time ran out, -1 when poll failed.
int PollUntil(int sock, short events, std::optional<Clock::time_point> deadline) {
    pollfd entry{};
    entry.fd = sock;
    entry.events = events;
    for (;;) {
        // The remaining time is computed anew on each round, so repeated signals cannot stretch
        // the wait beyond the deadline.
        int result = ::poll(&entry, 1, deadline ? RemainingMs(*deadline) : -1);
        // POLLERR and POLLHUP are reported though not asked for, so a positive answer means that
        // the wait is over, not that a transfer will succeed.
        if (result > 0) return entry.revents;
        if (result == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

enum class ConnectResult { Connected, Failed, TimedOut };

// connect(2) bounded by a deadline: the socket connects in non-blocking mode and is
// blocking again afterwards, whatever the outcome. A failure leaves its reason in errno.
ConnectResult ConnectBefore(int sock, const sockaddr* address, socklen_t length,
                            std::optional<Clock::time_point> deadline) {
    if (!deadline) return ::connect(sock, address, length) == 0 ? ConnectResult::Connected : ConnectResult::Failed;
    int flags = ::fcntl(sock, F_GETFL);
    if (flags < 0 || ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0) return ConnectResult::Failed;
    ConnectResult result = ConnectResult::Connected;
    int failure = 0;
    if (::connect(sock, address, length) != 0) {
        failure = errno;
        // EINPROGRESS means that the connect goes on in the background, and it is the one error
        // that leads to the wait. Writability then marks the end of the attempt, whether it
        // succeeded or not.
        if (failure != EINPROGRESS) {
            result = ConnectResult::Failed;
        } else if (int events = PollUntil(sock, POLLOUT, deadline); events == 0) {
            // errno will carry EINPROGRESS for this outcome, which is why Connect reports
            // ETIMEDOUT itself instead of reading errno.
            result = ConnectResult::TimedOut;
        } else {
            socklen_t size = sizeof(failure);
            // A socket becomes writable after a refused connect too, so SO_ERROR has to be asked
            // for the real outcome: 0 is a connection, ECONNREFUSED, for example, a failure. When
            // poll itself failed, the short circuit skips getsockopt and keeps poll's errno.
            if (events < 0 || ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) {
                failure = errno;
                result = ConnectResult::Failed;
            } else if (failure != 0) {
                result = ConnectResult::Failed;
            }
        }
    }
    ::fcntl(sock, F_SETFL, flags);
    // Set after the fcntl that restores the flags, because that call may overwrite errno.
    errno = failure;
    return result;
}

}  // namespace

// ---- NetworkStream ----

NetworkStream::NetworkStream(SocketType type) {
    int domain = AF_INET;
    int kind = SOCK_STREAM;
    switch (type) {
        case SocketType::Tcp: break;
        case SocketType::Udp: kind = SOCK_DGRAM; break;
        case SocketType::UnixDatagram:
            domain = AF_UNIX;
            kind = SOCK_DGRAM;
            break;
        default: return;
    }
    sock = ::socket(domain, kind | SOCK_CLOEXEC, 0);
    valid = sock >= 0;
}

NetworkStream::NetworkStream(std::string host, uint16_t port, bool datagram, bool broadcast, bool) {
    Connect(host, port, datagram, broadcast, milliseconds(0));
}

NetworkStream::NetworkStream(std::string host, uint16_t port, bool datagram, bool broadcast, bool,
                             milliseconds connectTimeout) {
    Connect(host, port, datagram, broadcast, connectTimeout);
}

// The deadline covers the whole connect, however many addresses the name resolves to.
void NetworkStream::Connect(const std::string& host, uint16_t port, bool datagram, bool broadcast,
                            milliseconds connectTimeout) {
    std::optional<Clock::time_point> deadline;
    if (int64_t timeoutMs = ClampTimeout(connectTimeout); timeoutMs > 0)
        deadline = Clock::now() + milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = datagram ? SOCK_DGRAM : SOCK_STREAM;
    addrinfo* results = nullptr;
    std::string service = std::to_string(port);
    // EAI_SYSTEM says that the reason is in errno; the other codes have their texts in
    // gai_strerror. On failure there is no list to free.
    if (int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &results); code != 0) {
        connectError = code == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(code);
        return;
    }

    // Addresses are tried in the resolver's order. Each failure overwrites connectError, so when
    // all fail the reason of the last one remains; success clears it.
    for (addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
        int candidate = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
        if (candidate < 0) {
            connectError = std::strerror(errno);
            continue;
        }
        int one = 1;
        // Has to come before the connect: the system refuses to connect a datagram socket to a
        // broadcast address while SO_BROADCAST is off.
        if (broadcast && ::setsockopt(candidate, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) != 0) {
            connectError = std::strerror(errno);
            ::close(candidate);
            continue;
        }
        ConnectResult result = ConnectBefore(candidate, entry->ai_addr, entry->ai_addrlen, deadline);
        if (result == ConnectResult::Connected) {
            sock = candidate;
            valid = true;
            connectError.clear();
            break;
        }
        connectError = result == ConnectResult::TimedOut ? std::strerror(ETIMEDOUT) : std::strerror(errno);
        ::close(candidate);
        // The deadline is shared, so once it has passed the remaining addresses would have no time
        // left and are not tried.
        if (result == ConnectResult::TimedOut) {
            timedOut = true;
            break;
        }
    }
    ::freeaddrinfo(results);
}

// With `listen` true only the bind happens here; Listen has to be called before Accept can
// succeed. The members are set at the very end, so a failure on the way closes the candidate and
// leaves the stream invalid.
NetworkStream::NetworkStream(std::string path, bool listen) {
    int candidate = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (candidate < 0) {
        connectError = std::strerror(errno);
        return;
    }
    sockaddr_un address = UnixAddress(path);
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (listen) {
        // bind fails when the path already exists, so a leftover socket file has to be dealt with
        // first.
        RemoveStaleSocket(address);
        if (::bind(candidate, generic, sizeof(address)) != 0) {
            PrintErrno(stderr, "FAILED TO BIND: ");
            ::close(candidate);
            return;
        }
    } else if (::connect(candidate, generic, sizeof(address)) != 0) {
        // Copied before the printing and the close, since either may change errno.
        connectError = std::strerror(errno);
        PrintErrno(stderr, "FAILED TO CONNECT: ");
        ::close(candidate);
        return;
    }
    sock = candidate;
    valid = true;
}

NetworkStream::NetworkStream(int sock, bool owns) : sock(sock < 0 ? -1 : sock), owns(owns), valid(sock >= 0) {}

NetworkStream::~NetworkStream() { Close(); }

// Can be called repeatedly: sock is -1 after the first call, so Close followed by the destructor
// does not close a number that the system has meanwhile given to another file. A handle that is
// not owned is forgotten but stays open.
void NetworkStream::Invalidate() {
    if (owns && sock >= 0) ::close(sock);
    sock = -1;
    valid = false;
}

bool NetworkStream::EndOfStream() { return eof; }

// timedOut is stored before eof, so a thread that sees the end of the stream can already ask for
// its reason. Nothing here clears either flag later, and the descriptor stays open until Close.
void NetworkStream::MarkFailed(bool wasTimeout) {
    if (wasTimeout) timedOut = true;
    eof = true;
}

// An empty transfer answers 0 at once: from recv and send that 0 would read as the end.
uint64_t NetworkStream::Read(uint8_t* buffer, uint64_t length) {
    if (!valid || length == 0) return 0;
    return Settle(Receive(sock, buffer, length, 0));
}

uint64_t NetworkStream::Write(const uint8_t* buffer, uint64_t length) {
    if (!valid || length == 0) return 0;
    return Settle(Send(sock, buffer, length, 0));
}

std::optional<uint64_t> NetworkStream::ReadNow(uint8_t* buffer, uint64_t length) {
    if (!valid || length == 0) return 0;
    return SettleNow(Receive(sock, buffer, length, MSG_DONTWAIT));
}

std::optional<uint64_t> NetworkStream::WriteNow(const uint8_t* buffer, uint64_t length) {
    if (!valid || length == 0) return 0;
    return SettleNow(Send(sock, buffer, length, MSG_DONTWAIT));
}

// Must run right after the transfer, while errno still belongs to it. A count of 0 is the peer's
// orderly end on a connected TCP stream and sets only eof; -1 with EAGAIN after a blocking call
// means that the socket's time-out ran out and sets timedOut too; other errors set only eof.
uint64_t NetworkStream::Settle(int64_t count) {
    if (count > 0) return static_cast<uint64_t>(count);
    MarkFailed(count < 0 && IsTimeout(errno));
    return 0;
}

// Without waiting, EAGAIN means only that nothing could move yet.
std::optional<uint64_t> NetworkStream::SettleNow(int64_t count) {
    if (count < 0 && IsTimeout(errno)) return std::nullopt;
    return Settle(count);
}

bool NetworkStream::CanRead() { return valid; }
bool NetworkStream::CanWrite() { return valid; }

void NetworkStream::Shutdown(StreamShutdownMode mode) {
    if (sock < 0) return;
    switch (mode) {
        case StreamShutdownMode::Receive: ::shutdown(sock, SHUT_RD); break;
        case StreamShutdownMode::Send: ::shutdown(sock, SHUT_WR); break;
        case StreamShutdownMode::Both: ::shutdown(sock, SHUT_RDWR); break;
        default: break;
    }
}

// The limit is applied before the multiplication, which could overflow for a huge count: at most
// 2147483 seconds, or 2147483000 ms, are passed on.
void NetworkStream::SetSendTimeout(uint64_t seconds) {
    SetSendTimeout(milliseconds(std::min<uint64_t>(seconds, kMaxTimeoutMs / 1000) * 1000));
}
void NetworkStream::SetRecvTimeout(uint64_t seconds) {
    SetRecvTimeout(milliseconds(std::min<uint64_t>(seconds, kMaxTimeoutMs / 1000) * 1000));
}

// The value is kept twice: the socket option bounds a blocking send, while sendTimeoutMs bounds
// the poll in AwaitWritable, on which the option has no effect. Without a socket only the field is
// set.
void NetworkStream::SetSendTimeout(milliseconds timeout) {
    sendTimeoutMs = ClampTimeout(timeout);
    SetTimeoutOption(sock, SO_SNDTIMEO, sendTimeoutMs);
}

void NetworkStream::SetRecvTimeout(milliseconds timeout) {
    recvTimeoutMs = ClampTimeout(timeout);
    SetTimeoutOption(sock, SO_RCVTIMEO, recvTimeoutMs);
}

bool NetworkStream::TimedOut() { return timedOut; }

const std::string& NetworkStream::ConnectError() const { return connectError; }

bool NetworkStream::AwaitData() { return AwaitReady(POLLIN | POLLPRI, recvTimeoutMs); }
bool NetworkStream::AwaitWritable() { return AwaitReady(POLLOUT, sendTimeoutMs); }
bool NetworkStream::AwaitDataOrRoom() { return AwaitReady(POLLIN | POLLPRI | POLLOUT, recvTimeoutMs); }

bool NetworkStream::AwaitReady(short events, int64_t timeoutMs) {
    if (!valid) return false;
    std::optional<Clock::time_point> deadline;
    if (timeoutMs > 0) deadline = Clock::now() + milliseconds(timeoutMs);
    int reported = PollUntil(sock, events, deadline);
    // An error report is left to the transfer, which then fails at once.
    if (reported > 0) return true;
    // Nothing was reported: 0 is a wait that ran out and marks the stream as timed out, while -1
    // is a failed poll and ends it without that mark.
    MarkFailed(reported == 0);
    return false;
}

void NetworkStream::Close() { Invalidate(); }

void NetworkStream::Listen(int backlog) {
    if (valid) ::listen(sock, backlog);
}

void NetworkStream::Bind(std::string ip, uint16_t port) {
    if (!valid) return;
    sockaddr_storage address;
    if (!IPParse(ip, &address)) {
        Invalidate();
        return;
    }
    SetPortA(reinterpret_cast<sockaddr*>(&address), port);
    // Set before the bind, where it counts: it lets a restarted server take its port while old
    // connections still sit in TIME_WAIT. Its failure is ignored, and the bind then decides.
    int one = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(sockaddr_in)) != 0) {
        PrintErrno(stdout, "FAILED TO BIND: ");
        Invalidate();
    }
}

std::shared_ptr<NetworkStream> NetworkStream::Accept(std::string& ip, uint16_t& port) {
    if (!valid) return nullptr;
    return AcceptFrom(sock, ip, port);
}

// Unlike in Read, a failure or an empty datagram answers 0 without setting eof, so the socket can
// go on receiving. A datagram longer than the buffer loses its rest.
uint64_t NetworkStream::ReadFrom(uint8_t* buffer, uint64_t length, std::string& ip, uint16_t& port) {
    if (!valid) return 0;
    sockaddr_storage address{};
    socklen_t addressLength = sizeof(address);
    ssize_t count;
    do {
        count = ::recvfrom(sock, buffer, std::min(length, kMaxTransfer), 0, reinterpret_cast<sockaddr*>(&address),
                           &addressLength);
    } while (count < 0 && errno == EINTR);
    ip = StringifyIP(reinterpret_cast<sockaddr*>(&address));
    port = PeerPort(address);
    return count < 0 ? 0 : static_cast<uint64_t>(count);
}

uint64_t NetworkStream::WriteTo(const uint8_t* buffer, uint64_t length, std::string ip, uint16_t port) {
    if (!valid) return 0;
    sockaddr_storage address;
    if (!IPParse(ip, &address)) {
        Invalidate();
        return 0;
    }
    SetPortA(reinterpret_cast<sockaddr*>(&address), port);
    ssize_t count;
    do {
        count = ::sendto(sock, buffer, std::min(length, kMaxTransfer), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&address), sizeof(sockaddr_in));
    } while (count < 0 && errno == EINTR);
    return count < 0 ? 0 : static_cast<uint64_t>(count);
}

void NetworkStream::SetIntOption(int level, int option, int value) {
    if (!valid) return;
    if (::setsockopt(sock, level, option, &value, sizeof(value)) != 0) Invalidate();
}

void NetworkStream::SetReuseAddress(bool enabled) { SetIntOption(SOL_SOCKET, SO_REUSEADDR, enabled ? 1 : 0); }
void NetworkStream::SetBroadcast(bool enabled) { SetIntOption(SOL_SOCKET, SO_BROADCAST, enabled ? 1 : 0); }
void NetworkStream::SetReusePort(bool) {}

void NetworkStream::SetMulticastTTL(uint8_t ttl) {
    if (!valid) return;
    unsigned char value = ttl;
    if (::setsockopt(sock, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof(value)) != 0) Invalidate();
}

void NetworkStream::SetMulticastMembership(std::string group, std::string interfaceAddress) {
    if (!valid) return;
    sockaddr_storage groupAddress;
    sockaddr_storage localAddress;
    if (!IPParse(group, &groupAddress) || !IPParse(interfaceAddress, &localAddress)) return;
    ip_mreq request{};
    request.imr_multiaddr = reinterpret_cast<sockaddr_in&>(groupAddress).sin_addr;
    request.imr_interface = reinterpret_cast<sockaddr_in&>(localAddress).sin_addr;
    if (::setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) != 0) Invalidate();
}

// The result is ignored, unlike in SetIntOption: the option belongs to TCP, and asking for it on
// another kind of socket leaves the stream valid.
void NetworkStream::SetNoDelay(bool enabled) {
    if (!valid) return;
    int value = enabled ? 1 : 0;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value));
}

bool NetworkStream::DataAvailable(int timeoutMs) {
    // poll() skips a negative descriptor and would wait for nothing until the time-out;
    // a stream without a socket reports like a closed handle instead.
    if (sock < 0) {
        eof = true;
        return false;
    }
    pollfd entry{};
    entry.fd = sock;
    entry.events = POLLIN | POLLPRI;
    int result = ::poll(&entry, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (result < 0) {
        // A signal ends the wait early, so an answer of false does not prove that the whole
        // time-out has passed.
        if (errno == EINTR) return false;
        throw std::runtime_error("poll() failed");
    }
    if (result == 0) return false;
    // Data is tested before errors, so bytes still queued on a failed socket can be read before
    // eof is set.
    if (entry.revents & (POLLIN | POLLPRI)) return true;
    if (entry.revents & (POLLERR | POLLNVAL)) eof = true;
    return false;
}

uint16_t NetworkStream::GetPort() { return LocalPort(sock); }

std::vector<std::pair<std::string, std::string>> NetworkStream::GetIPs(bool allFamilies) {
    std::vector<std::pair<std::string, std::string>> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return result;

    // getifaddrs lists all IPv4 entries before all IPv6 ones; grouping by interface, in
    // the order interfaces first appear, lists each interface's addresses together.
    std::vector<std::string> interfaces;
    // The first pass collects each name once, the second walks the whole list for each name. With
    // `allFamilies`, the entries lo (IPv4), eth0 (IPv4), lo (IPv6) come out as lo, lo, eth0. An
    // interface without a matching address adds no row.
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (std::find(interfaces.begin(), interfaces.end(), entry->ifa_name) == interfaces.end())
            interfaces.emplace_back(entry->ifa_name);
    }
    for (const std::string& name : interfaces) {
        for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || name != entry->ifa_name) continue;
            int family = entry->ifa_addr->sa_family;
            if (family != AF_INET && !(allFamilies && family == AF_INET6)) continue;
            result.emplace_back(name, StringifyIP(entry->ifa_addr));
        }
    }
    ::freeifaddrs(list);
    return result;
}

}  // namespace Velmor::Framework::Streams
