// Our side of bench/compare.sh: one operation of the framework on a file or a URL, timed
// in-process and printed in seconds. Input files are read before the clock starts.
//   VelmorDrivers decode FILE | docdecode FILE | readline FILE | get URL
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "framework/core/FileStream.hpp"
#include "framework/core/StreamReader.hpp"
#include "framework/http/HttpClient.hpp"
#include "framework/serialization/Json.hpp"

namespace {

using namespace Velmor::Framework;
using Clock = std::chrono::steady_clock;

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The value is released after the clock stops, as the peers' drivers do.
int Decode(const char* path, bool document) {
    const std::string text = ReadFile(path);
    const auto start = Clock::now();
    Serialization::Json::JToken value;
    if (document) {
        value = Serialization::Json::Json::DocDecode(text);
    } else {
        value = Serialization::Json::Json::Decode(text);
    }
    std::printf("%.6f\n", Since(start));
    return value.index() == 0 ? 1 : 0;
}

int ReadLines(const char* path) {
    const auto start = Clock::now();
    TextStreams::StreamReader reader(std::make_shared<Streams::FileStream>(path, "rb"));
    std::string line;
    size_t lines = 0;
    while (reader.ReadLine(line)) {
        ++lines;
        line.clear();
    }
    std::printf("%.6f\n", Since(start));
    return lines == 0 ? 1 : 0;
}

int Get(const char* url) {
    const auto start = Clock::now();
    Http::HttpRequest request;
    request.url = url;
    Http::HttpResponse response(request);
    const std::string body = response.ReadAsString();
    std::printf("%.6f\n", Since(start));
    return body.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string_view mode = argv[1];
    if (mode == "decode") return Decode(argv[2], /*document=*/false);
    if (mode == "docdecode") return Decode(argv[2], /*document=*/true);
    if (mode == "readline") return ReadLines(argv[2]);
    if (mode == "get") return Get(argv[2]);
    return 2;
}
