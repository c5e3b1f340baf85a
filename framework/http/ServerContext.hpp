#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/Date.hpp"
#include "framework/core/Stream.hpp"
#include "framework/http/HttpDictionary.hpp"
#include "framework/http/StatusCode.hpp"
#include "framework/http/WebSocket.hpp"

namespace Velmor::Framework::Http {

class HttpServer;
class ServerSentEvents;

// Base of the per-request objects an application keeps in ServerContext::data; the context
// deletes them through this virtual destructor.
class ServerContextData {
public:
    virtual ~ServerContextData();
};

// One server request and the response being built for it, handed to IHttpServer::Handle.
// The handler reads the request fields, sets the status and headers with the chainable
// "With" setters and finishes with one sending operation. The head goes out at most once:
// after it, every sending operation does nothing. Write failures of the connection come
// through as the streams throw them. Owns the values of `data`; shares the connection.
// Belongs to the thread serving the request; takes no lock.
class ServerContext {
public:
    // ---- Request, response head and bodies (framework/http/ServerContext.cpp) ---------------

    // The function of a multipart file part: (content type, file name, field name) to the
    // stream that receives the part's content, or null to drop it.
    using FormPartHandler = std::function<std::shared_ptr<Streams::Stream>(std::string, std::string, std::string)>;

    ServerContext(std::shared_ptr<Streams::Stream> strm, bool debug);
    // Deletes every value of `data`.
    ~ServerContext();

    ServerContext(const ServerContext&) = delete;
    ServerContext& operator=(const ServerContext&) = delete;

    std::shared_ptr<Streams::Stream> GetStream();
    // `path`, then "?" and the encoded query when there is one.
    std::string GetUrlWithQuery() const;
    // The same on `originalPath`.
    std::string GetOriginalPathWithQuery() const;
    // The leading part of `originalPath` that a rewritten, shorter `path` no longer holds;
    // "/" when `path` was not shortened.
    std::string GetServerRoot() const;
    // `url` unchanged when it starts with "http://", "https://" or "/"; else taken relative
    // to the server root and collapsed, so it never climbs above "/".
    std::string MakeAbsolute(const std::string& url) const;
    bool Debug() const;

    // Setters, each returning the context for chaining.
    ServerContext& WithStatusCode(StatusCode code);
    ServerContext& WithMimeType(const std::string& mimeType);
    // Appends a value, so the header may go out several times.
    ServerContext& WithHeader(const std::string& name, const std::string& value);
    // Makes `value` the header's only value.
    ServerContext& WithSingleHeader(const std::string& name, const std::string& value);
    ServerContext& WithLastModified(const Date::DateTime& time);
    // "inline" or "attachment" with the file name.
    ServerContext& WithContentDisposition(const std::string& filename, bool isInline);
    // "Location" set to MakeAbsolute(url).
    ServerContext& WithLocationHeader(const std::string& url);
    ServerContext& WithLocationHeader(const std::string& url, StatusCode code);
    // Queued to run, first in first out, just before the head is written; one that returns
    // true stops the rest.
    ServerContext& WithHeaderIntercepter(std::function<bool(ServerContext&)> interceptor);
    ServerContext& WithDebug(bool flag);

    // Writes the status line and headers unless already done, adding "Date" when missing.
    // Throws std::runtime_error "Response header contains CR, LF or NUL" and removes the
    // offending values, writing nothing, when a header name or value holds one of them.
    ServerContext& WriteHeaders();
    // Writes the head and returns the body stream: bounded by a numeric "Content-Length",
    // else chunked on HTTP/1.1 (which adds "Transfer-Encoding: chunked") or running to the
    // connection's end on HTTP/1.0. For HEAD it takes writes and sends nothing. Null when
    // the head was already written. Releasing it ends a chunked body.
    std::shared_ptr<Streams::Stream> OpenResponseStream();
    // The whole response with this body and its "Content-Length".
    void SendBytes(const std::vector<uint8_t>& bytes);
    void SendText(const std::string& text);
    // An HTML page for the current status, with the request path when `showPath`. It keeps
    // the headers the handler set except those about the content it meant to send
    // ("Content-Disposition", "Content-Range", "Last-Modified", "ETag", "Content-Encoding",
    // "Content-Language", "Content-Location", "Content-MD5", "Transfer-Encoding"); its own
    // type and length replace the handler's. The same holds for the pages below.
    void SendErrorPage(bool showPath);
    void SendBadRequest();
    void SendNotFound();
    // A 500 page; it names the exception only when `debug` is on. Never throws.
    void SendException(const std::exception& exception);

    // The request body as a stream: chunked when "Transfer-Encoding" is "chunked", bounded by
    // "Content-Length", and empty when the request has neither. Throws std::runtime_error
    // "Request body framing is ambiguous" for headers that do not say where the body ends
    // (another coding, a coding on a request other than HTTP/1.1, both headers, lengths
    // that disagree or are no number). Reading it
    // first answers "Expect: 100-continue" when the server read the request.
    std::shared_ptr<Streams::Stream> OpenRequestStream();
    // Copies the whole request body into `destination`; nothing for a null one.
    void ReadStream(std::shared_ptr<Streams::Stream> destination);
    // The whole request body as text, held in memory.
    std::string ReadString();

    // ---- Byte ranges and redirects (framework/http/ServerContextRanges.cpp) ----------------

