// Throughput of the HTML pipeline on a generated page of several megabytes: parsing alone,
// conversion to JSON values plus indented encoding, and the whole pagetree program. Figures
// are reported as MB/s of HTML input (1 MB = 10^6 bytes); the program run also reports its
// peak resident memory as a multiple of the input size.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/HtmlPage.hpp"
#include "framework/core/MemoryStream.hpp"
#include "framework/core/StreamReader.hpp"
#include "framework/serialization/HtmlParser.hpp"
#include "framework/serialization/Json.hpp"
#include "tools/pagetree/Html2JToken.hpp"

extern char** environ;

namespace {

using namespace Velmor::Framework;

constexpr size_t kPageBytes = 8 * 1000 * 1000;

const std::string& Page() {
    static const std::string page = Velmor::Bench::HtmlPageBuilder::Build(kPageBytes);
    return page;
}

std::shared_ptr<TextStreams::TextReader> ReaderOver(const std::string& text) {
    auto stream = std::make_shared<Streams::MemoryStream>(/*writable=*/true);
    stream->GetBuffer().assign(text.begin(), text.end());
    return std::make_shared<TextStreams::StreamReader>(stream);
}

void ReportInputRate(benchmark::State& state) {
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(Page().size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["input_MB"] = static_cast<double>(Page().size()) / 1e6;
}

// Runs `program` with `arguments`, returning its exit status (-1 when it could not start).
int Run(const std::string& program, std::vector<std::string> arguments) {
    std::vector<char*> argv;
    arguments.insert(arguments.begin(), program);
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Registered first: a child's peak memory counts the parent's as it stood when the child was
// started, so the program runs while this process holds little more than the page.
void BM_PagetreeProgram(benchmark::State& state) {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("velmor-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::path input = folder / "page.html";
    std::filesystem::path output = folder / "page.json";
    std::ofstream(input, std::ios::binary) << Page();
    std::string program = std::string(VELMOR_BIN_DIR) + "/pagetree";
    for (auto _ : state) {
        if (Run(program, {input.string(), output.string()}) != 0) {
            state.SkipWithError("pagetree failed");
            break;
        }
    }
    ReportInputRate(state);
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    double peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
    state.counters["peak_MB"] = peakBytes / 1e6;
    state.counters["peak_x_input"] = peakBytes / static_cast<double>(Page().size());
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PagetreeProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Parse(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto reader = ReaderOver(Page());
        state.ResumeTiming();
        auto root = Serialization::Html::Parse(reader);
        benchmark::DoNotOptimize(root.get());
        state.PauseTiming();
        root.reset();  // teardown is timed with the program run, not here
        state.ResumeTiming();
    }
    ReportInputRate(state);
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->UseRealTime();

// As the program does it: the tree is handed over and taken apart while it is converted.
void BM_ConvertAndEncode(benchmark::State& state) {
    size_t documentBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto root = Serialization::Html::Parse(ReaderOver(Page()));
        state.ResumeTiming();
        auto token = Velmor::PageTree::Html2JToken(std::move(root));
        // Written in pieces, as the program writes it; the pieces are only counted here.
        documentBytes = 0;
        Serialization::Json::Json::EncodeTo(token, /*indent=*/true, [&documentBytes](std::string_view piece) {
            benchmark::DoNotOptimize(piece.data());
            documentBytes += piece.size();
        });
        state.PauseTiming();
        token = Serialization::Json::JToken();  // teardown is timed with the program run
        state.ResumeTiming();
    }
    ReportInputRate(state);
    state.counters["output_MB"] = static_cast<double>(documentBytes) / 1e6;
}
BENCHMARK(BM_ConvertAndEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
