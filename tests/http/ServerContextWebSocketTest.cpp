#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/http/ServerContext.hpp"
#include "framework/http/WebSocket.hpp"
#include "framework/http/WebSocketClient.hpp"
#include "tests/http/support/FinishesWithin.hpp"
#include "tests/http/support/TestHttpServer.hpp"
#include "tests/http/support/WebSocketFrameBytes.hpp"

namespace {

using namespace Velmor::Framework;
using Http::ServerContext;
using Http::WebSocketMessage;
using Streams::Stream;
using Velmor::Testing::MaskKey;
using Velmor::Testing::TestHttpServer;
using Velmor::Testing::WireFrame;
using Velmor::Testing::WsFrame;

using SendFunction = std::function<void(WebSocketMessage&)>;
using PlainFunction = std::function<void()>;

const MaskKey kKey = {0x11, 0x22, 0x33, 0x44};
// The worked example of RFC 6455, section 1.3.
const std::string kExampleKey = "dGhlIHNhbXBsZSBub25jZQ==";
const std::string kExampleAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// Builds a client frame; clients have to mask what they send, servers must not. The first byte
// joins the final-fragment bit 0x80 with the opcode: 0x81 is a complete text, 0x82 a complete
// binary message, 0x88 a close, 0x89 a ping and 0x8A a pong. 0x01 opens a fragmented text, 0x00
// continues it and 0x80 ends it.
std::string Masked(uint8_t byte0, const std::string& payload) { return WsFrame(byte0, payload, kKey); }

// The defaults form a valid handshake, so a test can spoil one field at a time. The text ends with
// the blank line, which lets frames be appended directly.
std::string UpgradeRequest(const std::string& key = kExampleKey, const std::string& upgrade = "websocket",
                           const std::string& version = "13") {
    return "GET /socket HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: " + upgrade +
           "\r\nSec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: " + version + "\r\n\r\n";
}

void SendBytes(Stream& connection, const std::string& bytes) {
    connection.WriteBlock(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Reads one byte at a time, because a larger read could swallow the start of a frame that follows
// the head. If the connection ends early, the partial head is returned and the caller's checks
// fail on it.
std::string ReadHead(Stream& connection) {
    std::string head;
    uint8_t byte;
    while (head.find("\r\n\r\n") == std::string::npos && connection.Read(&byte, 1) == 1) head.push_back(char(byte));
    return head;
}

std::string ReadExactly(Stream& connection, size_t count) {
    std::string bytes(count, '\0');
    // Shrinks the string to what arrived, so a result shorter than count means the connection
    // ended.
    bytes.resize(connection.ReadBlock(reinterpret_cast<uint8_t*>(bytes.data()), count));
    return bytes;
}

// The next frame from the server; nullopt once the connection ends.
std::optional<WireFrame> ReadFrame(Stream& connection) {
    return Velmor::Testing::ReadWireFrameWith([&](size_t count) { return ReadExactly(connection, count); });
}

// A server whose handler upgrades every request and records what the endpoint is told.
// `onOpen` and `onReceive` add to what the endpoint does.
class WebSocketTestServer {
public:
    using OpenHook = std::function<void(SendFunction, PlainFunction, PlainFunction)>;
    using ReceiveHook = std::function<void(WebSocketMessage&)>;

    explicit WebSocketTestServer(OpenHook onOpen = {}, ReceiveHook onReceive = {})
        : onOpen(std::move(onOpen)),
          onReceive(std::move(onReceive)),
          server([this](ServerContext& ctx) { return Handle(ctx); }) {}

    uint16_t Port() { return server.Port(); }
    // Waits until the handler has returned, then gives the endpoint's calls but OnOpen,
    // which runs on a thread of its own; the others come in order on the request's thread.
    std::vector<std::string> Events() {
        // A promise hands out its future only once, so Events() can be called a single time per
        // server.
        done.get_future().wait();
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

    // How often OnOpen was called; call after Events.
    int Opens() const { return opens; }

private:
    // StartWebSocketSession returns when the session is over or the handshake was refused, which
    // is why `done` is set only after it. A refused handshake leaves ctx.sent false; the handler
    // then returns false and the server answers with its own 404.
    bool Handle(ServerContext& ctx) {
        ctx.StartWebSocketSession(
            [this](SendFunction send, PlainFunction ping, PlainFunction close) {
                // Only counted, not added to the events: its place among them would vary from run
                // to run, as it has its own thread.
                ++opens;
                if (onOpen) onOpen(send, ping, close);
            },
            [this](WebSocketMessage& message) {
                Add((message.isBinary ? "binary:" : "text:") + message.ToString());
                if (onReceive) onReceive(message);
            },
            [this](bool clean) { Add(clean ? "close:clean" : "close:broken"); });
        bool upgraded = ctx.sent;
        // A second request to the same server would throw here, since a promise can be fulfilled
        // only once.
        done.set_value();
        return upgraded;
    }
    void Add(std::string event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(event));
    }

    OpenHook onOpen;
    ReceiveHook onReceive;
    std::mutex mutex;
    std::vector<std::string> events;
    std::promise<void> done;
    std::atomic<int> opens = 0;
    // Declared last so that the hooks, mutex, events and promise exist before the first request
    // can arrive, and are destroyed only after the server is gone.
    TestHttpServer server;
};

TEST(ServerContextWebSocketTest, AnswersTheHandshakeOfTheRfcExample) {
    WebSocketTestServer server;
    auto connection = Velmor::Testing::Connect(server.Port());
    SendBytes(*connection, UpgradeRequest());
    std::string head = ReadHead(*connection);
    // rfind with position 0 matches only at the start, so this is a prefix test. The header checks
    // below include the CRLF on both sides, or before the name where the value varies, so they
    // cannot match inside another line.
    EXPECT_EQ(head.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nConnection: Upgrade\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nUpgrade: websocket\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nSec-WebSocket-Accept: " + kExampleAccept + "\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nDate: "), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nServer: "), std::string::npos) << head;

    // An empty close frame from the client. The server has to echo a close of its own, unmasked,
    // before it ends the connection, and this exchange is what makes the close clean.
    SendBytes(*connection, Masked(0x88, ""));
    std::optional<WireFrame> answer = ReadFrame(*connection);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->byte0, 0x88);
    EXPECT_FALSE(answer->masked);
    EXPECT_EQ(answer->payload, "");
    EXPECT_FALSE(ReadFrame(*connection)) << "the connection ends after the close";
    EXPECT_EQ(server.Events(), (std::vector<std::string>{"close:clean"}));
    EXPECT_EQ(server.Opens(), 1);
}

TEST(ServerContextWebSocketTest, HandshakeRequirements) {
    struct Case {
        const char* name;
        std::string request;
        bool accepted;
    };
    // Upgrade is a list of tokens compared without regard to case, so "keep-alive, websocket"
    // passes while "h2c" does not. Version 13 and a non-empty key are required too.
    const std::vector<Case> cases = {
        {"upgrade in other case", UpgradeRequest(kExampleKey, "WebSocket"), true},
        {"upgrade among other tokens", UpgradeRequest(kExampleKey, "keep-alive, websocket"), true},
        {"version 8", UpgradeRequest(kExampleKey, "websocket", "8"), false},
        {"empty key", UpgradeRequest("", "websocket"), false},
        {"other upgrade", UpgradeRequest(kExampleKey, "h2c"), false},
        {"plain request", "GET /socket HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebSocketTestServer server([](SendFunction send, PlainFunction ping, PlainFunction close) {
            // Refused or not, nothing of this may precede the head.
            WebSocketMessage message(std::string("early"));
            send(message);
            ping();
            close();
        });
        auto connection = Velmor::Testing::Connect(server.Port());
        SendBytes(*connection, c.request);
        std::string head = ReadHead(*connection);
        if (c.accepted) {
            EXPECT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << head;
            // Only the first frame matters here: the text must come right after the head, although
            // OnOpen may have called send before the head was written. The ping and the close
            // queued behind it are left unread.
            std::optional<WireFrame> first = ReadFrame(*connection);
            ASSERT_TRUE(first);
            EXPECT_EQ(first->byte0, 0x81);
            EXPECT_EQ(first->payload, "early");
            SendBytes(*connection, Masked(0x88, ""));
            EXPECT_EQ(server.Events(), (std::vector<std::string>{"close:clean"}));
        } else {
            // The session wrote nothing, so the server's own not-found page is the answer.
            EXPECT_EQ(head.rfind("HTTP/1.1 404 ", 0), 0u) << head;
            // A refused handshake produces no close event, because no session ever began.
            EXPECT_EQ(server.Events(), std::vector<std::string>{});
            EXPECT_EQ(server.Opens(), 1) << "OnOpen starts alongside the handshake";
        }
    }
}

