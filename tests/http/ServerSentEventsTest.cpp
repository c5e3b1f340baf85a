#include "framework/http/ServerSentEvents.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/core/MemoryStream.hpp"
#include "framework/core/TimeSpan.hpp"
#include "framework/core/internal/MutexLock.hpp"
#include "framework/http/ServerContext.hpp"
#include "framework/runtime/VF_Init.hpp"
#include "tests/http/support/MemoryExchange.hpp"
#include "tests/http/support/TestHttpServer.hpp"

namespace {

using Velmor::Framework::Date::TimeSpan;
using Velmor::Framework::Http::ServerContext;
using Velmor::Framework::Http::ServerSentEvents;
using Velmor::Framework::Streams::MemoryStream;
using Velmor::Framework::Streams::Stream;
using Velmor::Framework::Threading::internal::MutexLock;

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
        {"retry span wraps at 32 bits", [](ServerSentEvents& e) { e.SendRetry(TimeSpan(4294968)); },
         "retry: 704\r\n"},
        {"empty raw line ends an event", [](ServerSentEvents& e) { e.SendEventRaw(""); }, "\r\n"},
    };
    for (const Case& c : cases) {
        ServerSentEvents events;
        auto first = std::make_shared<MemoryStream>(true);
        auto second = std::make_shared<MemoryStream>(true);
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

// Reads the head of the answer, up to its blank line.
std::string ReadHead(Stream& connection) {
    std::string head;
    while (!head.ends_with("\r\n\r\n")) {
        int byte = connection.ReadByte();
        if (byte < 0) break;
        head.push_back(static_cast<char>(byte));
    }
    return head;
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

// Waits for the subscriber count to reach `count`, sending comments while it waits so that
// departed clients are noticed. False if that does not happen within a generous while.
bool AwaitSubscribers(ServerSentEvents& events, size_t count) {
    for (int round = 0; round < 2000; ++round) {
        if (Subscribers(events) == count) return true;
        if (count == 0) events.SendComment("ping");
        Velmor::Framework::VF_Sleep(5);
    }
    return false;
}

class ServerSentEventsServerTest : public ::testing::Test {
protected:
    std::shared_ptr<ServerSentEvents> events = std::make_shared<ServerSentEvents>();
    Velmor::Testing::TestHttpServer server{[this](ServerContext& ctx) {
        ctx.SendServerSentEvents(events);
        return true;
    }};
};

TEST_F(ServerSentEventsServerTest, Http11ClientGetsOneChunkPerLine) {
    auto connection = Velmor::Testing::Connect(server.Port());
    Velmor::Testing::Send(*connection, "GET /events HTTP/1.1\r\n\r\n");
    std::string head = Velmor::Testing::WithoutDate(ReadHead(*connection));
    EXPECT_EQ(head,
              "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nContent-Type: text/event-stream\r\n"
              "Server: VelmorFrameworkWebServer\r\nTransfer-Encoding: chunked\r\nX-Accel-Buffering: no\r\n\r\n");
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
