#include "framework/http/internal/ServerListener.hpp"

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>

#include "framework/http/internal/ServerConnection.hpp"
#include "framework/runtime/VF_Init.hpp"

namespace Velmor::Framework::Http::internal {

namespace {

using Clock = std::chrono::steady_clock;
using Parked = ConnectionParking::Parked;

// What a client may still send after its response before the connection closes under it.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr uint64_t kLingerBytes = 4 * 1024 * 1024;
// Connections whose client has sent nothing yet wait without a thread, up to this many.
constexpr size_t kMaxSilentConnections = 2048;
// How long an accepting thread waits for the first bytes before it parks the connection.
constexpr int kFirstBytesGraceMs = 2;
// Pauses after a failed accept, doubling from the first to the longest.
constexpr std::chrono::milliseconds kFirstBackoff{50};
constexpr std::chrono::milliseconds kLongestBackoff{1000};

// Ends the response with a FIN and takes in what the client still sends: closing with bytes
// unread makes the system answer with a reset, and the client then loses the response it
// has not read yet.
void CloseLingering(Streams::NetworkStream& socket) {
    socket.Shutdown(Streams::StreamShutdownMode::Send);
    Clock::time_point deadline = Clock::now() + kLingerTime;
    uint8_t discard[16 * 1024];
    uint64_t left = kLingerBytes;
    try {
        while (left != 0) {
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (wait <= 0 || !socket.DataAvailable(static_cast<int>(wait))) return;
            uint64_t got = socket.Read(discard, std::min<uint64_t>(sizeof(discard), left));
            if (got == 0) return;
            left -= got;
        }
    } catch (...) {
        // A failed wait ends the lingering; the socket closes all the same.
    }
}

// Whether the client has sent something (or gone) within `waitMs`, so a thread has work.
bool HasSentBytes(Streams::NetworkStream& connection, int waitMs) {
    try {
        return connection.DataAvailable(waitMs);
    } catch (...) {
        return true;
    }
}

// Whether the client has neither sent more nor anything but its end; takes one byte when it
// has sent more.
bool HasSentNothingMore(Streams::NetworkStream& connection) {
    if (!HasSentBytes(connection, 0)) return true;
    uint8_t byte;
    return connection.Read(&byte, 1) == 0;
}

// A connection thread's whole work: nothing may escape it, which would end the process.
// `readable`: bytes (or the end) are known to be waiting already.
void ServeAccepted(const std::shared_ptr<Streams::NetworkStream>& connection, std::shared_ptr<IHttpServer> http,
                   std::string ip, uint16_t port, uint16_t serverPort, const ConnectionTimeouts& timeouts,
                   Clock::time_point accepted, bool last, bool readable) {
    try {
        std::shared_ptr<ServerConnection> guarded = ServerConnection::Guard(connection, timeouts, accepted);
        if (readable) guarded->MarkReadable();
        HttpServer::Process(guarded, std::move(http), std::move(ip), port, serverPort, /*encrypted=*/false, last);
        // A client that sent one whole request and nothing more, or was dropped unanswered,
        // has nothing left that could reset the connection.
        if (guarded->TimedOut() || (guarded->ReceivedJustTheRequest() && HasSentNothingMore(*connection))) return;
        CloseLingering(*connection);
    } catch (...) {
        // Process answers every failure itself; only running out of memory gets here.
    }
}

}  // namespace

ServerListener::ServerListener(std::shared_ptr<Streams::TcpServer> server, std::shared_ptr<IHttpServer> http,
                               uint16_t serverPort, ConnectionTimeouts timeouts, bool last)
    : server(std::move(server)),
      http(std::move(http)),
      serverPort(serverPort),
      timeouts(timeouts),
      last(last) {}

void ServerListener::Start(const std::shared_ptr<ConnectionPool>& pool) {
    this->pool = pool;
    parking = std::make_shared<ConnectionParking>(
        kMaxSilentConnections, ServerConnection::HeadTime(timeouts),
        [weakPool = std::weak_ptr(pool), weakSelf = weak_from_this()](Parked client) {
            auto owner = weakPool.lock();
            auto self = weakSelf.lock();
            if (owner && self) owner->Submit(self->Serve(std::move(client), /*readable=*/true));
        });
    // Without it a silent connection waits for its first bytes on a serving thread.
    parking->Start();
}

void ServerListener::Stop() {
    if (parking) parking->Stop();
}

ConnectionPool::Work ServerListener::Accept(bool servesItself) {
    try {
        return AcceptConnection(servesItself);
    } catch (...) {
        // No memory for this connection: it closes unanswered, the next may fare better.
        return nullptr;
    }
}

ConnectionPool::Work ServerListener::AcceptConnection(bool servesItself) {
    Parked client;
    client.connection = server->GetStream(client.ip, client.port);
    std::shared_ptr<ConnectionPool> owner = pool.lock();
    // The server's destructor stops the pool first, then wakes the threads in accept.
    if (!VF_IsRunning() || !owner || owner->Stopped() || !server->IsValid()) {
        if (owner) owner->Stop();
        return nullptr;
    }
    if (!client.connection) {
        BackOff();
        return nullptr;
    }
    if (failing.load(std::memory_order_relaxed)) EndBackOff();
    client.accepted = Clock::now();
    // A client usually sends its request right behind the connect; waiting a moment for it
    // spares the hand-over to the parking and back to a thread. The listener thread, which
    // hands everything over anyway, does not wait: every accept would queue behind it.
    int graceMs = servesItself ? kFirstBytesGraceMs : 0;
    if (HasSentBytes(*client.connection, graceMs)) return Serve(std::move(client), /*readable=*/true);
    if (parking->Park(client)) return nullptr;
    return Serve(std::move(client), /*readable=*/false);
}

ConnectionPool::Work ServerListener::Serve(Parked client, bool readable) {
    return [client = std::move(client), http = http, serverPort = serverPort, timeouts = timeouts, last = last,
            readable]() mutable {
        ServeAccepted(client.connection, http, std::move(client.ip), client.port, serverPort, timeouts, client.accepted,
                      last, readable);
    };
}

// Out of descriptors, say: retrying at once would only spin and flood the output.
void ServerListener::BackOff() {
    Clock::time_point until;
    {
        std::lock_guard lock(backoffMutex);
        Clock::time_point now = Clock::now();
        if (now >= pausedUntil) {
            backoff = std::clamp(backoff * 2, kFirstBackoff, kLongestBackoff);
            pausedUntil = now + backoff;
            failing = true;
            std::cout << "STREAM ERROR" << std::endl;
        }
        until = pausedUntil;
    }
    if (auto owner = pool.lock()) owner->Pause(std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()));
}

void ServerListener::EndBackOff() {
    std::lock_guard lock(backoffMutex);
    backoff = std::chrono::milliseconds(0);
    failing = false;
}

}  // namespace Velmor::Framework::Http::internal
