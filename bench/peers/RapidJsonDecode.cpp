// Peer for the JSON rows: parses the file into a RapidJSON document (default flags, not in
// place) and prints the parse time in seconds. The file is read before the clock starts.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <rapidjson/document.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto start = std::chrono::steady_clock::now();
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f\n", took.count());
    return document.HasParseError() ? 1 : 0;
}