TEST(ServerContextWebSocketTest, JoinsFragmentsAndAnswersPingsUnmasked) {
    WebSocketTestServer server;
    auto connection = Velmor::Testing::Connect(server.Port());
    // Everything goes out in one write, so frames that arrive together with the request head must
    // not be lost. The ping sits between fragments: "one ", then the ping "abc", then "two " and
    // "three", which join to "one two three".
    SendBytes(*connection, UpgradeRequest() + Masked(0x01, "one ") + Masked(0x89, "abc") + Masked(0x00, "two ") +
                               Masked(0x80, "three") + Masked(0x88, ""));
    ReadHead(*connection);
    std::optional<WireFrame> pong = ReadFrame(*connection);
    ASSERT_TRUE(pong);
    // The pong comes back without waiting for the message to be complete, and repeats the ping's
    // payload.
    EXPECT_EQ(pong->byte0, 0x8A);
    EXPECT_FALSE(pong->masked);
    EXPECT_EQ(pong->lengthField, 3);
    EXPECT_EQ(pong->payload, "abc");
    std::optional<WireFrame> close = ReadFrame(*connection);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->byte0, 0x88);
    // The three fragments count as one message, and the ping is not reported to the endpoint.
    EXPECT_EQ(server.Events(), (std::vector<std::string>{"text:one two three", "close:clean"}));
}

