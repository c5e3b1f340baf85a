#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/core/Stream.hpp"
#include "framework/core/Thread.hpp"
#include "framework/core/TimeSpan.hpp"
#include "framework/http/NetworkStream.hpp"
#include "framework/http/ServerContext.hpp"

namespace Velmor::Framework::Http {

namespace internal {
class ConnectionPool;
class ServerListener;
}  // namespace internal

// The application's request handler, shared by every connection of a server and called
// from all of their threads at once, so it must be safe for that.
class IHttpServer {
public:
    virtual ~IHttpServer();
    // Serves one request; true when the handler dealt with it, whether or not it wrote
    // anything. False leaves the answer to the server (a 404 page, or the error page of the
    // status the handler set). An exception becomes a 500 page.
    virtual bool Handle(ServerContext& ctx) = 0;
};

// The time limits of one served connection.
struct ConnectionTimeouts {
    // From the connect until the request head is complete, after which the client is
    // dropped unanswered. The body and a session that follows the head (WebSocket, event
    // stream) are not bounded by it.
    Date::TimeSpan head = 30;
    // How long one send may make no progress before the connection is dropped.
    Date::TimeSpan send = 60;
};

// An HTTP/1.1 server: one listener thread accepts connections while the runtime is running
// (VF_IsRunning), and each connection gets a detached thread that serves exactly one
// request with Process and then closes. No keep-alive. The request head is bounded (414 for
// a request line over 8 KiB; 431 for a header line over 8 KiB, over 100 header lines or a
// head over 64 KiB), a URL-encoded form body in size (413), and a body whose framing is
// ambiguous is refused with 400. A client that does not send its head in time, or stops
// taking the response, is dropped (see `timeouts`). After the response the connection takes
// in what the client still sends for a moment, so that closing it does not reset the
// response away. The destructor stops the listener and waits for its thread only; requests
// still being served run on with their own references to the handler and connection.
// Construct, set up, start and destroy on one thread.
class HttpServer {
public:
    // A listener with the system's largest backlog: port 0 takes an ephemeral port on
    // 127.0.0.1, any other port listens on all IPv4 interfaces. `print` turns on the
    // start-up lines.
    HttpServer(uint16_t port, std::shared_ptr<IHttpServer> http, bool print, bool last);
    HttpServer(std::shared_ptr<Streams::TcpServer> server, std::shared_ptr<IHttpServer> http, bool print,
               bool last);
    // A local-domain listener at `socketPath`; prints only the ready lines.
    HttpServer(std::string socketPath, std::shared_ptr<IHttpServer> http, bool last);
    ~HttpServer();

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The listening port; 0 without a listener and for a local-domain one.
    uint16_t GetPort();
    // Starts the listener thread and prints the start-up lines. Call at most once.
    void StartAccepting();

    // Serves one request on `connection` and returns when the response is complete. Never
    // throws; whatever goes wrong while handling becomes an error page when the head has
    // not been written yet. A socket connection gets the default time-outs.
    static void Process(std::shared_ptr<Streams::Stream> connection, std::shared_ptr<IHttpServer> http,
                        std::string ip, uint16_t port, uint16_t serverPort, bool encrypted, bool last);

    std::shared_ptr<Streams::TcpServer> server;
    std::shared_ptr<IHttpServer> http;
    Threading::Thread* thrd = nullptr;
    bool printInterfaces;
    bool printReady;
    // Read by StartAccepting; Process on its own uses the defaults.
    ConnectionTimeouts timeouts;
    // Requests served at once, read by StartAccepting: each holds a thread while its
    // handler runs. A thread that only waits for its peer does not count (see above).
    size_t servingCap = 512;

private:
    // Makes an accept blocked in the listener thread return.
    void WakeListener(uint16_t listenPort);

    bool last;
    std::string socketPath;
    // Made by StartAccepting: the threads that accept and serve connections, and what they
    // share while accepting.
    std::shared_ptr<internal::ConnectionPool> pool;
    std::shared_ptr<internal::ServerListener> listener;
};

}  // namespace Velmor::Framework::Http
