// Encoding speed of Json::Encode over a large generated document shaped like pagetree's
// output: elements as {"Attributes", "Children", "Tag"} objects, text runs as strings with the
// occasional byte that needs an escape. Reports bytes of JSON written per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "framework/serialization/Json.hpp"

namespace {

using namespace Velmor::Framework::Serialization::Json;

// About 5 MB of equivalent HTML; the small one stays in the cache, so it shows the cost of
// the writing apart from that of reaching a large tree in memory.
constexpr int kSections = 2000;
constexpr int kSmallSections = 10;
constexpr int kParagraphsPerSection = 8;

// Deterministic text of about `length` bytes: words, some UTF-8, a slash or quote now and then.
std::string Text(uint32_t seed, size_t length) {
    static const char* const kWords[] = {"lorem",       "ipsum",      "caf\xc3\xa9", "dolor", "sit/amet", "\"quoted\"",
                                         "consectetur", "adipiscing", "elit",        "sed",   "do",       "eiusmod"};
    std::string text;
    while (text.size() < length) {
        seed = seed * 1103515245u + 12345u;
        text.append(kWords[(seed >> 16) % (sizeof kWords / sizeof kWords[0])]);
        text.push_back(' ');
    }
    return text;
}

JObject Element(std::string tag, JObject attributes, JArray children) {
    JObject element;
    element.SetValue("Attributes", std::move(attributes));
    element.SetValue("Children", std::move(children));
    element.SetValue("Tag", std::move(tag));
    return element;
}

JToken BuildDocument(int sectionCount) {
    JArray sections;
    for (int s = 0; s < sectionCount; ++s) {
        JArray paragraphs;
        for (int p = 0; p < kParagraphsPerSection; ++p) {
            const auto seed = static_cast<uint32_t>(s * kParagraphsPerSection + p);
            JObject linkAttributes;
            std::string href = "https://example.test/path/";
            href.append(std::to_string(seed));
            linkAttributes.SetValue("href", std::move(href));
            linkAttributes.SetValue("rel", "nofollow");
            JArray linkChildren;
            linkChildren.Add(Text(seed + 7, 20));
            JArray children;
            children.Add(Text(seed, 200));
            children.Add(Element("a", std::move(linkAttributes), std::move(linkChildren)));
            children.Add("\n    ");
            JObject attributes;
            attributes.SetValue("class", "para");
            attributes.SetValue("hidden", nullptr);
            paragraphs.Add(Element("p", std::move(attributes), std::move(children)));
        }
        JObject attributes;
        std::string id = "s";
        id.append(std::to_string(s));
        attributes.SetValue("id", std::move(id));
        sections.Add(Element("div", std::move(attributes), std::move(paragraphs)));
    }
    return Element(":root", JObject(), std::move(sections));
}

void ReportBytes(benchmark::State& state, size_t bytesPerEncoding) {
    state.SetBytesProcessed(static_cast<int64_t>(bytesPerEncoding) * state.iterations());
    state.counters["output_MB"] = static_cast<double>(bytesPerEncoding) / 1e6;
}

void EncodeRepeatedly(benchmark::State& state, const JToken& value, bool indent) {
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = Json::Encode(value, indent);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    ReportBytes(state, bytes);
}

// As pagetree runs: the tree is freshly built, encoded once and released; only the encoding
// is timed, and its output buffer is new memory each time.
void EncodeFreshDocument(benchmark::State& state, bool indent) {
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        JToken document = BuildDocument(kSections);
        state.ResumeTiming();
        std::string text = Json::Encode(document, indent);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
        state.PauseTiming();
        text = std::string();
        document = JToken();
        state.ResumeTiming();
    }
    ReportBytes(state, bytes);
}

void BM_EncodeCompact(benchmark::State& state) { EncodeRepeatedly(state, BuildDocument(kSections), /*indent=*/false); }
void BM_EncodeIndented(benchmark::State& state) { EncodeRepeatedly(state, BuildDocument(kSections), /*indent=*/true); }
void BM_EncodeSmallCompact(benchmark::State& state) {
    EncodeRepeatedly(state, BuildDocument(kSmallSections), /*indent=*/false);
}
void BM_EncodeSmallIndented(benchmark::State& state) {
    EncodeRepeatedly(state, BuildDocument(kSmallSections), /*indent=*/true);
}
void BM_EncodeFreshCompact(benchmark::State& state) { EncodeFreshDocument(state, /*indent=*/false); }
void BM_EncodeFreshIndented(benchmark::State& state) { EncodeFreshDocument(state, /*indent=*/true); }

// Nesting depth must not change the cost per byte.
void BM_EncodeDeepIndented(benchmark::State& state) {
    JToken value = "leaf";
    for (int64_t level = 0; level < state.range(0); ++level) {
        JArray outer;
        outer.Add(std::move(value));
        value = std::move(outer);
    }
    EncodeRepeatedly(state, value, /*indent=*/true);
}

}  // namespace

BENCHMARK(BM_EncodeCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeIndented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeSmallCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeSmallIndented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeFreshCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeFreshIndented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeDeepIndented)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
