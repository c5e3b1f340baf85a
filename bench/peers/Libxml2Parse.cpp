// Peer for the pagetree row: libxml2's htmlReadMemory of the whole page, the file read before
// the clock starts; prints the time of the parse alone in seconds.
#include <libxml/HTMLparser.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto start = std::chrono::steady_clock::now();
    htmlDocPtr document = htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8",
                                         HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (document == nullptr) return 1;
    std::printf("%.6f\n", took.count());
    xmlFreeDoc(document);
    return 0;
}
