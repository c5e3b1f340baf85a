#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/Stream.hpp"
// Listening sockets and the address helpers, for the callers that take them from here.
#include "framework/http/TcpServer.hpp"

namespace Velmor::Framework::Http::internal {
class SocketDescriptor;
}  // namespace Velmor::Framework::Http::internal

namespace Velmor::Framework::Streams {

// The kind of socket NetworkStream(SocketType) makes; the values are fixed.
enum class SocketType : int32_t {
    Tcp = 0,
    Udp = 1,
    UnixDatagram = 4,
};

// A Stream over one socket: an IPv4 TCP or UDP client, a local-domain stream socket,
// an accepted connection, a wrapped handle, or a bare socket for datagram work.
// Every call blocks, for at most the time-out set for it, and nothing throws except
// DataAvailable on a failed poll. Set-up failures leave the stream invalid (reads and
// writes answer 0); some print one line.
// Once invalid it never becomes valid again, and it no longer refers to any descriptor.
// One thread may read while another writes; EndOfStream and TimedOut may be asked, and
// Shutdown called (it wakes them), from any thread. Close must not run beside a read or a
// write: it frees the descriptor, which the system may at once give to another file.
class NetworkStream : public Stream {
public:
    explicit NetworkStream(SocketType type);
    // Resolves `host` (IPv4 only) and connects to the first address that accepts.
    // `flag` has no effect.
    NetworkStream(std::string host, uint16_t port, bool datagram, bool broadcast, bool flag);
    // The same, giving up once `connectTimeout` has passed (zero: no limit); a connect that
    // ran out leaves the stream invalid with TimedOut() true. The time-out bounds only the
    // connects: the name lookup before them waits as long as the system's resolver does.
    NetworkStream(std::string host, uint16_t port, bool datagram, bool broadcast, bool flag,
                  std::chrono::milliseconds connectTimeout);
    // Local-domain stream socket: bound at `path` when `listen` is true, else connected to it.
    // The path is cut to 107 bytes.
    NetworkStream(std::string path, bool listen);
    // Wraps an existing handle; closes it only when `owns` is true.
    NetworkStream(int sock, bool owns);
    ~NetworkStream() override;

    NetworkStream(const NetworkStream&) = delete;
    NetworkStream& operator=(const NetworkStream&) = delete;

    bool EndOfStream() override;
    uint64_t Read(uint8_t* buffer, uint64_t length) override;
    uint64_t Write(const uint8_t* buffer, uint64_t length) override;
    bool CanRead() override;
    bool CanWrite() override;
    void Shutdown(StreamShutdownMode mode) override;
    void SetSendTimeout(uint64_t seconds) override;
    void SetRecvTimeout(uint64_t seconds) override;
    using Stream::SetRecvTimeout;
    using Stream::SetSendTimeout;
    // Bounds every wait of one Read (and of AwaitData), or of one Write, to `timeout`; zero
    // or less means no bound. A wait that runs out ends the stream as a failed transfer
    // does (the call answers 0, EndOfStream becomes true) and TimedOut() answers true.
    // A Write that moved some bytes before the time-out answers that count.
    void SetRecvTimeout(std::chrono::milliseconds timeout);
    void SetSendTimeout(std::chrono::milliseconds timeout);
    // True once a connect, Read, Write or AwaitData gave up because its time-out ran out.
    bool TimedOut();
    // Why a connecting constructor left the stream invalid, in the system's words
    // ("Connection refused", or the resolver's reason for a name it could not resolve);
    // empty when it connected, and for streams made any other way.
    const std::string& ConnectError() const;
    // Waits, as long as the receive time-out allows, until a Read would not block (data, or
    // the peer's end). False when the stream is invalid or the wait ran out; the latter
    // ends the stream as a timed-out Read does.
    [[nodiscard]] bool AwaitData();
    // The same for room to send, within the send time-out.
    [[nodiscard]] bool AwaitWritable();
    // As AwaitData, but room to send also ends the wait.
    [[nodiscard]] bool AwaitDataOrRoom();
    // Read and Write without waiting: what moved at once, or nullopt when nothing could
    // move without a wait (the stream goes on). 0 as for Read and Write: ended or failed,
    // or a `length` of 0, which moves nothing and leaves the stream as it was.
    [[nodiscard]] std::optional<uint64_t> ReadNow(uint8_t* buffer, uint64_t length);
    [[nodiscard]] std::optional<uint64_t> WriteNow(const uint8_t* buffer, uint64_t length);
    void Close() override;

