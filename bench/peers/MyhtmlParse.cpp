// Peer for the pagetree row: one single-threaded myhtml parse of the whole page into its tree,
// the file read before the clock starts; prints the time of the parse alone in seconds.
#include <myhtml/api.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    myhtml_t* parser = myhtml_create();
    myhtml_init(parser, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0);
    myhtml_tree_t* tree = myhtml_tree_create();
    myhtml_tree_init(tree, parser);
    const auto start = std::chrono::steady_clock::now();
    const mystatus_t status = myhtml_parse(tree, MyENCODING_UTF_8, page.data(), page.size());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (status != MyHTML_STATUS_OK) return 1;
    std::printf("%.6f\n", took.count());
    myhtml_tree_destroy(tree);
    myhtml_destroy(parser);
    return 0;
}
