#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/http/HttpDictionary.hpp"
#include "framework/http/WebSocket.hpp"

namespace Velmor::Framework::Http {

// Opens a WebSocket session to a "ws:" or "wss:" URL and runs it to its end before
// returning. `requestHeaders` are extra headers for the upgrade request (copied, not
// changed). `onHandshake` (which must be set) is called once with the response headers and
// whether the handshake passed its checks; a failed handshake, or false from onHandshake,
// returns at once without a session. During the session `conn`'s OnOpen runs on a thread of
// its own while this thread reads frames and calls OnReceive and OnClose; the call returns
// once both have finished. Failures of the exchange, of the random source and of frame
// writes on this thread pass out as exceptions.
void WebSocketClient(std::string url, const HttpDictionary& requestHeaders, std::shared_ptr<WebSocketConnection> conn,
                     std::function<bool(HttpDictionary&, bool)> onHandshake);
// The same over the local-domain socket at `unixSocket`; empty means TCP or TLS by the URL.
void WebSocketUnixSocketClient(std::string unixSocket, std::string url, const HttpDictionary& requestHeaders,
                               std::shared_ptr<WebSocketConnection> conn,
                               std::function<bool(HttpDictionary&, bool)> onHandshake);

// An onHandshake that starts the session whenever the handshake passed: always true.
bool WebSocketClientSuccessDefault(HttpDictionary& responseHeaders, bool passed);

}  // namespace Velmor::Framework::Http
