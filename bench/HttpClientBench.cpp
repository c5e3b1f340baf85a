// Downloads a 50 MB body from a server on 127.0.0.1, plain and over TLS: whole with
// ReadAsString (which also allocates the 50 MB result), in 64 KiB blocks through
// ReadAsStream, and one character at a time through a StreamReader.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "framework/core/StreamReader.hpp"
#include "framework/http/HttpClient.hpp"
#include "tests/http/support/LocalServer.hpp"

namespace {

using namespace Velmor::Framework;
using Velmor::Testing::LocalServer;
using Velmor::Testing::ServerConnection;
using Velmor::Testing::TestCertificates;
using Velmor::Testing::Transport;

constexpr size_t kBodySize = 50 * 1000 * 1000;
// Must divide kBodySize exactly (here 50 pieces): ServeBody sends whole pieces, so a remainder
// would push the body past its Content-Length.
constexpr size_t kPieceSize = 1000 * 1000;

// Gives the same answer whatever the request asks for. The piece is static, so it is built once
// and reused by later connections.
void ServeBody(ServerConnection& connection, int) {
    static const std::string piece(kPieceSize, 'v');
    connection.ReadHead();
    connection.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize) + "\r\n\r\n");
    for (size_t sent = 0; sent < kBodySize; sent += kPieceSize) {
        // A failed write ends the answer early; the client then comes up short and Finish reports
        // it.
        if (!connection.Write(piece)) return;
    }
}

// The first call creates both servers, whichever transport it asks for, and they live until the
// program ends.
LocalServer& Server(Transport transport) {
    static LocalServer plain(ServeBody, Transport::Plain);
    static LocalServer tls(ServeBody, Transport::Tls);
    return transport == Transport::Plain ? plain : tls;
}

Http::HttpRequest Request(Transport transport) {
    Http::HttpRequest request;
    bool secure = transport != Transport::Plain;
    request.url = Server(transport).Url("/body", secure ? "https" : "http");
    // The TLS server's certificate is a test one, so the client has to be given the CA to trust.
    if (secure) request.trustedRootCertBundle = TestCertificates::Get().caCertificate;
    return request;
}

// Takes the byte count of the last iteration only, and marks the run as failed if it is not one
// full body, so a truncated download does not pass as throughput. The rate itself assumes
// kBodySize for each iteration.
void Finish(benchmark::State& state, size_t received) {
    if (received != kBodySize) state.SkipWithError("short body");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

// Each iteration makes a new request and response, so their setup is timed along with the
// transfer.
void BM_DownloadWhole(benchmark::State& state, Transport transport) {
    size_t received = 0;
    for (auto _ : state) {
        Http::HttpRequest request = Request(transport);
        Http::HttpResponse response(request);
        std::string body = response.ReadAsString();
        received = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    Finish(state, received);
}

// The body through ReadAsStream in 64 KiB reads into one reused buffer.
void BM_DownloadBlocks(benchmark::State& state, Transport transport) {
    size_t received = 0;
    std::vector<uint8_t> buffer(64 * 1024);
    for (auto _ : state) {
        Http::HttpRequest request = Request(transport);
        Http::HttpResponse response(request);
        std::shared_ptr<Streams::Stream> body = response.ReadAsStream();
        // Reset for each download, because Finish compares against one body and not the sum of
        // them. A read of 0 bytes ends the loop.
        received = 0;
        while (uint64_t n = body->Read(buffer.data(), buffer.size())) received += n;
    }
    Finish(state, received);
}

// Counts successful ReadChar calls. The body is nothing but the letter v, so one character stands
// for one byte and the count can be compared with kBodySize.
void BM_DownloadCharacters(benchmark::State& state, Transport transport) {
    size_t received = 0;
    for (auto _ : state) {
        Http::HttpRequest request = Request(transport);
        Http::HttpResponse response(request);
        TextStreams::StreamReader reader(response.ReadAsStream());
        received = 0;
        while (reader.ReadChar() >= 0) ++received;
    }
    Finish(state, received);
}

// Real time is used because the transfer includes waiting on the socket, which CPU time of the
// benchmark thread would leave out.
BENCHMARK_CAPTURE(BM_DownloadWhole, plain, Transport::Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DownloadWhole, tls, Transport::Tls)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DownloadBlocks, plain, Transport::Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DownloadBlocks, tls, Transport::Tls)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DownloadCharacters, plain, Transport::Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DownloadCharacters, tls, Transport::Tls)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