TEST(ServerContextWebSocketTest, OwnCloseIsWrittenOnceAndReportedOnce) {
    WebSocketTestServer server([](SendFunction send, PlainFunction, PlainFunction close) {
        // After the first close, neither the second one nor the late message may reach the wire.
        close();
        close();
        WebSocketMessage late(std::string("late"));
        send(late);
    });
    auto connection = Velmor::Testing::Connect(server.Port());
    SendBytes(*connection, UpgradeRequest());
    ReadHead(*connection);
    std::optional<WireFrame> close = ReadFrame(*connection);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->byte0, 0x88);
    // The client's answer ends the session without a second close frame.
    SendBytes(*connection, Masked(0x88, ""));
    // The end of the stream here proves that no second close and no "late" text followed the first
    // frame.
    EXPECT_FALSE(ReadFrame(*connection));
    EXPECT_EQ(server.Events(), (std::vector<std::string>{"close:clean"}));
}

TEST(ServerContextWebSocketTest, ClientGoingAwayIsReported) {
    WebSocketTestServer server;
    {
        auto connection = Velmor::Testing::Connect(server.Port());
        SendBytes(*connection, UpgradeRequest() + Masked(0x82, "ab"));
        // Waits for the head so that the handshake is complete before the scope drops the
        // connection without a close frame. The binary message sent ahead of that must still be
        // delivered.
        ReadHead(*connection);
    }
    EXPECT_EQ(server.Events(), (std::vector<std::string>{"binary:ab", "close:broken"}));
}

