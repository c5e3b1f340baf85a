#include "framework/http/ServerSentEvents.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/core/MemoryStream.hpp"
#include "framework/core/TimeSpan.hpp"
#include "framework/core/internal/MutexLock.hpp"
#include "framework/http/NetworkStream.hpp"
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
        {"retry span wraps at 32 bits", [](ServerSentEvents& e) { e.SendRetry(TimeSpan(4294968)); },
         "retry: 704\r\n"},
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

// The ids of this process's threads.
std::set<std::string> Threads() {
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ids.insert(entry.path().filename().string());
    }
    return ids;
}

// Context switches a thread has made so far; a thread that sleeps makes none.
long ContextSwitches(const std::string& thread) {
    std::ifstream status("/proc/self/task/" + thread + "/status");
    long total = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.find("ctxt_switches:") != std::string::npos) total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

// Opens `count` subscriptions one after another, each answered before the next, and waits
// until the server holds them all.
std::vector<std::shared_ptr<Velmor::Framework::Streams::NetworkStream>> Subscribe(uint16_t port,
                                                                                  ServerSentEvents& events,
                                                                                  size_t count) {
    std::vector<std::shared_ptr<Velmor::Framework::Streams::NetworkStream>> clients;
    for (size_t i = 0; i < count; ++i) {
        clients.push_back(Velmor::Testing::Connect(port));
        // A server out of threads fails the count below instead of holding the test.
        clients.back()->SetRecvTimeout(10);
        Velmor::Testing::Send(*clients.back(), "GET /events HTTP/1.1\r\n\r\n");
        ReadHead(*clients.back());
    }
    for (int round = 0; round < 2000 && Subscribers(events) != count; ++round) Velmor::Framework::VF_Sleep(5);
    return clients;
}

// No event is sent here: a subscriber must notice a departed client by itself, at once.
TEST_F(ServerSentEventsServerTest, DepartedSubscribersLeaveNoThreadBehind) {
    std::set<std::string> before = Threads();
    auto clients = Subscribe(server.Port(), *events, 300);
    ASSERT_EQ(Subscribers(*events), 300u);
    size_t peak = Threads().size();
    EXPECT_GE(peak, before.size() + 300);
    clients.clear();
    EXPECT_TRUE(AwaitSubscribers(*events, 0));
    // The server keeps its threads for the next connections: a second crowd finds the
    // threads of the first free again, where threads still held by departed subscribers
    // would have to be as many again.
    clients = Subscribe(server.Port(), *events, 300);
    ASSERT_EQ(Subscribers(*events), 300u);
    EXPECT_LE(Threads().size(), peak + 20);
}

TEST_F(ServerSentEventsServerTest, IdleSubscribersSleep) {
    std::set<std::string> before = Threads();
    auto clients = Subscribe(server.Port(), *events, 20);
    ASSERT_EQ(Subscribers(*events), 20u);
    std::vector<std::string> subscribers;
    for (const std::string& thread : Threads()) {
        if (!before.count(thread)) subscribers.push_back(thread);
    }
    ASSERT_GE(subscribers.size(), 20u);
    auto switches = [&] {
        long total = 0;
        for (const std::string& thread : subscribers) total += ContextSwitches(thread);
        return total;
    };
    long start = switches();
    Velmor::Framework::VF_Sleep(1000);
    // A thread that looked at its connection every 10 ms made about 100 switches in that
    // second; one asleep on it makes one or two.
    EXPECT_LT(switches() - start, static_cast<long>(subscribers.size()) * 10);
    events->SendData("still there");
    for (auto& client : clients) {
        EXPECT_EQ(ReadExactly(*client, 25), "13\r\ndata: still there\r\n\r\n");
    }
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
