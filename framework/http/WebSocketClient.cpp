/*
 * Runs the client side of a WebSocket session, from the HTTP upgrade request to the end of the
 * session. A fresh random key goes out with the request, and the response must prove that the
 * server saw it. The caller's onHandshake then has its say before the response's stream is handed
 * to a session, which occupies the calling thread until it is over. The TCP entry point is the
 * local-socket one with no socket path.
 */
#include "framework/http/WebSocketClient.hpp"

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "framework/http/Crypto.hpp"
#include "framework/http/HttpClient.hpp"
#include "framework/http/internal/WebSocketSession.hpp"

namespace Velmor::Framework::Http {

namespace {

// RFC 6455 asks for a 16-byte nonce; Base64 turns it into 24 characters ending in "==".
constexpr size_t kKeyBytes = 16;
// Names the handshake keys in the random generator's seed.
const std::string kKeyPersonalisation = "Velmor WebSocket client handshake nonce.";

std::string MakeKey() {
    std::vector<uint8_t> nonce(kKeyBytes);
    if (!Crypto::RandomBytes(nonce, kKeyPersonalisation)) {
        throw std::runtime_error("Failed to draw a WebSocket handshake key");
    }
    return Crypto::Base64_Encode(nonce);
}

// The stream is checked for null here, which is what lets the caller use it without another check.
// The accept value ties the response to this request's key, so a replayed or cached 101 does not
// pass.
bool HandshakePassed(HttpResponse& response, const std::string& key) {
    const HttpDictionary& headers = response.responseHeaders;
    std::string accept;
    return response.statusCode == 101 && headers.TryGetFirst("Sec-WebSocket-Accept", accept) &&
           headers.AnyEquals("Connection", "Upgrade") && headers.AnyEqualsCSV("Upgrade", "websocket") &&
           response.GetInternalStream() != nullptr && accept == internal::WebSocketAcceptValue(key);
}

// One client session on the connection the upgrade response handed over.
class WSClient {
public:
    WSClient(std::shared_ptr<WebSocketConnection> conn, std::shared_ptr<Streams::Stream> strm)
        : session(std::make_shared<internal::WebSocketSession>(internal::WebSocketRole::Client, std::move(conn),
                                                               std::move(strm))) {}

    void Start() {
        // The lambda holds a bare `this`, so this object has to outlive Run; the temporary that
        // calls Start lives until Start returns.
        session->Run([this] { session->ReadFrames(); });
    }

private:
    std::shared_ptr<internal::WebSocketSession> session;
};

}  // namespace

void WebSocketUnixSocketClient(std::string unixSocket, std::string url, const HttpDictionary& requestHeaders,
                               std::shared_ptr<WebSocketConnection> conn,
                               std::function<bool(HttpDictionary&, bool)> onHandshake) {
    HttpRequest request;
    request.url = std::move(url);
    request.unixSocket = std::move(unixSocket);
    // The caller's headers take the place of the defaults, whose "Connection: close" would
    // contradict the upgrade.
    request.requestHeaders = requestHeaders;
    std::string key = MakeKey();
    // These four are set after the caller's headers are copied in, since that assignment replaces
    // the whole dictionary and would drop them.
    request.requestHeaders.SetValue("Sec-WebSocket-Key", key);
    request.requestHeaders.SetValue("Sec-WebSocket-Version", "13");
    request.requestHeaders.SetValue("Upgrade", "websocket");
    request.requestHeaders.SetValue("Connection", "Upgrade");

    HttpResponse response(request);
    if (!HandshakePassed(response, key)) {
        // The answer is ignored: even a callback that returns true cannot start a session after a
        // failed handshake.
        onHandshake(response.responseHeaders, /*passed=*/false);
        return;
    }
    if (!onHandshake(response.responseHeaders, /*passed=*/true)) return;
    std::shared_ptr<Streams::Stream> connection = response.GetInternalStream();
    // A session may stay quiet for as long as both ends like; its writes stay bounded.
    connection->SetRecvTimeout(uint64_t{0});
    WSClient(std::move(conn), std::move(connection)).Start();
}

void WebSocketClient(std::string url, const HttpDictionary& requestHeaders, std::shared_ptr<WebSocketConnection> conn,
                     std::function<bool(HttpDictionary&, bool)> onHandshake) {
    WebSocketUnixSocketClient("", std::move(url), requestHeaders, std::move(conn), std::move(onHandshake));
}

// Ignoring `passed` is enough, because the result is only read once the handshake has passed.
bool WebSocketClientSuccessDefault(HttpDictionary&, bool) { return true; }

}  // namespace Velmor::Framework::Http