// The framework's client against the framework's server: an echo, then a close from the client.
TEST(ServerContextWebSocketTest, TalksToTheFrameworkClient) {
    // The message callback can run before OnOpen has handed over its send function, as they are on
    // different threads; the shared future makes it wait. The promise is held by a shared_ptr
    // because std::function needs a copyable lambda and a promise cannot be copied.
    auto ready = std::make_shared<std::promise<SendFunction>>();
    std::shared_future<SendFunction> serverSend = ready->get_future().share();
    WebSocketTestServer server([ready](SendFunction send, PlainFunction, PlainFunction) { ready->set_value(send); },
                               [serverSend](WebSocketMessage& message) {
                                   // SendFunction takes a non-const reference, so a copy is sent
                                   // and the received message stays untouched.
                                   WebSocketMessage echo = message;
                                   serverSend.get()(echo);
                               });

    std::mutex mutex;
    std::vector<std::string> clientEvents;
    auto add = [&](std::string event) {
        std::lock_guard<std::mutex> lock(mutex);
        clientEvents.push_back(std::move(event));
    };
    PlainFunction clientClose;
    std::promise<void> opened;
    auto conn = std::make_shared<Http::CallbackWebSocketConnection>(
        [&](SendFunction send, PlainFunction, PlainFunction close) {
            // Assigned before `opened` is fulfilled and read only after waiting on it, which
            // orders the two threads without a lock.
            clientClose = close;
            opened.set_value();
            // More than 125 bytes do not fit the short length form, so 9000 exercises the 16-bit
            // length field in both directions.
            WebSocketMessage big(std::string(9000, 'e'));
            send(big);
        },
        [&](WebSocketMessage& message) {
            add("echo " + std::to_string(message.data.size()));
            // The future can be taken only once, so this callback supports exactly one echo.
            opened.get_future().wait();
            clientClose();
        },
        [&](bool clean) { add(clean ? "close:clean" : "close:broken"); });
    Http::HttpDictionary headers(/*caseSensitive=*/false);
    // Returns when the client's session has ended, which is why clientEvents can be read below
    // without the mutex.
    Http::WebSocketClient("ws://127.0.0.1:" + std::to_string(server.Port()) + "/socket", headers, conn,
                          Http::WebSocketClientSuccessDefault);

    EXPECT_EQ(clientEvents, (std::vector<std::string>{"echo 9000", "close:clean"}));
    EXPECT_EQ(server.Events(), (std::vector<std::string>{"text:" + std::string(9000, 'e'), "close:clean"}));
}

// Upgrades a connection to `server` and reads the 101 head.
std::shared_ptr<Streams::NetworkStream> OpenSession(uint16_t port) {
    auto connection = Velmor::Testing::Connect(port);
    // A server that stops answering fails the test instead of holding it.
    connection->SetRecvTimeout(30);
    SendBytes(*connection, UpgradeRequest());
    EXPECT_EQ(ReadHead(*connection).rfind("HTTP/1.1 101 ", 0), 0u);
    return connection;
}

// A 17 MiB message, over the limit, from a client that reads nothing until it has sent it
// all, as a browser does: the server closes with 1009 and takes in the rest, so that the
// client's sending succeeds and the close frame reaches it instead of a reset.
TEST(ServerContextWebSocketTest, MessageOverTheLimitIsClosedWith1009) {
    const size_t total = 17 * 1024 * 1024;
    struct Case {
        const char* name;
        size_t fragment;
    };
    const Case cases[] = {{"in fragments of 64 KiB", 64 * 1024}, {"in one frame", total}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebSocketTestServer server;
        auto connection = OpenSession(server.Port());
        std::string message;
        for (size_t sent = 0; sent < total; sent += c.fragment) {
            uint8_t byte0 = sent == 0 ? 0x02 : 0x00;
            if (sent + c.fragment >= total) byte0 |= 0x80;
            message += Masked(byte0, std::string(c.fragment, 'x'));
        }
        auto sending = std::async(std::launch::async, [&] {
            SendBytes(*connection, message);
            connection->Shutdown(Streams::StreamShutdownMode::Send);
        });
        EXPECT_NO_THROW(sending.get()) << "the server reset the connection while the client was sending";
        std::optional<WireFrame> close = ReadFrame(*connection);
        ASSERT_TRUE(close);
        EXPECT_EQ(close->byte0, 0x88);
        EXPECT_EQ(close->payload, std::string("\x03\xf1", 2));
        EXPECT_FALSE(ReadFrame(*connection));
        EXPECT_EQ(server.Events(), (std::vector<std::string>{"close:broken"}));
    }
}

