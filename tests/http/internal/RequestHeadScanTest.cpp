/*
 * Checks when a request head scan reports that enough bytes have arrived, where it puts the end of
 * the head and how large a body it says to wait for. Each table case is fed both whole and as a
 * growing prefix, and the two ways must agree, although the second carries the scan's state
 * through many calls.
 */
#include "framework/http/internal/RequestHeadScan.hpp"

#include <gtest/gtest.h>

#include <string>

#include "framework/http/internal/HttpLines.hpp"

namespace {

using Velmor::Framework::Http::internal::RequestHeadScan;

// The defaults are also what a head still under way should give. When ready is true, a headEnd of
// 0 means that a bound was passed before the head ended.
struct Scanned {
    bool ready = false;
    size_t headEnd = 0;
    size_t smallBody = 0;
};

// Feeds `bytes` one byte more at a time, the way they trickle in, or all at once.
Scanned Scan(const std::string& bytes, bool byteByByte) {
    // One scan serves all the calls, and each call passes the whole prefix, not only the new byte.
    // Fed at once, the loop starts at the full size and runs a single time.
    RequestHeadScan scan;
    Scanned result;
    for (size_t size = byteByByte ? 1 : bytes.size(); size <= bytes.size() && !result.ready; ++size) {
        result.ready = scan.Ready(std::string_view(bytes).substr(0, size));
    }
    if (result.ready) {
        result.headEnd = scan.HeadEnd();
        // Gets all the bytes, even if the scan was ready at a shorter prefix. With the bound of
        // 8192, a length of 9000 gives 0, as do chunked, repeated or malformed lengths.
        result.smallBody = scan.SmallBody(bytes, 8192);
    }
    return result;
}

TEST(RequestHeadScanTest, TellsWhenAThreadCanTakeOver) {
    // No empty line follows the 101 header lines, so only their number can make the scan ready.
    std::string manyLines = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 101; ++i) manyLines += "X-" + std::to_string(i) + ": v\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        Scanned expected;
    };
    // For the small body, 17 bytes of request line, 19 of header and 2 of empty line put the end
    // at 38; the 5 body bytes are not counted.
    const Case cases[] = {
        {"complete head", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", {true, 27, 0}},
        {"bare line feeds", "GET / HTTP/1.1\nHost: a\n\n", {true, 24, 0}},
        {"a lone CR is an empty line", "GET / HTTP/1.1\r\n\r\r\n", {true, 19, 0}},
        {"head under way", "GET / HTTP/1.1\r\nHost: a\r\n", {false, 0, 0}},
        {"empty first line", "\r\n", {true, 2, 0}},
        {"line past its bound", "GET /" + std::string(9000, 'a'), {true, 0, 0}},
        {"header lines past their bound", manyLines, {true, 0, 0}},
        {"small body", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde", {true, 38, 5}},
        {"name in any case, blanks around the value", "POST / HTTP/1.1\r\ncontent-length:  7 \r\n\r\n", {true, 40, 7}},
        {"body past the small bound", "POST / HTTP/1.1\r\nContent-Length: 9000\r\n\r\n", {true, 41, 0}},
        {"chunked", "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", {true, 66, 0}},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", {true, 57, 0}},
        {"waits for 100-continue",
         "POST / HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n",
         {true, 60, 0}},
        {"length that is no number", "POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", {true, 39, 0}},
    };
    for (const Case& c : cases) {
        for (bool byteByByte : {false, true}) {
            Scanned got = Scan(c.bytes, byteByByte);
            EXPECT_EQ(got.ready, c.expected.ready) << c.name << (byteByByte ? " (byte by byte)" : "");
            EXPECT_EQ(got.headEnd, c.expected.headEnd) << c.name << (byteByByte ? " (byte by byte)" : "");
            EXPECT_EQ(got.smallBody, c.expected.smallBody) << c.name << (byteByByte ? " (byte by byte)" : "");
        }
    }
}

TEST(RequestHeadScanTest, HeadPastItsWholeBoundIsReady) {
    std::string head = "GET / HTTP/1.1\r\n";
    // The last line added may overshoot, so the head is at least as long as the bound. It has no
    // empty line, hence the expected head end of 0.
    while (head.size() < Velmor::Framework::Http::internal::kMaxRequestHead)
        head += "X-A: " + std::string(8000, 'v') + "\r\n";
    RequestHeadScan scan;
    EXPECT_TRUE(scan.Ready(head));
    EXPECT_EQ(scan.HeadEnd(), 0u);
}

}  // namespace
