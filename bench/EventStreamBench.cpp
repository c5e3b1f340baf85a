// Event streams on the HTTP server over 127.0.0.1: one broadcast to 3,000 subscribers (the
// time until the last of them has the event), and 200 events of 64 KiB broadcast beside a
// subscriber that never reads (the time until the broadcasting calls return, and until a
// reading subscriber has every event).

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "framework/http/NetworkStream.hpp"
#include "framework/http/ServerSentEvents.hpp"
#include "tests/http/support/TestHttpServer.hpp"

namespace {

using namespace Velmor::Framework;
using Clock = std::chrono::steady_clock;
using Client = std::shared_ptr<Streams::NetworkStream>;
using Velmor::Testing::TestHttpServer;

constexpr size_t kSubscribers = 3000;
constexpr int kBigEvents = 200;
constexpr size_t kBigEventSize = 64 * 1024;

size_t Subscribers(Http::ServerSentEvents& events) {
    events.mutex.Lock();
    size_t count = events.streams.size();
    events.mutex.Unlock();
    return count;
}

Client Subscribe(uint16_t port) {
    Client client = Velmor::Testing::Connect(port);
    client->SetRecvTimeout(60);
    Velmor::Testing::Send(*client, "GET /events HTTP/1.1\r\n\r\n");
    Velmor::Testing::ReadHead(*client);
    return client;
}

void AwaitSubscribers(Http::ServerSentEvents& events, size_t count) {
    while (Subscribers(events) != count) std::this_thread::yield();
}

// Reads until `marker` has arrived; false when the connection ends first.
bool ReadUntil(Streams::Stream& client, const std::string& marker) {
    std::string seen;
    uint8_t block[64 * 1024];
    for (;;) {
        uint64_t got = client.Read(block, sizeof(block));
        if (got == 0) return false;
        seen.append(reinterpret_cast<const char*>(block), got);
        if (seen.find(marker) != std::string::npos) return true;
        // Only the end can hold the start of a marker cut by the next read.
        if (seen.size() > marker.size()) seen.erase(0, seen.size() - marker.size());
    }
}

struct EventServer {
    std::shared_ptr<Http::ServerSentEvents> events = std::make_shared<Http::ServerSentEvents>();
    TestHttpServer server{[events = events](Http::ServerContext& ctx) {
        ctx.SendServerSentEvents(events);
        return true;
    }};
};

void BM_BroadcastTo3000Subscribers(benchmark::State& state) {
    EventServer served;
    std::vector<Client> clients;
    for (size_t i = 0; i < kSubscribers; ++i) clients.push_back(Subscribe(served.server.Port()));
    AwaitSubscribers(*served.events, kSubscribers);
    int round = 0;
    for (auto _ : state) {
        std::string marker = "data: round " + std::to_string(++round) + "\r\n";
        Clock::time_point start = Clock::now();
        served.events->SendData("round " + std::to_string(round));
        for (auto& client : clients) {
            if (!ReadUntil(*client, marker)) state.SkipWithError("a subscriber was dropped");
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_BroadcastTo3000Subscribers)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The argument is the pause between events in milliseconds; 0 sends all 200 at once, which
// outruns a reader whose lag passes the 1 MiB queue bound.
void BM_BigEventsBesideAStalledSubscriber(benchmark::State& state) {
    const auto pause = std::chrono::milliseconds(state.range(0));
    double broadcastSeconds = 0;
    int complete = 0;
    int stalledDropped = 0;
    for (auto _ : state) {
        EventServer served;
        Client stalled = Subscribe(served.server.Port());
        Client reader = Subscribe(served.server.Port());
        AwaitSubscribers(*served.events, 2);
        std::atomic<bool> got = false;
        Clock::time_point start = Clock::now();
        std::thread reading([&] { got = ReadUntil(*reader, "data: last\r\n"); });
        const std::string payload(kBigEventSize, 'e');
        for (int i = 0; i < kBigEvents; ++i) {
            served.events->SendData(payload);
            if (pause.count() != 0) std::this_thread::sleep_for(pause);
        }
        served.events->SendData("last");
        broadcastSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        reading.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        complete += got ? 1 : 0;
        stalledDropped += Subscribers(*served.events) <= 1 ? 1 : 0;
    }
    state.counters["broadcast_s"] = benchmark::Counter(broadcastSeconds, benchmark::Counter::kAvgIterations);
    state.counters["reader_complete"] = benchmark::Counter(complete, benchmark::Counter::kAvgIterations);
    state.counters["stalled_dropped"] = benchmark::Counter(stalledDropped, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BigEventsBesideAStalledSubscriber)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
