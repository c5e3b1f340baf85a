#include "framework/http/ServerSentEvents.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/MemoryStream.hpp"
#include "framework/core/TimeSpan.hpp"
#include "framework/core/internal/MutexLock.hpp"
#include "framework/http/HttpStream.hpp"
#include "framework/http/NetworkStream.hpp"
#include "framework/http/ServerContext.hpp"
#include "framework/runtime/VF_Init.hpp"
#include "tests/http/support/FinishesWithin.hpp"
#include "tests/http/support/MemoryExchange.hpp"
#include "tests/http/support/TestHttpServer.hpp"

namespace {

using Velmor::Framework::Date::TimeSpan;
using Velmor::Framework::Http::ServerContext;
using Velmor::Framework::Http::ServerSentEvents;
using Velmor::Framework::Streams::MemoryStream;
using Velmor::Framework::Streams::Stream;
using Velmor::Framework::Threading::internal::MutexLock;
using Velmor::Testing::ReadHead;

std::string Text(const std::shared_ptr<MemoryStream>& stream) {
    return std::string(stream->GetBuffer().begin(), stream->GetBuffer().end());
}

// A subscriber whose connection has failed.
class BrokenStream : public Stream {
public:
    uint64_t Write(const uint8_t*, uint64_t) override { throw std::runtime_error("gone"); }
};

TEST(ServerSentEventsTest, WritersFormatTheirFields) {
    struct Case {
        const char* name;
        std::function<void(ServerSentEvents&)> send;
        std::string lines;
    };
    const Case cases[] = {
        {"data over two lines", [](ServerSentEvents& e) { e.SendData("a\nb"); }, "data: a\r\ndata: b\r\n"},
        {"CR LF counts once", [](ServerSentEvents& e) { e.SendData("a\r\nb"); }, "data: a\r\ndata: b\r\n"},
        {"lone CR disappears", [](ServerSentEvents& e) { e.SendData("a\rb"); }, "data: ab\r\n"},
        {"named event", [](ServerSentEvents& e) { e.SendData("x", "update"); }, "event: update\r\ndata: x\r\n"},
        {"named event over lines", [](ServerSentEvents& e) { e.SendData("x\ny", "u"); },
         "event: u\r\ndata: x\r\ndata: y\r\n"},
        {"comment", [](ServerSentEvents& e) { e.SendComment("keep-alive"); }, ": keep-alive\r\n"},
        {"id", [](ServerSentEvents& e) { e.SendId("7"); }, "id: 7\r\n"},
        {"custom field", [](ServerSentEvents& e) { e.SendCustomEvent("x", "1\n2"); }, "x: 1\r\nx: 2\r\n"},
        {"retry in milliseconds", [](ServerSentEvents& e) { e.SendRetry(3000u); }, "retry: 3000\r\n"},
        {"retry as a span", [](ServerSentEvents& e) { e.SendRetry(TimeSpan(3)); }, "retry: 3000\r\n"},
        {"retry as a negative duration", [](ServerSentEvents& e) { e.SendRetry(std::chrono::milliseconds(-5)); },
         "retry: -5\r\n"},
        {"retry span wraps at 32 bits", [](ServerSentEvents& e) { e.SendRetry(TimeSpan(4294968)); }, "retry: 704\r\n"},
        {"empty raw line ends an event", [](ServerSentEvents& e) { e.SendEventRaw(""); }, "\r\n"},
        // Names and ids are one line: their line breaks are stripped, so that text meant for
        // one field cannot start another.
        {"event name with a line break", [](ServerSentEvents& e) { e.SendData("x", "up\r\ndata: evil"); },
         "event: updata: evil\r\ndata: x\r\n"},
        {"field name with a line break", [](ServerSentEvents& e) { e.SendCustomEvent("a\nretry", "1"); },
         "aretry: 1\r\n"},
        {"id with a line break", [](ServerSentEvents& e) { e.SendId("7\r\ndata: evil"); }, "id: 7data: evil\r\n"},
    };
    for (const Case& c : cases) {
        ServerSentEvents events;
        auto first = std::make_shared<MemoryStream>(/*writable=*/true);
        auto second = std::make_shared<MemoryStream>(/*writable=*/true);
        events.streams = {first, std::make_shared<BrokenStream>(), second};
        c.send(events);
        EXPECT_EQ(Text(first), c.lines) << c.name;
        // A failing subscriber in between does not keep the others from their lines.
        EXPECT_EQ(Text(second), c.lines) << c.name;
    }
    ServerSentEvents nobody;
    nobody.SendData("nothing happens");
    nobody.SendEventRaw("");
}

std::string ReadExactly(Stream& connection, size_t count) {
    std::string bytes(count, '\0');
    bytes.resize(connection.ReadBlock(reinterpret_cast<uint8_t*>(bytes.data()), count));
    return bytes;
}

size_t Subscribers(ServerSentEvents& events) {
    MutexLock lock(events.mutex);
    return events.streams.size();
}

// Waits for the subscriber count to reach `count`; false if that does not happen within a
// generous while. Nothing is sent meanwhile: departures must be noticed without events.
bool AwaitSubscribers(ServerSentEvents& events, size_t count) {
    for (int round = 0; round < 4000; ++round) {
        if (Subscribers(events) == count) return true;
        Velmor::Framework::VF_Sleep(5);
    }
    return false;
}

// "/hello" is a plain page; every other path subscribes to `events`.
class ServerSentEventsServerTest : public ::testing::Test {
protected:
    std::shared_ptr<ServerSentEvents> events = std::make_shared<ServerSentEvents>();
    Velmor::Testing::TestHttpServer server{[this](ServerContext& ctx) {
        if (ctx.path == "/hello") {
            ctx.SendText("hello");
        } else {
            ctx.SendServerSentEvents(events);
        }
        return true;
    }};
};

TEST_F(ServerSentEventsServerTest, Http11ClientGetsOneChunkPerLine) {
    auto connection = Velmor::Testing::Connect(server.Port());
    Velmor::Testing::Send(*connection, "GET /events HTTP/1.1\r\n\r\n");
    std::string head = Velmor::Testing::WithoutDate(ReadHead(*connection));
    EXPECT_EQ(
        head,
        "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nConnection: close\r\n"
        "Content-Type: text/event-stream\r\nServer: VelmorFrameworkWebServer\r\nTransfer-Encoding: chunked\r\nX-Accel-Buffering: no\r\n\r\n");
    ASSERT_TRUE(AwaitSubscribers(*events, 1));
    events->SendData("x\ny", "tick");
    events->SendEventRaw("");
    const std::string expected = "1f\r\nevent: tick\r\ndata: x\r\ndata: y\r\n\r\n2\r\n\r\n\r\n";
    EXPECT_EQ(ReadExactly(*connection, expected.size()), expected);
    connection->Close();
    EXPECT_TRUE(AwaitSubscribers(*events, 0));
}

TEST_F(ServerSentEventsServerTest, Http10ClientGetsRawLines) {
    auto connection = Velmor::Testing::Connect(server.Port());
    Velmor::Testing::Send(*connection, "GET /events HTTP/1.0\r\n\r\n");
    std::string head = ReadHead(*connection);
    EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos);
    ASSERT_TRUE(AwaitSubscribers(*events, 1));
    events->SendId("1");
    events->SendData("a");
    EXPECT_EQ(ReadExactly(*connection, 16), "id: 1\r\ndata: a\r\n");
    connection->Close();
    EXPECT_TRUE(AwaitSubscribers(*events, 0));
}

