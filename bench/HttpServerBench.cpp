// The HTTP server on 127.0.0.1: small requests end to end (connect, head, handler, answer,
// close; one thread per connection), a 10 MB body sent from a memory stream, and a 10 MB
// multipart file upload read through the server's 1024-byte buffer.

#include <cstdint>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "framework/core/MemoryStream.hpp"
#include "framework/core/Stream.hpp"
#include "tests/http/support/TestHttpServer.hpp"

namespace {

using namespace Velmor::Framework;
using Velmor::Testing::TestHttpServer;

constexpr size_t kBodySize = 10 * 1000 * 1000;

// Where the uploaded file goes: every write is taken and nothing kept.
class DiscardStream : public Streams::Stream {
public:
    uint64_t Write(const uint8_t* /*buffer*/, uint64_t length) override { return length; }
    bool CanWrite() override { return true; }
};

// Builds a new stream for each request, so responses do not share one; allocating and filling the
// 10 MB is therefore part of what BM_LargeBody measures.
std::shared_ptr<Streams::MemoryStream> BigBody() {
    auto body = std::make_shared<Streams::MemoryStream>(/*writable=*/false);
    body->GetBuffer().assign(kBodySize, 'b');
    return body;
}

TestHttpServer& Server() {
    static TestHttpServer server([](Http::ServerContext& ctx) {
        if (ctx.path == "/big") {
            ctx.SendStream(BigBody());
        } else if (ctx.path == "/upload") {
            ctx.ParseFormData([](std::string, std::string, std::string) { return std::make_shared<DiscardStream>(); });
            ctx.SendText("stored");
        } else {
            ctx.WithMimeType("text/plain").SendText("ok");
        }
        return true;
    });
    return server;
}

void BM_SmallRequest(benchmark::State& state) {
    // Fetched before the loop, so that starting the server is not timed.
    uint16_t port = Server().Port();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Velmor::Testing::Exchange(port, "GET /small HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmallRequest)->UseRealTime();

void BM_LargeBody(benchmark::State& state) {
    uint16_t port = Server().Port();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Velmor::Testing::Exchange(port, "GET /big HTTP/1.1\r\n\r\n"));
    }
    // Counts body bytes only; the response head is left out of the rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}
BENCHMARK(BM_LargeBody)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MultipartUpload(benchmark::State& state) {
    uint16_t port = Server().Port();
    const std::string body = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\n" +
                             std::string(kBodySize, 'u') + "\r\n--B--\r\n";
    const std::string request =
        "POST /upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=B\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    for (auto _ : state) benchmark::DoNotOptimize(Velmor::Testing::Exchange(port, request));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}
BENCHMARK(BM_MultipartUpload)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
