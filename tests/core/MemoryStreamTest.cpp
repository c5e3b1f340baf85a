/*
 * Tests the in-memory stream, whose single position is shared by reads and writes over one growing
 * byte buffer. Each test writes through the small helper or directly, moves the position with
 * Seek, and then checks the buffer, the length or the returned counts. The edge cases are
 * positions outside the data, a stream opened as not writable, and use after Close.
 */
#include "framework/core/MemoryStream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Velmor::Framework::Streams::MemoryStream;
using Velmor::Framework::Streams::SeekOrigin;
using Bytes = std::vector<uint8_t>;

void Write(MemoryStream& stream, const std::string& text) {
    stream.WriteBlock(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(MemoryStreamTest, ReadsBackWhatWasWrittenAndStaysOpenAtTheEnd) {
    MemoryStream stream(/*writable=*/true);
    Write(stream, "abc");
    stream.Seek(0, SeekOrigin::Begin);
    uint8_t buffer[10] = {};
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
    // At the end a read returns 0 and the stream still does not report its end, so a reader has to
    // stop on the count and not on EndOfStream.
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0u);
    EXPECT_FALSE(stream.EndOfStream());
}

TEST(MemoryStreamTest, WriteBeyondTheEndFillsTheGapWithZeros) {
    MemoryStream stream(/*writable=*/true);
    stream.Seek(5, SeekOrigin::Begin);
    Write(stream, "xy");
    // The write starts at 5, so indexes 0 to 4 are filled with zeros and the position ends at
    // 5+2=7.
    EXPECT_EQ(stream.GetBuffer(), (Bytes{0, 0, 0, 0, 0, 'x', 'y'}));
    EXPECT_EQ(stream.GetPosition(), 7);
}

TEST(MemoryStreamTest, WriteInsideOverwritesAndWriteAtTheEndAppends) {
    MemoryStream stream(/*writable=*/true);
    Write(stream, "hello");
    stream.Seek(1, SeekOrigin::Begin);
    Write(stream, "EL");
    stream.Seek(0, SeekOrigin::End);
    Write(stream, "!");
    EXPECT_EQ(stream.GetBuffer(), (Bytes{'h', 'E', 'L', 'l', 'o', '!'}));
    EXPECT_EQ(stream.GetLength(), 6);
}

TEST(MemoryStreamTest, SeekCountsFromEachOriginWithoutLimit) {
    MemoryStream stream(/*writable=*/true);
    Write(stream, "0123456789");
    struct Case {
        const char* name;
        int64_t offset;
        SeekOrigin origin;
        int64_t position;
    };
    // The rows run on one stream of ten bytes and depend on their order: 4, 4+3=7, 7-5=2, 10-1=9,
    // 10+20=30. The unknown origin then leaves 30 in place, whereas FileStream counts it from the
    // end.
    const Case cases[] = {
        {"begin", 4, SeekOrigin::Begin, 4},
        {"current", 3, SeekOrigin::Current, 7},
        {"current backwards", -5, SeekOrigin::Current, 2},
        {"end", -1, SeekOrigin::End, 9},
        {"beyond the end", 20, SeekOrigin::End, 30},
        {"unknown origin changes nothing", 1, static_cast<SeekOrigin>(9), 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stream.Seek(c.offset, c.origin);
        EXPECT_EQ(stream.GetPosition(), c.position);
    }
    uint8_t byte = 0;
    EXPECT_EQ(stream.Read(&byte, 1), 0u);  // beyond the end
}

TEST(MemoryStreamTest, ReadOnlyStreamTakesNothing) {
    MemoryStream stream(/*writable=*/false);
    uint8_t byte = 'x';
    EXPECT_EQ(stream.Write(&byte, 1), 0u);
    EXPECT_FALSE(stream.CanWrite());
    EXPECT_TRUE(stream.CanRead());
    EXPECT_TRUE(stream.CanSeek());
    // Write reports a refusal through its count of 0, but WriteBlock has to place all the bytes
    // and so throws.
    EXPECT_THROW(stream.WriteBlock(&byte, 1), std::out_of_range);
}

TEST(MemoryStreamTest, CloseEmptiesTheStreamWhichStaysUsable) {
    MemoryStream stream(/*writable=*/true);
    Write(stream, "abc");
    stream.Close();
    EXPECT_EQ(stream.GetLength(), 0);
    // Puts the next write at index 0 wherever Close left the position; a later position would fill
    // the gap before 'z' with zeros.
    stream.Seek(0, SeekOrigin::Begin);
    Write(stream, "z");
    EXPECT_EQ(stream.GetBuffer(), Bytes{'z'});
}

TEST(MemoryStreamTest, WriteAtAWrappedPositionFailsWithoutCorruptingTheBytes) {
    MemoryStream stream(/*writable=*/true);
    Write(stream, "ab");
    // Seek itself accepts a target before the start, and the failure comes only with the write,
    // which must leave the two stored bytes as they were.
    stream.Seek(-10, SeekOrigin::Begin);
    uint8_t byte = 'x';
    EXPECT_ANY_THROW(stream.Write(&byte, 1));
    EXPECT_EQ(stream.GetBuffer(), (Bytes{'a', 'b'}));
}

}  // namespace