TEST_F(ServerSentEventsServerTest, HeadRequestGetsTheHeadAndNoSubscription) {
    std::string answer = Velmor::Testing::Exchange(server.Port(), "HEAD /events HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_TRUE(answer.ends_with("X-Accel-Buffering: no\r\n\r\n")) << answer;
    EXPECT_EQ(Subscribers(*events), 0u);
}

size_t ThreadCount() {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

using Client = std::shared_ptr<Velmor::Framework::Streams::NetworkStream>;

// Opens a subscription and reads its head.
Client Subscribe(uint16_t port) {
    Client client = Velmor::Testing::Connect(port);
    // A server that stops answering fails the test instead of holding it.
    client->SetRecvTimeout(30);
    Velmor::Testing::Send(*client, "GET /events HTTP/1.1\r\n\r\n");
    ReadHead(*client);
    return client;
}

// What a subscriber over HTTP/1.1 receives for SendData(value).
std::string DataChunks(const std::string& value) {
    auto wire = std::make_shared<MemoryStream>(/*writable=*/true);
    ServerSentEvents local;
    local.streams = {std::make_shared<Velmor::Framework::Http::HttpStream>(wire, -1, /*recv=*/false,
                                                                           /*http1_1=*/true)};
    local.SendData(value);
    return Text(wire);
}

// More subscribers than the server has serving threads, each holding no thread: a plain
// request is still answered, one broadcast reaches them all, and clients that leave are
// noticed without any event sent to them.
TEST_F(ServerSentEventsServerTest, SubscribersHoldNoThread) {
    const size_t count = 1000;
    size_t threadsBefore = ThreadCount();
    std::vector<Client> clients;
    for (size_t i = 0; i < count; ++i) clients.push_back(Subscribe(server.Port()));
    ASSERT_TRUE(AwaitSubscribers(*events, count));
    EXPECT_LT(ThreadCount(), threadsBefore + 64);

    std::string hello;
    EXPECT_TRUE(Velmor::Testing::FinishesWithin(
        std::chrono::seconds(30),
        [&] { hello = Velmor::Testing::Exchange(server.Port(), "GET /hello HTTP/1.1\r\n\r\n"); },
        [&] { clients.clear(); }));
    EXPECT_EQ(Velmor::Testing::BodyOf(hello), "hello");

    events->SendData("all");
    for (auto& client : clients) ASSERT_EQ(ReadExactly(*client, DataChunks("all").size()), DataChunks("all"));

    clients.resize(count / 2);
    EXPECT_TRUE(AwaitSubscribers(*events, count / 2));
    clients.clear();
    EXPECT_TRUE(AwaitSubscribers(*events, 0));
}

// A client that never reads fills its socket and then its queue; it is dropped and its
// connection closed, while a reading client gets every event and no broadcast waits.
TEST_F(ServerSentEventsServerTest, NonReadingSubscriberIsDropped) {
    events->subscriberQueueLimit = 256 * 1024;
    Client stalled = Subscribe(server.Port());
    Client reader = Subscribe(server.Port());
    ASSERT_TRUE(AwaitSubscribers(*events, 2));

    const std::string chunk = DataChunks(std::string(64 * 1024, 'e'));
    std::atomic<size_t> received = 0;
    std::atomic<bool> readerEnded = false;
    std::thread reading([&] {
        std::vector<uint8_t> block(64 * 1024);
        for (uint64_t got; (got = reader->Read(block.data(), block.size())) != 0;) received += got;
        readerEnded = true;
    });
    // Each event is sent once the reader has the one before, so only the stalled client
    // falls behind; the rounds bound the kernel's buffers, which take a few MiB first.
    size_t sent = 0;
    bool dropped = Velmor::Testing::FinishesWithin(
        std::chrono::seconds(120),
        [&] {
            for (int round = 0; round < 2000 && Subscribers(*events) == 2; ++round) {
                events->SendData(std::string(64 * 1024, 'e'));
                ++sent;
                while (received < sent * chunk.size() && !readerEnded) std::this_thread::yield();
            }
        },
        [&] { reader->Shutdown(Velmor::Framework::Streams::StreamShutdownMode::Both); });
    EXPECT_TRUE(dropped) << "a broadcast waited on the stalled client";
    EXPECT_EQ(Subscribers(*events), 1u);
    EXPECT_EQ(received, sent * chunk.size());

    // The stalled client finds its connection closed behind what had reached its socket.
    stalled->SetRecvTimeout(30);
    std::string left = Velmor::Testing::ReadAll(*stalled);
    EXPECT_FALSE(stalled->TimedOut());
    EXPECT_LT(left.size(), sent * chunk.size());

    reader->Shutdown(Velmor::Framework::Streams::StreamShutdownMode::Both);
    reading.join();
}

// Process called by the application keeps its thread in the request until the client has
// gone, and the broadcast still does not wait on the socket.
TEST(ServerSentEventsProcessTest, ProcessReturnsOnceTheClientHasGone) {
    auto events = std::make_shared<ServerSentEvents>();
    auto handler = std::make_shared<Velmor::Testing::FunctionHandler>([events](ServerContext& ctx) {
        ctx.SendServerSentEvents(events);
        return true;
    });
    Velmor::Framework::Streams::TcpServer listener(static_cast<uint16_t>(0), 4);
    Client client = Velmor::Testing::Connect(listener.GetPort());
    std::string ip;
    uint16_t port = 0;
    std::shared_ptr<Stream> accepted = listener.GetStream(ip, port);
    ASSERT_TRUE(accepted);
    Velmor::Testing::Send(*client, "GET /events HTTP/1.1\r\n\r\n");
    std::atomic<bool> returned = false;
    std::thread serving([&] {
        Velmor::Framework::Http::HttpServer::Process(accepted, handler, ip, port, listener.GetPort(),
                                                     /*encrypted=*/false, /*last=*/false);
        returned = true;
    });
    ReadHead(*client);
    ASSERT_TRUE(AwaitSubscribers(*events, 1));
    events->SendData("x");
    EXPECT_EQ(ReadExactly(*client, DataChunks("x").size()), DataChunks("x"));
    EXPECT_FALSE(returned);
    client->Close();
    serving.join();
    EXPECT_EQ(Subscribers(*events), 0u);
}

TEST(ServerSentEventsContextTest, NothingAfterTheHead) {
    Velmor::Testing::MemoryExchange exchange;
    exchange.ctx.SendText("done");
    std::string before = exchange.Written();
    auto events = std::make_shared<ServerSentEvents>();
    exchange.ctx.SendServerSentEvents(events);
    EXPECT_EQ(exchange.Written(), before);
    EXPECT_TRUE(events->streams.empty());
}

}  // namespace