    // The response with the content of `source`, honouring one byte range of the request's
    // "Range" header when the source can seek: 206, where a last position past the end
    // means "to the end"; 416 for a first position past it; a 400 head for a list of
    // several ranges (commas, with or without blanks, separate them). Throws
    // std::runtime_error when the source cannot be read or is at its end, or a range
    // position is no number.
    void SendStream(std::shared_ptr<Streams::Stream> source);
    // A head with "Location" and no body; the first form keeps the current status.
    ServerContext& SendRedirect(const std::string& url);
    ServerContext& SendRedirect(const std::string& url, StatusCode code);

    // ---- Forms (framework/http/ServerContextForms.cpp) -------------------------------------

    // True when a request other than GET or HEAD carries a "multipart/form-data" body, the
    // type compared without its parameters and in any letter case.
    bool NeedToParseFormData() const;
    // Reads the multipart body through the request body stream (so a chunked upload is
    // decoded and the scan ends with the body): plain fields are added to `formFields`, file
    // parts go to the streams `onFilePart` gives. The boundary may be quoted. Throws
    // std::runtime_error "Not form data" for a request without a multipart type, and as the
    // body stream does for a body cut short. A form past its bounds is answered with 413
    // before the throw, so nothing more can be sent: "Form part head too large" for a part
    // head past the bounds of a request head (8 KiB a line, 100 lines, 64 KiB), "Form fields
    // too large" for more than 10,000 parts or plain fields past 8 MiB together.
    void ParseFormData(const FormPartHandler& onFilePart);

    // ---- Server-sent events (framework/http/ServerContextEvents.cpp) -----------------------

    // Sends an event-stream head and subscribes the response to `events`. On a request that
    // HttpServer serves it then returns at once: the events' watcher keeps the connection
    // from here on and closes it when the client goes away or is dropped (ServerSentEvents),
    // the server ends the request without closing it, and no thread waits for the client.
    // Anywhere else (Process called by the application, a stream that is no socket) it
    // returns when the client has gone away, and the caller closes the connection.
    // Nothing when the head was already written or `events` is null; for HEAD the head alone.
    void SendServerSentEvents(std::shared_ptr<ServerSentEvents> events);

    // ---- WebSocket sessions (framework/http/ServerContextWebSocket.cpp) --------------------

    // Upgrades the request to a WebSocket session (RFC 6455) and serves `endpoint` until the
    // session and its OnOpen are over. A request without "Sec-WebSocket-Key", an "Upgrade"
    // naming "websocket" and "Sec-WebSocket-Version: 13" is refused: nothing is written and
    // no endpoint call but OnOpen is made. Otherwise the 101 head goes out, and the send,
    // ping and close functions of OnOpen wait for it. The handshake does not look at
    // "Origin": a browser sends its cookies with a WebSocket request from any site, so a
    // handler that browsers with cookies can reach checks `requestHeaders`' "Origin"
    // against the origins it serves before calling this, and refuses (403) the others.
    // Nor does it choose a subprotocol: a handler that serves one of those the client lists
    // in "Sec-WebSocket-Protocol" sets that header of `responseHeaders` to it before the call.
    // Received messages are bounded by `webSocketMessageLimit`, pings and pongs by
    // kMaxWebSocketControlPayload (see WebSocket.hpp); a client that passes either is
    // closed with 1009 or 1002, and what it still sends is read and dropped for a moment
    // so that it receives the close frame. On a server connection the session's reading
    // thread does not count against the server's serving cap (HttpServer.hpp): sessions
    // cost a thread each, but do not keep short requests from being served.
    void StartWebSocketSession(std::shared_ptr<WebSocketConnection> endpoint);
    // The same with an endpoint made of the three functions.
    void StartWebSocketSession(CallbackWebSocketConnection::OpenFunction onOpen,
                               CallbackWebSocketConnection::ReceiveFunction onReceive,
                               CallbackWebSocketConnection::CloseFunction onClose);

    // ---- The request as read, and the response being built ------------------------------

    bool sent = false;
    bool debug;
    std::shared_ptr<Streams::Stream> strm;
    std::map<std::string, ServerContextData*> data;
    std::deque<std::function<bool(ServerContext&)>> interceptors;
    HttpDictionary requestHeaders{false};
    HttpDictionary responseHeaders{false};
    HttpDictionary queryParams{true};
    HttpDictionary formFields{true};
    std::string path;
    std::string originalPath;
    std::string method;
    int statusCode = 200;
    std::string ip;
    uint16_t port = 0;
    uint16_t serverPort = 0;
    std::string version;
    bool encrypted = false;
    // The most payload bytes a message received by StartWebSocketSession may carry.
    uint64_t webSocketMessageLimit = kDefaultWebSocketMessageLimit;

private:
    friend class HttpServer;

    // Makes the response body stream over the connection from the framing OpenResponseStream
    // chose: the body length (-1 when unknown) and whether the request is HTTP/1.1.
    using BodyMaker = std::function<std::shared_ptr<Streams::Stream>(int64_t length, bool http11)>;

    // WriteHeaders, answering whether this call wrote the head; `body` follows the head in
    // the same write.
    bool WriteHead(std::string_view body = {});
    // OpenResponseStream with the body (other than for HEAD) made by `makeBody`.
    std::shared_ptr<Streams::Stream> OpenResponseStream(const BodyMaker& makeBody);
    // SendBytes and SendText.
    void SendBody(const uint8_t* bytes, uint64_t length);

    // The stream whose end tells that the client has gone: the socket under the server's
    // read buffer, or `strm` itself for a context made elsewhere.
    std::shared_ptr<Streams::Stream> connection;
    // Set by a server that may leave the connection open after the request: a request that
    // keeps the connection beyond its handler (an event stream) calls it, and the server
    // then ends the request without closing the connection.
    std::function<void()> handOverConnection;
};

}  // namespace Velmor::Framework::Http
