// Reading a large file through StreamReader over a FileStream, by character and by line.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "framework/core/FileStream.hpp"
#include "framework/core/StreamReader.hpp"

namespace {

using Velmor::Framework::Streams::FileStream;
using Velmor::Framework::TextStreams::StreamReader;

constexpr size_t kFileSize = 64 * 1024 * 1024;

// A temporary file of HTML-like lines, removed when the program ends.
class SampleFile {
public:
    // The process id in the name keeps benchmark processes running at the same time from writing
    // or deleting each other's file.
    SampleFile()
        : path(std::filesystem::temp_directory_path() / ("velmor-reader-bench-" + std::to_string(getpid()) + ".html")) {
        const std::string line = "<p class=\"row\">Some text &amp; a <a href=\"/x\">link</a></p>\n";
        std::ofstream out(path, std::ios::binary);
        // The size is tested before each write, so the last line stays whole: 1,137,439 lines of
        // 59 bytes give 67,108,901 bytes, 37 more than kFileSize.
        for (size_t written = 0; written < kFileSize; written += line.size()) out << line;
    }
    ~SampleFile() { std::filesystem::remove(path); }

    const std::filesystem::path path;
};

const SampleFile& Sample() {
    // Built on the first call and destroyed at normal program exit, so the benchmarks share one
    // file.
    static SampleFile file;
    return file;
}

// Each pass needs a new reader because the previous one has been read to its end; opening the file
// is therefore part of the measured time.
StreamReader OpenReader() { return StreamReader(std::make_shared<FileStream>(Sample().path, "rb")); }

void BM_ReadChar(benchmark::State& state) {
    // Creates the file before the timed loop, which would otherwise include writing it in the
    // first pass.
    Sample();
    int64_t bytes = 0;
    for (auto _ : state) {
        StreamReader reader = OpenReader();
        uint64_t sum = 0;
        // A negative result ends the loop; the sum gives every character read a use.
        for (int c = reader.ReadChar(); c >= 0; c = reader.ReadChar()) sum += static_cast<unsigned>(c);
        benchmark::DoNotOptimize(sum);
        bytes += static_cast<int64_t>(std::filesystem::file_size(Sample().path));
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadChar)->Unit(benchmark::kMillisecond);

void BM_ReadLine(benchmark::State& state) {
    Sample();
    int64_t bytes = 0;
    for (auto _ : state) {
        StreamReader reader = OpenReader();
        std::string line;
        size_t lines = 0;
        while (reader.ReadLine(line)) {
            ++lines;
            // Each call starts with an empty string, so text cannot build up across lines.
            line.clear();
        }
        benchmark::DoNotOptimize(lines);
        bytes += static_cast<int64_t>(std::filesystem::file_size(Sample().path));
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadLine)->Unit(benchmark::kMillisecond);

void BM_ReadToEnd(benchmark::State& state) {
    Sample();
    int64_t bytes = 0;
    for (auto _ : state) {
        StreamReader reader = OpenReader();
        std::string text = reader.ReadToEnd();
        benchmark::DoNotOptimize(text.data());
        // Counts the bytes returned, where the other benchmarks add the size on disk.
        bytes += static_cast<int64_t>(text.size());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadToEnd)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
