#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "framework/http/HttpServer.hpp"
#include "framework/http/NetworkStream.hpp"
#include "framework/http/internal/ConnectionParking.hpp"
#include "framework/http/internal/ConnectionPool.hpp"

namespace Velmor::Framework::Http::internal {

// The accepting side of a started HttpServer, shared by every thread of its pool that
// accepts: Accept takes a connection, reads what the client sent at once, hands one whose
// head is not complete to the parking and gives the work of serving the others with Process. A failing accept pauses
// every accepting thread and prints one "STREAM ERROR" line per pause. Accept may be called from several threads at
// once; Start and Stop belong to the server's owner.
class ServerListener : public std::enable_shared_from_this<ServerListener> {
public:
    ServerListener(std::shared_ptr<Streams::TcpServer> server, std::shared_ptr<IHttpServer> http, uint16_t serverPort,
                   ConnectionTimeouts timeouts, bool last);

    // Starts the parking; its connections come back to `pool` once their heads are complete,
    // and are refused with 503 when no thread takes them within a head time-out.
    void Start(const std::shared_ptr<ConnectionPool>& pool);
    // Closes the connections still parked.
    void Stop();
    // Waits for the next connection; empty work when none came to serve now. Stops the pool
    // once the runtime or the server stops. A thread that serves what it accepts waits a
    // moment for the first bytes of a silent connection before parking it.
    ConnectionPool::Work Accept(bool servesItself);

private:
    using Clock = std::chrono::steady_clock;

    ConnectionPool::Work AcceptConnection(bool servesItself);
    ConnectionPool::Work Serve(ConnectionParking::Parked client);
    // Queues a client whose head arrived while it waited without a thread.
    void Submit(ConnectionPool& owner, ConnectionParking::Parked client);
    void BackOff();
    void EndBackOff();

    const std::shared_ptr<Streams::TcpServer> server;
    const std::shared_ptr<IHttpServer> http;
    const uint16_t serverPort;
    const ConnectionTimeouts timeouts;
    const bool last;
    std::weak_ptr<ConnectionPool> pool;
    std::shared_ptr<ConnectionParking> parking;
    std::mutex backoffMutex;
    std::chrono::milliseconds backoff{0};
    Clock::time_point pausedUntil;
    std::atomic<bool> failing = false;
};

}  // namespace Velmor::Framework::Http::internal
