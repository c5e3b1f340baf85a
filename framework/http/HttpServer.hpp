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

// The time limits of one served connection. Zero or less in any field means no limit.
struct ConnectionTimeouts {
    // From the connect until the request head is complete, after which the client is
    // dropped unanswered. Also how long a complete request may wait for a serving thread
    // before it is answered "503 Service Unavailable". The body and a session that follows
    // the head (WebSocket, event stream) are not bounded by it.
    Date::TimeSpan head = 30;
    // How long the server waits for the next bytes of a request body, and the span over
    // which `minBodyRate` is measured. A body that breaks either bound fails its read with
    // std::runtime_error "Connection timed out" and the connection closes unanswered.
    Date::TimeSpan body = 30;
    // Bytes per second a body must arrive at, on average over each span of `body`, while the
    // server waits for it; no bound without a `body` span.
    int64_t minBodyRate = 100;
    // How long one send may make no progress before the connection is dropped.
    Date::TimeSpan send = 60;
};

// An HTTP/1.1 server, one request per connection (no keep-alive; every response says
// "Connection: close"), while the runtime is running (VF_IsRunning).
//
// Threads. A pool of serving threads accepts connections itself, and one listener thread
// (`thrd`) helps when the pool is short of accepting threads. A thread reads what the client
// sent right behind the connect without waiting; a connection whose request head is not
// complete then waits without a thread, in one epoll loop that reads its bytes as they come,
// until the head ends (or passes a head bound), the client goes or the head deadline passes,
// and is dropped unanswered then. A body of up to 8 KiB announced by a plain Content-Length
// is gathered there too, and must arrive within one `body` span of the head's end. Only a
// complete head reaches a serving thread, which runs Process on it and the handler. Silent
// and slow clients therefore cost a descriptor and the bytes they sent, up to the process's
// descriptor limit, and no thread.
//
// The serving cap (`servingCap`, 512 by default) bounds the threads that count against it:
// those running a request. A thread that only waits for its client (for body bytes of a
// larger body that have not arrived, for room to send a response the client takes slowly, or in a session that
// leaves the cap, such as a WebSocket session's reading loop) does not count while it waits,
// so such requests cost a thread each but keep no short request from being served. An
// event-stream subscriber costs no thread at all: its request hands the connection to the
// events object's watcher (ServerSentEvents) and ends without closing it. When every
// counted thread is busy, new connections wait in the system's accept queue; a request whose
// head arrived in the loop and that gets no thread before its head deadline is answered
// "503 Service Unavailable" with "Retry-After: 5" and closed.
//
// Bounds. The request head is bounded (414 for a request line over 8 KiB; 431 for a header
// line over 8 KiB, over 100 header lines or a head over 64 KiB), a URL-encoded form body in
// size (413), and a head that peers could read two ways (a bare CR, a field name that is no
// token, a NUL, framing that is ambiguous or a coding on a request that is not HTTP/1.1) or
// a chunked body that breaks its coding is refused with 400. The time-outs are
// in `timeouts` (see ConnectionTimeouts: head 30 s, body 30 s idle and 100 bytes/s, send 60 s
// without progress). After the response the connection takes in what the client still sends
// for a moment, so that closing it does not reset the response away.
//
// The destructor stops accepting (the listening socket is shut down, which wakes every
// accept, on any address and for a local-domain socket), closes the connections still
// waiting for their heads, and waits for the listener thread only; requests still being
// served run on with their own references to the handler and connection.
// Construct, set up, start and destroy on one thread.
class HttpServer {
public:
    // A listener with the system's largest backlog: port 0 takes an ephemeral port on
    // 127.0.0.1, any other port listens on all IPv4 interfaces. `print` turns on the
    // start-up lines.
    HttpServer(uint16_t port, std::shared_ptr<IHttpServer> http, bool print, bool last);
    HttpServer(std::shared_ptr<Streams::TcpServer> server, std::shared_ptr<IHttpServer> http, bool print, bool last);
    // A local-domain listener at `socketPath`; prints only the ready lines.
    HttpServer(std::string socketPath, std::shared_ptr<IHttpServer> http, bool last);
    ~HttpServer();

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The listening port; 0 without a listener and for a local-domain one.
    uint16_t GetPort();
    // Starts the listener thread and prints the start-up lines. Call at most once. Throws
    // std::runtime_error naming the address and the reason ("Cannot listen on
    // 0.0.0.0:8080: Address already in use") when the listener could not be set up.
    void StartAccepting();

    // Serves one request on `connection` and returns when the response is complete. Never
    // throws; whatever goes wrong while handling becomes an error page when the head has
    // not been written yet. A socket connection gets the default time-outs.
    static void Process(std::shared_ptr<Streams::Stream> connection, std::shared_ptr<IHttpServer> http, std::string ip,
                        uint16_t port, uint16_t serverPort, bool encrypted, bool last);

    std::shared_ptr<Streams::TcpServer> server;
    std::shared_ptr<IHttpServer> http;
    Threading::Thread* thrd = nullptr;
    bool printInterfaces;
    bool printReady;
    // Read by StartAccepting; Process on its own uses the defaults.
    ConnectionTimeouts timeouts;
    // Requests served at once, read by StartAccepting: each holds a thread while its
    // handler runs; a thread that only waits for its client does not count (see above).
    size_t servingCap = 512;

private:
    bool last;
    // Made by StartAccepting: the threads that accept and serve connections, and what they
    // share while accepting.
    std::shared_ptr<internal::ConnectionPool> pool;
    std::shared_ptr<internal::ServerListener> listener;
};

}  // namespace Velmor::Framework::Http
