// Peer for the JSON rows: parses the file with nlohmann-json and prints the parse time in
// seconds. The file is read before the clock starts; the value is released after it stops.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto start = std::chrono::steady_clock::now();
    nlohmann::json value = nlohmann::json::parse(text);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f\n", took.count());
    return value.is_discarded() ? 1 : 0;
}
