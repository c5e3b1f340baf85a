// Peer for the line row: reads the file line by line with getline(3) and prints the time in
// seconds, opening included.
#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const auto start = std::chrono::steady_clock::now();
    FILE* file = std::fopen(argv[1], "rb");
    if (file == nullptr) return 1;
    char* line = nullptr;
    size_t capacity = 0;
    size_t lines = 0;
    while (getline(&line, &capacity, file) >= 0) ++lines;
    std::free(line);
    std::fclose(file);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f\n", took.count());
    return lines == 0 ? 1 : 0;
}
