/*
 * Runs HttpStream over a MemoryStream that stands in for the connection and checks both directions
 * of HTTP body framing. Reader tests load raw wire bytes, drain the body, then compare the decoded
 * bytes, the error, or how far the source has advanced. Writer tests go the other way and compare
 * the bytes left in the sink. The constructor's length and its two flags select the mode: with
 * length -1 the body is chunked under HTTP/1.1 and otherwise runs to the end of the source, while
 * a length of zero or more bounds it. Closing or destroying a chunked writer adds the last chunk,
 * so several tests end the body's scope before looking at the sink.
 */
#include "framework/http/HttpStream.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/core/MemoryStream.hpp"

namespace {

using Velmor::Framework::Http::HttpStream;
using Velmor::Framework::Http::MalformedChunkedBody;
using Velmor::Framework::Streams::MemoryStream;
using Velmor::Framework::Streams::Stream;

// Fills the buffer directly instead of through Write, so the stream's position stays at 0 and the
// first Read sees the first wire byte. Tests that keep the pointer can later use GetPosition to
// see how much the body consumed.
std::shared_ptr<MemoryStream> Source(const std::string& bytes) {
    auto stream = std::make_shared<MemoryStream>(/*writable=*/true);
    stream->GetBuffer().assign(bytes.begin(), bytes.end());
    return stream;
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The size of every Read until the body ends, and the bytes read.
struct Reads {
    std::vector<uint64_t> sizes;
    std::string bytes;
};

// The final zero is recorded before the loop returns, so expected size lists must end in 0.
// Exceptions from Read pass through to the test.
Reads ReadAll(Stream& body, size_t bufferSize) {
    Reads reads;
    std::vector<uint8_t> buffer(bufferSize);
    for (;;) {
        uint64_t n = body.Read(buffer.data(), buffer.size());
        reads.sizes.push_back(n);
        reads.bytes.append(buffer.begin(), buffer.begin() + static_cast<long>(n));
        if (n == 0) return reads;
    }
}

// Drops the data and keeps only the message. A body that ends normally gives "(no exception)",
// which equals none of the expected messages, so a missing error shows up as a failed comparison.
std::string ErrorOf(Stream& body) {
    uint8_t buffer[64];
    try {
        while (body.Read(buffer, sizeof(buffer)) != 0) {
        }
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no exception)";
}

TEST(HttpStreamReadTest, ChunkedBodyKeepsChunkBoundaries) {
    const std::string wire = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\nNEXT";
    auto source = Source(wire);
    HttpStream body(source, -1, /*recv=*/true, /*http1_1=*/true);
    Reads reads = ReadAll(body, 1024);
    // The buffer could hold all 11 bytes at once, yet a Read stops at the end of its chunk, giving
    // 5 and then 6.
    EXPECT_EQ(reads.sizes, (std::vector<uint64_t>{5, 6, 0}));
    EXPECT_EQ(reads.bytes, "hello world");
    EXPECT_TRUE(body.EndOfStream());
    EXPECT_EQ(body.GetPosition(), 11);
    EXPECT_EQ(source->GetPosition(), static_cast<int64_t>(wire.size() - 4)) << "nothing after the body is taken";

    // With a one-byte buffer the remainder of a chunk has to survive between calls: eleven reads
    // of 1, then the 0.
    HttpStream byteWise(Source(wire), -1, /*recv=*/true, /*http1_1=*/true);
    Reads single = ReadAll(byteWise, 1);
    std::vector<uint64_t> expected(11, 1);
    expected.push_back(0);
    EXPECT_EQ(single.sizes, expected);
    EXPECT_EQ(single.bytes, "hello world");
}

TEST(HttpStreamReadTest, ChunkedFramingVariants) {
    struct Case {
        const char* name;
        std::string wire;
        std::string body;
        int64_t restAfterBody;  // bytes of `wire` the body must leave unread
    };
    // Sizes are hexadecimal, so both "a" and "A" announce 10 bytes. In the empty-line case the
    // blank line after "abc" ends the body just as a zero chunk would, leaving the 4 bytes of
    // NEXT.
    const Case cases[] = {
        {"extension ignored", "a;name=value\r\n0123456789\r\n0\r\n\r\n", "0123456789", 0},
        {"uppercase hex and bare LF", "A\n0123456789\n0\n\n", "0123456789", 0},
        {"trailer lines consumed", "3\r\nabc\r\n0\r\nX-Sum: 1\r\nX-Other: 2\r\n\r\nNEXT", "abc", 4},
        {"empty size line ends the body", "3\r\nabc\r\n\r\nNEXT", "abc", 4},
        {"blanks around the size", "  5 \t;x=y\r\nhello\r\n0\r\n\r\n", "hello", 0},
        {"leading zeros past 16 digits", "0000000000000000005\r\nhello\r\n0\r\n\r\n", "hello", 0},
        {"bare LF after the data", "5\r\nhello\n0\r\n\r\n", "hello", 0},
    };
    for (const Case& c : cases) {
        auto source = Source(c.wire);
        HttpStream body(source, -1, /*recv=*/true, /*http1_1=*/true);
        EXPECT_EQ(ReadAll(body, 1024).bytes, c.body) << c.name;
        EXPECT_EQ(source->GetLength() - source->GetPosition(), c.restAfterBody) << c.name;
        EXPECT_TRUE(body.EndOfStream()) << c.name;
    }
}

// Every one is marked as the sender's fault, which a server answers with 400.
TEST(HttpStreamReadTest, BadChunkSizes) {
    struct Case {
        const char* name;
        std::string wire;
        std::string message;
    };
    // "stoull" is the message both for text that is no number and for values over 64 bits; the
    // next test tells the two apart by class. The padded size would still equal 5, so that row
    // shows that line length is limited apart from the value, and extensions count towards it.
    const Case cases[] = {
        {"not a number", "xyz\r\n", "stoull"},
        {"negative", "-1\r\nabc\r\n", "stoull"},
        {"negative after blanks", "  -5\r\n", "stoull"},
        {"plus sign", "+5\r\nhello\r\n0\r\n\r\n", "stoull"},
        {"beyond 64 bits", "1ffffffffffffffff\r\n", "stoull"},
        {"17 digits f", std::string(17, 'f') + "\r\n", "stoull"},
        // std::stoull read these as 5; other peers as 0 or as nothing.
        {"0x prefix", "0x5\r\nhello\r\n0\r\n\r\n", "stoull"},
        {"text after the digits", "5zz\r\nhello\r\n0\r\n\r\n", "stoull"},
        {"blank inside the digits", "1 0\r\nhello\r\n0\r\n\r\n", "stoull"},
        {"size line too long", std::string(70000, '0') + "5\r\nhello\r\n", "Chunk line too long"},
        {"extension of 1 MB", "5;" + std::string(1024 * 1024, 'e') + "\r\nhello\r\n", "Chunk line too long"},
        {"bare CR in the size line", "5\r;x\r\nhello\r\n0\r\n\r\n", "Chunk line with a bare CR"},
        {"bare CR in a trailer line", "0\r\nX: a\rb\r\n\r\n", "Chunk line with a bare CR"},
        // Once the excess was taken for the chunk's line end and the next size read after it.
        {"data longer than its size", "5\r\nabcdeXX\r\n0\r\n\r\n", "Chunk data not followed by a line end"},
        {"CR without LF after the data", "5\r\nabcde\rX\n0\r\n\r\n", "Chunk data not followed by a line end"},
        {"trailer line too long", "0\r\nX: " + std::string(70000, 'x') + "\r\n\r\n", "Chunk trailer section too long"},
    };
    for (const Case& c : cases) {
        HttpStream body(Source(c.wire), -1, /*recv=*/true, /*http1_1=*/true);
        uint8_t buffer[64];
        try {
            while (body.Read(buffer, sizeof(buffer)) != 0) {
            }
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const MalformedChunkedBody& error) {
            // The marker type is caught before std::exception because the thrown object is both,
            // and the general handler would otherwise take it. The message is reached by a cast
            // across to std::exception, which throws std::bad_cast if the object does not derive
            // from it.
            EXPECT_EQ(std::string(dynamic_cast<const std::exception&>(error).what()), c.message) << c.name;
        } catch (const std::exception& error) {
            ADD_FAILURE() << c.name << ": unmarked " << error.what();
        }
    }
}

TEST(HttpStreamReadTest, ChunkSizesThatAreNoNumberKeepTheirStandardClasses) {
    HttpStream notANumber(Source("xyz\r\n"), -1, /*recv=*/true, /*http1_1=*/true);
    HttpStream tooLarge(Source("1ffffffffffffffff\r\n"), -1, /*recv=*/true, /*http1_1=*/true);
    // One byte is enough, since the size line is parsed before any data can be delivered.
    uint8_t byte;
    EXPECT_THROW(notANumber.Read(&byte, 1), std::invalid_argument);
    EXPECT_THROW(tooLarge.Read(&byte, 1), std::out_of_range);
}

TEST(HttpStreamReadTest, EndlessTrailerSectionIsCut) {
    std::string wire = "0\r\n";
    // Each line is only 28 bytes, but together they come to 1,120,000, so it is the total of the
    // section that trips the limit and not a single long line.
    for (int i = 0; i < 40000; ++i) wire += "X-Filler: 0123456789012345\r\n";
    HttpStream body(Source(wire), -1, /*recv=*/true, /*http1_1=*/true);
    EXPECT_EQ(ErrorOf(body), "Chunk trailer section too long");
}

TEST(HttpStreamReadTest, ConnectionEndingInsideTheBody) {
    struct Case {
        const char* name;
        std::string wire;
        int64_t length;
        std::string message;
    };
    // A length of -1 selects chunked framing here. "10" is hexadecimal, hence the 16 in the
    // messages; the bounded row has 4 of 10 bytes, leaving 6 expected.
    const Case cases[] = {
        {"length-bounded", "abcd", 10, "Incomplete Read: 4 bytes read, 6 more expected"},
        {"inside a chunk", "10\r\nabcd", -1, "Incomplete Read (chunked): 4 of 16 bytes in current chunk"},
        {"right after a size line", "10\r\n", -1,
         "Incomplete Read (chunked): connection closed after chunk size, 0 of 16 bytes"},
        // Whole chunks are no whole body: only the last chunk ends it.
        {"where the next size line belongs", "3\r\nabc\r\n", -1,
         "Incomplete Read (chunked): connection closed before the last chunk, 3 bytes read"},
        {"inside a size line", "3\r\nabc\r\n1", -1,
         "Incomplete Read (chunked): connection closed before the last chunk, 3 bytes read"},
        {"before any chunk", "", -1,
         "Incomplete Read (chunked): connection closed before the last chunk, 0 bytes read"},
    };
    for (const Case& c : cases) {
        HttpStream body(Source(c.wire), c.length, /*recv=*/true, /*http1_1=*/true);
        EXPECT_EQ(ErrorOf(body), c.message) << c.name;
        // Reading again after the failure must fail again and not look like a normal end. Only the
        // prefix is compared, since rfind from position 0 can match nowhere but at the start.
        EXPECT_EQ(ErrorOf(body).rfind("Incomplete Read", 0), 0u) << c.name << ", again";
    }
}

TEST(HttpStreamReadTest, LengthBoundedAndCloseDelimited) {
    auto source = Source("0123456789REST");
    HttpStream bounded(source, 10, /*recv=*/true, /*http1_1=*/true);
    EXPECT_EQ(bounded.GetLength(), 10);
    EXPECT_FALSE(bounded.EndOfStream());
    // The last data read is cut to the 2 bytes left of the 10, so REST stays in the source for
    // whoever reads next.
    EXPECT_EQ(ReadAll(bounded, 4).sizes, (std::vector<uint64_t>{4, 4, 2, 0}));
    EXPECT_TRUE(bounded.EndOfStream());
    EXPECT_EQ(source->GetPosition(), 10);

    HttpStream empty(Source("abc"), 0, /*recv=*/true, /*http1_1=*/true);
    EXPECT_TRUE(empty.EndOfStream());
    EXPECT_EQ(ReadAll(empty, 4).bytes, "");

    // Without a length or chunking, the source running dry is the normal end of the body and not
    // an incomplete read.
    HttpStream toClose(Source("all of it"), -1, /*recv=*/true, /*http1_1=*/false);
    EXPECT_EQ(ReadAll(toClose, 4).bytes, "all of it");
    EXPECT_TRUE(toClose.EndOfStream());
    EXPECT_FALSE(toClose.CanRead());
}

TEST(HttpStreamWriteTest, ChunkedWritesFrameEachCallAndEndOnce) {
    auto sink = std::make_shared<MemoryStream>(/*writable=*/true);
    {
        HttpStream body(sink, -1, /*recv=*/false, /*http1_1=*/true);
        EXPECT_TRUE(body.CanWrite());
        EXPECT_FALSE(body.CanRead());
        std::string three = "abc";
        std::string many(300, 'z');
        EXPECT_EQ(body.Write(reinterpret_cast<const uint8_t*>(three.data()), 3), 3u);
        // A zero-size chunk is the end marker, so framing an empty write would finish the body
        // early.
        EXPECT_EQ(body.Write(nullptr, 0), 0u) << "no empty chunk";
        // 300 is 12c in hexadecimal, the size line expected in the sink below.
        EXPECT_EQ(body.Write(reinterpret_cast<const uint8_t*>(many.data()), 300), 300u);
        body.Close();
        body.Close();
        // Position counts payload only, 3 + 300, without size lines or line ends.
        EXPECT_EQ(body.GetPosition(), 303);
        EXPECT_FALSE(body.CanWrite());
    }
    EXPECT_EQ(Text(sink->GetBuffer()), "3\r\nabc\r\n12c\r\n" + std::string(300, 'z') + "\r\n0\r\n\r\n");

    auto unclosed = std::make_shared<MemoryStream>(/*writable=*/true);
    { HttpStream body(unclosed, -1, /*recv=*/false, /*http1_1=*/true); }
    // Nothing was written or closed here, so the destructor alone produced the last chunk.
    EXPECT_EQ(Text(unclosed->GetBuffer()), "0\r\n\r\n");
}

TEST(HttpStreamWriteTest, LengthBoundedWriterStopsAtTheLength) {
    auto sink = std::make_shared<MemoryStream>(/*writable=*/true);
    HttpStream body(sink, 5, /*recv=*/false, /*http1_1=*/true);
    const uint8_t bytes[] = "12345678";
    // Write takes what still fits and reports it, 5 of 8 and then 0, whereas WriteBlock throws
    // once its bytes exceed the remaining length.
    EXPECT_EQ(body.Write(bytes, 8), 5u);
    EXPECT_EQ(body.Write(bytes, 8), 0u);
    EXPECT_THROW(body.WriteBlock(bytes, 1), std::out_of_range);
    EXPECT_EQ(Text(sink->GetBuffer()), "12345");
}

TEST(HttpStreamWriteTest, CloseDoesNothingOutsideChunkedWriting) {
    struct Case {
        const char* name;
        int64_t length;
        bool recv;
        bool http1_1;
    };
    const Case cases[] = {
        {"reader", -1, true, true},
        {"length-bounded writer", 5, false, true},
        {"HTTP/1.0 writer", -1, false, false},
    };
    for (const Case& c : cases) {
        auto inner = Source("3\r\nabc\r\n0\r\n\r\n");
        {
            HttpStream body(inner, c.length, c.recv, c.http1_1);
            body.Close();
            if (c.recv) {
                EXPECT_EQ(ReadAll(body, 16).bytes, "abc") << c.name << ": still readable";
            }
        }
        // Measured after the destructor has run as well as Close; 13 is the size the buffer
        // started with, 3 + 5 + 5.
        EXPECT_EQ(inner->GetLength(), 13) << c.name << ": nothing written";
    }
}

TEST(HttpStreamWriteTest, LastChunkFailureIsDropped) {
    // The sink refuses writes, so sending the last chunk fails inside Close. The destructor also
    // runs when the test ends, and an exception leaving it would terminate the program.
    auto readOnly = std::make_shared<MemoryStream>(/*writable=*/false);
    HttpStream body(readOnly, -1, /*recv=*/false, /*http1_1=*/true);
    EXPECT_NO_THROW(body.Close());
}

}  // namespace
