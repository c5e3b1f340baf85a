#include "framework/http/WebSocketClient.hpp"

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/http/ClientTLSStream.hpp"
#include "framework/http/Crypto.hpp"
#include "framework/http/internal/WebSocketSession.hpp"
#include "tests/http/support/LocalServer.hpp"
#include "tests/http/support/WebSocketFrameBytes.hpp"

namespace {

using namespace Velmor::Framework;
using Http::CallbackWebSocketConnection;
using Http::HttpDictionary;
using Http::WebSocketMessage;
using Velmor::Testing::LocalServer;
using Velmor::Testing::MaskKey;
using Velmor::Testing::ServerConnection;
using Velmor::Testing::TestCertificates;
using Velmor::Testing::TlsConnection;
using Velmor::Testing::Transport;
using Velmor::Testing::WireFrame;
using Velmor::Testing::WsFrame;

// The value of `name` in a request head, or "" when it is absent.
std::string HeaderValue(const std::string& head, const std::string& name) {
    std::string marker = "\r\n" + name + ": ";
    size_t at = head.find(marker);
    if (at == std::string::npos) return "";
    at += marker.size();
    return head.substr(at, head.find("\r\n", at) - at);
}

std::string AcceptFor(const std::string& key) {
    std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    return Crypto::Base64_Encode(Crypto::Sha1::ComputeHash(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// One frame as the client sent it; nullopt when the connection ends first.
std::optional<WireFrame> ReadFrame(ServerConnection& connection) {
    return Velmor::Testing::ReadWireFrameWith([&](size_t count) { return connection.ReadExactly(count); });
}

const std::string kCloseFrame("\x88\x00", 2);

// What one client run saw and what its server received.
struct Exchange {
    std::string requestHead;
    std::optional<bool> handshakePassed;
    // OnOpen runs on a thread of its own, so its calls are counted apart from the others,
    // which come in order on the client's thread.
    int opens = 0;
    std::vector<std::string> events;
    std::vector<WireFrame> framesFromClient;
};

// A WebSocket server for one connection: reads the upgrade request, answers with
// `answer(key)` and then runs `script`.
class ScriptedWebSocketServer {
public:
    using Answer = std::function<std::string(const std::string& key)>;
    using Script = std::function<void(ServerConnection&, Exchange&)>;

    ScriptedWebSocketServer(Answer answer, Script script)
        : answer(std::move(answer)),
          script(std::move(script)),
          server([this](ServerConnection& connection, int) { Serve(connection); }) {}

    std::string Url() const { return server.Url("/chat", "ws"); }
    // Waits until the server has finished its script.
    void WaitDone() { done.get_future().wait(); }

    Exchange run;

private:
    void Serve(ServerConnection& connection) {
        run.requestHead = connection.ReadHead();
        connection.Write(answer(HeaderValue(run.requestHead, "Sec-WebSocket-Key")));
        if (script) script(connection, run);
        done.set_value();
    }

    std::promise<void> done;

    Answer answer;
    Script script;
    LocalServer server;
};

std::string GoodAnswer(const std::string& key) {
    return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: " +
           AcceptFor(key) + "\r\n\r\n";
}

// Reads the client's frames until its close frame, and answers it unless told not to.
void ReadUntilClose(ServerConnection& connection, Exchange& run, bool answer = true) {
    while (std::optional<WireFrame> frame = ReadFrame(connection)) {
        run.framesFromClient.push_back(*frame);
        if ((frame->byte0 & 0x0F) == 0x08) break;
    }
    if (answer) connection.Write(kCloseFrame);
}

// Runs a client against `server` with an endpoint that records its calls; `onOpen` and
// `onReceive` may add to what it does.
void RunClient(ScriptedWebSocketServer& server, HttpDictionary headers = HttpDictionary(/*caseSensitive=*/false),
               std::function<void(std::function<void(WebSocketMessage&)>, std::function<void()>, std::function<void()>)>
                   onOpen = {},
               std::function<void(WebSocketMessage&)> onReceive = {}, bool acceptHandshake = true) {
    auto mutex = std::make_shared<std::mutex>();
    auto events = std::make_shared<std::vector<std::string>>();
    auto opens = std::make_shared<std::atomic<int>>(0);
    auto add = [mutex, events](std::string event) {
        std::lock_guard<std::mutex> lock(*mutex);
        events->push_back(std::move(event));
    };
    auto conn = std::make_shared<CallbackWebSocketConnection>(
        [=](std::function<void(WebSocketMessage&)> send, std::function<void()> ping, std::function<void()> close) {
            ++*opens;
            if (onOpen) onOpen(send, ping, close);
        },
        [=](WebSocketMessage& message) {
            add((message.isBinary ? "binary:" : "text:") + message.ToString());
            if (onReceive) onReceive(message);
        },
        [=](bool clean) { add(clean ? "close:clean" : "close:broken"); });
    std::optional<bool> passed;
    Http::WebSocketClient(server.Url(), std::as_const(headers), conn, [&](HttpDictionary&, bool ok) {
        passed = ok;
        return acceptHandshake;
    });
    server.WaitDone();
    server.run.handshakePassed = passed;
    std::lock_guard<std::mutex> lock(*mutex);
    server.run.events = *events;
    server.run.opens = *opens;
}

// The same server answer with one header line changed (or removed, for an empty value).
std::string AnswerWith(const std::string& key, const std::string& status, const std::string& connection,
                       const std::string& upgrade, const std::string& accept) {
    std::string text = "HTTP/1.1 " + status + "\r\n";
    if (!connection.empty()) text += "Connection: " + connection + "\r\n";
    if (!upgrade.empty()) text += "Upgrade: " + upgrade + "\r\n";
    if (!accept.empty()) text += "Sec-WebSocket-Accept: " + (accept == "right" ? AcceptFor(key) : accept) + "\r\n";
    if (status.rfind("101", 0) != 0) text += "Content-Length: 0\r\n";
    return text + "\r\n";
}

TEST(WebSocketClient, HandshakeChecks) {
    struct Case {
        const char* name;
        const char* status;
        const char* connection;
        const char* upgrade;
        const char* accept;
        bool passes;
    };
    const Case cases[] = {
        {"correct answer", "101 Switching Protocols", "Upgrade", "websocket", "right", true},
        {"upgrade token in other case", "101 Switching Protocols", "Upgrade", "WebSocket", "right", true},
        {"upgrade among other tokens", "101 Switching Protocols", "Upgrade", "h2c, websocket", "right", true},
        {"connection in lower case", "101 Switching Protocols", "upgrade", "websocket", "right", false},
        {"connection as a list", "101 Switching Protocols", "keep-alive, Upgrade", "websocket", "right", false},
        {"no upgrade header", "101 Switching Protocols", "Upgrade", "", "right", false},
        {"wrong accept value", "101 Switching Protocols", "Upgrade", "websocket", "dGhlIHNhbXBsZSBub25jZQ==", false},
        {"no accept value", "101 Switching Protocols", "Upgrade", "websocket", "", false},
        {"status 200", "200 OK", "Upgrade", "websocket", "right", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWebSocketServer server(
            [&](const std::string& key) { return AnswerWith(key, c.status, c.connection, c.upgrade, c.accept); },
            [&](ServerConnection& connection, Exchange&) {
                if (c.passes) connection.Write(kCloseFrame);
            });
        RunClient(server);
        ASSERT_TRUE(server.run.handshakePassed.has_value());
        EXPECT_EQ(*server.run.handshakePassed, c.passes);
        if (c.passes) {
            EXPECT_EQ(server.run.opens, 1);
            EXPECT_EQ(server.run.events, std::vector<std::string>{"close:clean"});
        } else {
            EXPECT_EQ(server.run.opens, 0);
            EXPECT_TRUE(server.run.events.empty());
        }
    }
}

TEST(WebSocketClient, UpgradeRequestCarriesTheHandshakeHeaders) {
    ScriptedWebSocketServer server(GoodAnswer,
                                   [](ServerConnection& connection, Exchange&) { connection.Write(kCloseFrame); });
    HttpDictionary headers(/*caseSensitive=*/false);
    headers.SetValue("X-Test", "1");
    headers.SetValue("Connection", "close");
    headers.SetValue("Sec-WebSocket-Key", "chosen by the caller");
    RunClient(server, headers);

    const std::string& head = server.run.requestHead;
    EXPECT_EQ(head.rfind("GET /chat HTTP/1.1\r\n", 0), 0u) << head;
    std::string key = HeaderValue(head, "Sec-WebSocket-Key");
    EXPECT_EQ(key.size(), 24u);
    EXPECT_EQ(Crypto::Base64_Decode(key).size(), 16u);
    EXPECT_EQ(HeaderValue(head, "Sec-WebSocket-Version"), "13");
    EXPECT_EQ(HeaderValue(head, "Upgrade"), "websocket");
    EXPECT_EQ(HeaderValue(head, "Connection"), "Upgrade");
    EXPECT_EQ(HeaderValue(head, "X-Test"), "1");
    EXPECT_EQ(*server.run.handshakePassed, true);

    std::string callerConnection;
    ASSERT_TRUE(headers.TryGetFirst("Connection", callerConnection));
    EXPECT_EQ(callerConnection, "close") << "the caller's headers are copied, not changed";
}

TEST(WebSocketClient, KeysDifferBetweenHandshakes) {
    std::set<std::string> keys;
    for (int i = 0; i < 3; ++i) {
        ScriptedWebSocketServer server(GoodAnswer,
                                       [](ServerConnection& connection, Exchange&) { connection.Write(kCloseFrame); });
        RunClient(server);
        keys.insert(HeaderValue(server.run.requestHead, "Sec-WebSocket-Key"));
    }
    EXPECT_EQ(keys.size(), 3u);
}

TEST(WebSocketClient, RefusingAPassedHandshakeStartsNoSession) {
    ScriptedWebSocketServer server(GoodAnswer, {});
    RunClient(server, HttpDictionary(/*caseSensitive=*/false), {}, {}, /*acceptHandshake=*/false);
    EXPECT_EQ(server.run.handshakePassed, true);
    EXPECT_EQ(server.run.opens, 0);
    EXPECT_TRUE(server.run.events.empty());
}

TEST(WebSocketClient, ExchangesMessagesPingsAndCloseFrames) {
    ScriptedWebSocketServer server(GoodAnswer, [&](ServerConnection& connection, Exchange& run) {
        // A text message in three fragments with a ping after the first.
        connection.Write(WsFrame(0x01, "one ") + WsFrame(0x89, "abc") + WsFrame(0x00, "two ") + WsFrame(0x80, "three"));
        // The pong and the client's message, in whatever order they come.
        bool pong = false, message = false;
        while (!(pong && message)) {
            std::optional<WireFrame> frame = ReadFrame(connection);
            if (!frame) return;
            run.framesFromClient.push_back(*frame);
            pong = pong || frame->byte0 == 0x8A;
            message = message || frame->byte0 == 0x80;
        }
        connection.Write(kCloseFrame);
        ReadUntilClose(connection, run, /*answer=*/false);
    });
    RunClient(server, HttpDictionary(/*caseSensitive=*/false), [](auto send, auto, auto) {
        WebSocketMessage message(std::string(10000, 'm'));
        send(message);
    });

    EXPECT_EQ(server.run.opens, 1);
    EXPECT_EQ(server.run.events, (std::vector<std::string>{"text:one two three", "close:clean"}));
    std::string collected;
    std::vector<uint8_t> byte0s;
    std::set<MaskKey> keys;
    int pongs = 0, closes = 0;
    for (const WireFrame& frame : server.run.framesFromClient) {
        EXPECT_TRUE(frame.masked);
        keys.insert(frame.key);
        if (frame.byte0 == 0x8A) {
            ++pongs;
            EXPECT_EQ(frame.payload, "abc");
        } else if (frame.byte0 == 0x88) {
            ++closes;
            EXPECT_EQ(frame.payload, "");
        } else {
            byte0s.push_back(frame.byte0);
            collected += frame.payload;
        }
    }
    EXPECT_EQ(pongs, 1);
    EXPECT_EQ(closes, 1) << "the server's close is answered once";
    EXPECT_EQ(byte0s, (std::vector<uint8_t>{0x01, 0x00, 0x80}));
    EXPECT_EQ(collected, std::string(10000, 'm'));
    EXPECT_EQ(keys.size(), server.run.framesFromClient.size()) << "a fresh key for every frame";
}

TEST(WebSocketClient, OwnCloseIsAnsweredByTheServer) {
    ScriptedWebSocketServer server(GoodAnswer, [](ServerConnection& connection, Exchange& run) {
        ReadUntilClose(connection, run);
        // Anything the client wrote after its close frame would show here.
        while (std::optional<WireFrame> frame = ReadFrame(connection)) run.framesFromClient.push_back(*frame);
    });
    RunClient(server, HttpDictionary(/*caseSensitive=*/false), [](auto, auto, auto close) { close(); });
    EXPECT_EQ(server.run.events, std::vector<std::string>{"close:clean"});
    ASSERT_EQ(server.run.framesFromClient.size(), 1u);
    EXPECT_EQ(server.run.framesFromClient[0].byte0, 0x88);
    EXPECT_TRUE(server.run.framesFromClient[0].masked);
}

TEST(WebSocketClient, ConnectionDroppedBetweenFramesIsReported) {
    ScriptedWebSocketServer server(
        GoodAnswer, [](ServerConnection& connection, Exchange&) { connection.Write(WsFrame(0x82, "ab")); });
    RunClient(server);
    EXPECT_EQ(server.run.opens, 1);
    EXPECT_EQ(server.run.events, (std::vector<std::string>{"binary:ab", "close:broken"}));
}

TEST(WebSocketClient, FailureInOnReceiveLeavesTheClient) {
    ScriptedWebSocketServer server(GoodAnswer, [](ServerConnection& connection, Exchange&) {
        connection.Write(WsFrame(0x81, "boom"));
        connection.ReadExactly(1);  // until the client goes away
    });
    EXPECT_THROW(RunClient(server, HttpDictionary(/*caseSensitive=*/false), {},
                           [](WebSocketMessage&) { throw std::runtime_error("boom"); }),
                 std::runtime_error);
}

// Over wss the session's reading thread, the application's sending thread and the pongs
// the reader answers with all use one TLS stream, with traffic running both ways at once.
// The server also asks for renegotiation now and then: the client's TLS layer refuses it
// with an alert that it writes from within a read, while the application's writes go on.
TEST(WebSocketClient, SecureSessionCarriesTrafficBothWaysAtOnce) {
    constexpr int kMessages = 400;
    constexpr int kPingEvery = 25;
    auto payload = [](char from, int i) { return from + std::to_string(i) + std::string(900 + i * 7 % 300, from); };

    // One frame out for each frame in, so that the server's single TLS context is never
    // used by two threads; the client's is, which is what this test is about.
    std::vector<std::string> fromClient;
    int pongsToServer = 0;
    LocalServer server(
        [&](ServerConnection& connection, int) {
            for (int sent = 0;;) {
                if (sent < kMessages) {
                    // A ping goes ahead of a message, never after the last one: the reader
                    // has answered it before that message is handed over, so before the
                    // application, which closes once all have arrived, can close.
                    std::string frame = sent % kPingEvery == kPingEvery - 1 ? WsFrame(0x89, "from server") : "";
                    frame += WsFrame(0x82, payload('s', sent++));
                    if (!connection.Write(frame)) return;
#if defined(MBEDTLS_SSL_RENEGOTIATION)
                    if (sent % kPingEvery == 1 && !static_cast<TlsConnection&>(connection).RequestRenegotiation())
                        return;
#endif
                }
                std::optional<WireFrame> frame = ReadFrame(connection);
                if (!frame) return;
                switch (frame->byte0 & 0x0F) {
                    case 0x2: fromClient.push_back(frame->payload); break;
                    case 0x9: connection.Write(WsFrame(0x8A, frame->payload)); break;
                    case 0xA: ++pongsToServer; break;
                    case 0x8: connection.Write(kCloseFrame); return;
                }
            }
        },
        Transport::Tls);

    std::vector<std::string> fromServer;
    std::vector<std::string> closes;
    // Set when all messages have arrived, or when reading ended without them.
    std::promise<void> readingDone;
    std::atomic<bool> readingDoneSet = false;
    auto markReadingDone = [&] {
        if (!readingDoneSet.exchange(true)) readingDone.set_value();
    };
    auto conn = std::make_shared<CallbackWebSocketConnection>(
        [&](std::function<void(WebSocketMessage&)> send, std::function<void()> ping, std::function<void()> close) {
            for (int i = 0; i < kMessages; ++i) {
                std::string text = payload('c', i);
                WebSocketMessage message(reinterpret_cast<const uint8_t*>(text.data()), text.size());
                send(message);
                if (i % kPingEvery == 0) ping();
            }
            readingDone.get_future().wait();
            close();
        },
        [&](WebSocketMessage& message) {
            fromServer.push_back(message.ToString());
            if (fromServer.size() == kMessages) markReadingDone();
        },
        [&](bool clean) { closes.push_back(clean ? "clean" : "broken"); });

    auto socket = std::make_shared<Streams::NetworkStream>("127.0.0.1", server.Port(), /*datagram=*/false,
                                                           /*broadcast=*/false, /*flag=*/false);
    auto tls = std::make_shared<Crypto::ClientTLSStream>(socket, /*verify=*/true, "localhost",
                                                         TestCertificates::Get().caCertificate);
    auto session = std::make_shared<Http::internal::WebSocketSession>(Http::internal::WebSocketRole::Client, conn, tls);
    session->Run([&] {
        try {
            session->ReadFrames();
        } catch (...) {
            markReadingDone();
            throw;
        }
        markReadingDone();
    });

    EXPECT_EQ(closes, std::vector<std::string>{"clean"});
    ASSERT_EQ(fromServer.size(), size_t{kMessages});
    ASSERT_EQ(fromClient.size(), size_t{kMessages});
    for (int i = 0; i < kMessages; ++i) {
        EXPECT_EQ(fromServer[i], payload('s', i)) << i;
        EXPECT_EQ(fromClient[i], payload('c', i)) << i;
    }
    EXPECT_EQ(pongsToServer, kMessages / kPingEvery);
}

}  // namespace