TEST(ServerContextWebSocketTest, ControlFrameOverItsLimitIsClosedWith1002) {
    WebSocketTestServer server;
    auto connection = OpenSession(server.Port());
    SendBytes(*connection, Masked(0x89, std::string(200, 'p')) + Masked(0x89, std::string(300, 'q')));
    std::optional<WireFrame> pong = ReadFrame(*connection);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->byte0, 0x8A);
    EXPECT_EQ(pong->payload, std::string(200, 'p'));
    std::optional<WireFrame> close = ReadFrame(*connection);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->byte0, 0x88);
    EXPECT_EQ(close->payload, std::string("\x03\xea", 2));
    EXPECT_EQ(server.Events(), (std::vector<std::string>{"close:broken"}));
}

TEST(ServerContextWebSocketTest, HandlerSetsTheMessageLimit) {
    std::mutex mutex;
    std::vector<std::string> events;
    TestHttpServer server([&](ServerContext& ctx) {
        ctx.webSocketMessageLimit = 1000;
        ctx.StartWebSocketSession({},
                                  [&](WebSocketMessage& message) {
                                      std::lock_guard<std::mutex> lock(mutex);
                                      events.push_back("size " + std::to_string(message.data.size()));
                                  },
                                  {});
        return true;
    });
    auto connection = OpenSession(server.Port());
    SendBytes(*connection, Masked(0x82, std::string(1000, 'a')) + Masked(0x82, std::string(1001, 'b')));
    std::optional<WireFrame> close = ReadFrame(*connection);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->payload, std::string("\x03\xf1", 2));
    EXPECT_FALSE(ReadFrame(*connection));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(events, std::vector<std::string>{"size 1000"});
}

// More sessions than the server has serving threads: each session's reading thread waits
// outside the serving cap, so a plain request is still answered, and every session works.
TEST(ServerContextWebSocketTest, SessionsLeaveRoomForShortRequests) {
    const size_t count = 1000;
    auto closed = std::make_shared<std::atomic<size_t>>(0);
    TestHttpServer server([closed](ServerContext& ctx) {
        if (ctx.path == "/hello") {
            ctx.SendText("hello");
            return true;
        }
        std::shared_ptr<SendFunction> sender = std::make_shared<SendFunction>();
        std::promise<void> opened;
        ctx.StartWebSocketSession(
            [&](SendFunction send, PlainFunction, PlainFunction) {
                *sender = send;
                opened.set_value();
            },
            [&](WebSocketMessage& message) {
                opened.get_future().wait();
                (*sender)(message);
            },
            [closed](bool) { ++*closed; });
        return true;
    });
    std::vector<std::shared_ptr<Streams::NetworkStream>> sessions;
    for (size_t i = 0; i < count; ++i) sessions.push_back(OpenSession(server.Port()));
    std::string hello;
    EXPECT_TRUE(Velmor::Testing::FinishesWithin(
        std::chrono::seconds(30),
        [&] { hello = Velmor::Testing::Exchange(server.Port(), "GET /hello HTTP/1.1\r\n\r\n"); },
        [&] { sessions.clear(); }));
    EXPECT_EQ(Velmor::Testing::BodyOf(hello), "hello");
    for (auto& session : sessions) SendBytes(*session, Masked(0x81, "echo"));
    for (auto& session : sessions) {
        std::optional<WireFrame> echo = ReadFrame(*session);
        ASSERT_TRUE(echo);
        EXPECT_EQ(echo->payload, "echo");
    }
    sessions.clear();
    for (int round = 0; round < 6000 && *closed != count; ++round) Velmor::Framework::VF_Sleep(5);
    EXPECT_EQ(*closed, count);
}

}  // namespace
