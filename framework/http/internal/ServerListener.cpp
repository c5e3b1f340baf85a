#include "framework/http/internal/ServerListener.hpp"

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>

#include "framework/http/ServerContext.hpp"
#include "framework/http/StatusCode.hpp"
#include "framework/http/internal/ServerConnection.hpp"
#include "framework/runtime/VF_Init.hpp"

namespace Velmor::Framework::Http::internal {

namespace {

using Clock = std::chrono::steady_clock;
using Parked = ConnectionParking::Parked;

// What a client may still send after its response before the connection closes under it.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr uint64_t kLingerBytes = 4 * 1024 * 1024;
// How long an accepting thread waits for the first bytes before it parks the connection.
constexpr int kFirstBytesGraceMs = 2;
// A request refused for want of a thread is told to retry after this long; the refusal
// itself may take this long to send.
constexpr int kRetryAfterSeconds = 5;
constexpr int kRefusalSendMs = 1000;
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
void ServeAccepted(Parked& client, std::shared_ptr<IHttpServer> http, uint16_t serverPort,
                   const ConnectionTimeouts& timeouts, bool last) {
    try {
        const std::shared_ptr<Streams::NetworkStream>& connection = client.connection;
        std::shared_ptr<ServerConnection> guarded = ServerConnection::Guard(connection, timeouts, client.accepted);
        guarded->Prepend(std::move(client.head));
        HttpServer::Process(guarded, std::move(http), std::move(client.ip), client.port, serverPort,
                            /*encrypted=*/false, last);
        if (guarded->HandedOver()) return;
        // A client that sent one whole request and nothing more, or was dropped unanswered,
        // has nothing left that could reset the connection.
        if (guarded->TimedOut() || (guarded->ReceivedJustTheRequest() && HasSentNothingMore(*connection))) return;
        CloseLingering(*connection);
    } catch (...) {
        // Process answers every failure itself; only running out of memory gets here.
    }
}

// Tells a client that waited too long for a serving thread to come back later.
void RefuseBusy(Parked& client) {
    try {
        client.connection->SetSendTimeout(std::chrono::milliseconds(kRefusalSendMs));
        ServerContext ctx(client.connection, /*debug=*/false);
        ctx.responseHeaders.SetValue("Connection", std::string("close"));
        ctx.responseHeaders.SetValue("Retry-After", std::to_string(kRetryAfterSeconds));
        ctx.WithStatusCode(StatusCode::ServiceUnavailable).SendErrorPage(/*showPath=*/false);
    } catch (...) {
        // The client is dropped all the same.
    }
}

}  // namespace

ServerListener::ServerListener(std::shared_ptr<Streams::TcpServer> server, std::shared_ptr<IHttpServer> http,
                               uint16_t serverPort, ConnectionTimeouts timeouts, bool last)
    : server(std::move(server)), http(std::move(http)), serverPort(serverPort), timeouts(timeouts), last(last) {}

void ServerListener::Start(const std::shared_ptr<ConnectionPool>& pool) {
    this->pool = pool;
    parking = std::make_shared<ConnectionParking>(
        ServerConnection::Limit(timeouts.head), ServerConnection::Limit(timeouts.body),
        [weakPool = std::weak_ptr(pool), weakSelf = weak_from_this()](Parked client) {
            auto owner = weakPool.lock();
            auto self = weakSelf.lock();
            if (owner && self) self->Submit(*owner, std::move(client));
        },
        // The waiting thread also keeps the time of the requests that wait for a thread.
        [weakPool = std::weak_ptr(pool)] {
            auto owner = weakPool.lock();
            return owner ? owner->RefuseOverdue() : ConnectionPool::Clock::time_point::max();
        });
    // Without it a client that is slow to send its head waits for it on a serving thread.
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
    if (HasSentBytes(*client.connection, graceMs) && ConnectionParking::Gather(client)) {
        if (servesItself) return Serve(std::move(client));
        Submit(*owner, std::move(client));
        return nullptr;
    }
    // The head is still under way: it goes on arriving without a thread.
    if (parking->Park(client)) return nullptr;
    return Serve(std::move(client));
}

ConnectionPool::Work ServerListener::Serve(Parked client) {
    auto shared = std::make_shared<Parked>(std::move(client));
    return [shared, http = http, serverPort = serverPort, timeouts = timeouts, last = last] {
        ServeAccepted(*shared, http, serverPort, timeouts, last);
    };
}

void ServerListener::Submit(ConnectionPool& owner, Parked client) {
    auto shared = std::make_shared<Parked>(std::move(client));
    // A complete request that gets no thread within a head time-out is told so.
    ConnectionPool::Clock::time_point due = ConnectionPool::Clock::time_point::max();
    if (auto head = ServerConnection::Limit(timeouts.head); head.count() != 0)
        due = ConnectionPool::Clock::now() + head;
    owner.Submit([shared, http = http, serverPort = serverPort, timeouts = timeouts,
                  last = last] { ServeAccepted(*shared, http, serverPort, timeouts, last); },
                 due, [shared] { RefuseBusy(*shared); });
    if (due != ConnectionPool::Clock::time_point::max()) parking->Nudge();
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