    // Starts listening; the platform's answer is ignored.
    void Listen(int backlog);
    // Binds to a dotted IPv4 address; any other text, or a failed bind, makes the stream invalid.
    void Bind(std::string ip, uint16_t port);
    // The next connection, owned and valid, with the peer's address; null on failure.
    std::shared_ptr<NetworkStream> Accept(std::string& ip, uint16_t& port);
    // One datagram and its sender; 0 on failure, and then ip and port are the empty text and 0.
    uint64_t ReadFrom(uint8_t* buffer, uint64_t length, std::string& ip, uint16_t& port);
    // One datagram to a dotted IPv4 address; any other text makes the stream invalid.
    uint64_t WriteTo(const uint8_t* buffer, uint64_t length, std::string ip, uint16_t port);

    // A failed option makes the stream invalid.
    void SetReuseAddress(bool enabled);
    void SetBroadcast(bool enabled);
    void SetReusePort(bool enabled);
    void SetMulticastTTL(uint8_t ttl);
    // Does nothing unless both texts are dotted IPv4 addresses.
    void SetMulticastMembership(std::string group, std::string interfaceAddress);
    // Turns Nagle's algorithm off (true) or on (false).
    void SetNoDelay(bool enabled);

    // Whether a read would find data within `timeoutMs` (negative: no limit, 0: only test).
    // A peer that has closed counts as data. Throws std::runtime_error "poll() failed".
    bool DataAvailable(int timeoutMs);
    // The local port, or 0 for a socket that is not IPv4.
    uint16_t GetPort();

    // (interface name, address text) of every address of the machine; IPv4 only unless
    // `allFamilies`, and then IPv6 addresses come with the empty address text.
    static std::vector<std::pair<std::string, std::string>> GetIPs(bool allFamilies);

private:
    // The server waits on many silent connections at once.
    friend class Http::internal::SocketDescriptor;

    // Closes the handle when owned and forgets it.
    void Invalidate();
    // Applies one integer socket option; failure makes the stream invalid.
    void SetIntOption(int level, int option, int value);
    void Connect(const std::string& host, uint16_t port, bool datagram, bool broadcast,
                 std::chrono::milliseconds connectTimeout);
    // Ends the stream after a failed transfer; `timedOut` tells whether a time-out caused it.
    void MarkFailed(bool wasTimeout);
    // What one send or receive that answered `count` (-1 with errno set) tells the caller,
    // ending the stream when it failed; SettleNow for a call that was not to wait.
    uint64_t Settle(int64_t count);
    std::optional<uint64_t> SettleNow(int64_t count);
    // Polls for `events` for at most `timeoutMs` (0: no limit); a wait that runs out ends
    // the stream as timed out.
    bool AwaitReady(short events, int64_t timeoutMs);

    int sock = -1;
    bool owns = true;
    bool valid = false;
    std::atomic<bool> eof = false;
    std::atomic<bool> timedOut = false;
    // Written only while a constructor connects.
    std::string connectError;
    // Milliseconds AwaitData (and AwaitDataOrRoom) and AwaitWritable wait; 0 waits without limit.
    std::atomic<int64_t> recvTimeoutMs = 0;
    std::atomic<int64_t> sendTimeoutMs = 0;
};

}  // namespace Velmor::Framework::Streams
