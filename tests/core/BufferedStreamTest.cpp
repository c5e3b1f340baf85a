/*
 * Checks how a buffering wrapper passes reads, writes and closing on to the stream it wraps. Each
 * test wraps a recording or in-memory stream, works through the wrapper, and then compares the
 * results with what should have reached the inner stream. The recorded request sizes show when the
 * buffer was loaded, which the returned bytes alone cannot tell.
 */
#include "framework/core/BufferedStream.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/core/MemoryStream.hpp"
#include "tests/core/support/RecordingStream.hpp"

namespace {

using Velmor::Framework::Streams::BufferedStream;
using Velmor::Framework::Streams::MemoryStream;
using Velmor::Tests::RecordingStream;
using Requests = std::vector<uint64_t>;

TEST(BufferedStreamTest, SmallReadsCostOneInnerReadPerBufferLoad) {
    auto inner = std::make_shared<RecordingStream>("0123456789");
    BufferedStream stream(inner, 1024);
    for (char expected = '0'; expected <= '9'; ++expected) EXPECT_EQ(stream.ReadByte(), expected);
    // One request of the full buffer size serves all ten bytes. The read at the end of the data
    // has to ask again, which adds the second 1024 below.
    EXPECT_EQ(inner->readRequests, (Requests{1024}));
    EXPECT_EQ(stream.ReadByte(), -1);
    EXPECT_EQ(inner->readRequests, (Requests{1024, 1024}));
}

TEST(BufferedStreamTest, LargeReadOfAnEmptyBufferGoesStraightThrough) {
    auto inner = std::make_shared<RecordingStream>(std::string(5000, 'l'));
    BufferedStream stream(inner, 1024);
    std::vector<uint8_t> buffer(4096);
    // With nothing buffered and 4096 above the buffer size of 1024, the inner stream sees the
    // caller's own size.
    EXPECT_EQ(stream.Read(buffer.data(), buffer.size()), 4096u);
    EXPECT_EQ(inner->readRequests, (Requests{4096}));
}

TEST(BufferedStreamTest, ReadHandsOutOnlyBufferedBytesWhileThereAreAny) {
    auto inner = std::make_shared<RecordingStream>("abcdefgh");
    BufferedStream stream(inner, 5);
    uint8_t buffer[4096] = {};
    EXPECT_EQ(stream.Read(buffer, 2), 2u);
    // The first load took "abcde" and two bytes are gone, so a short count here does not mean the
    // end of the data.
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 3u);  // the rest of the buffer only
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "cde");
    EXPECT_EQ(inner->readRequests, (Requests{5}));
    // The buffer is empty and 2 is less than its size, so it is loaded again with a request for 5,
    // although "fgh" is all that remains.
    EXPECT_EQ(stream.Read(buffer, 2), 2u);
    EXPECT_EQ(inner->readRequests, (Requests{5, 5}));
}

TEST(BufferedStreamTest, EndAndReadabilityWaitForTheBufferedBytes) {
    auto inner = std::make_shared<RecordingStream>("ab");
    inner->endAfterWrites = 0;  // the inner stream reports its end from the start
    BufferedStream stream(inner, 16);
    EXPECT_EQ(stream.ReadByte(), 'a');
    EXPECT_FALSE(stream.EndOfStream());
    EXPECT_EQ(stream.ReadByte(), 'b');
    EXPECT_TRUE(stream.EndOfStream());
}

TEST(BufferedStreamTest, WritesPassThroughAndNothingSeeksOrFlushesTheInnerStream) {
    auto inner = std::make_shared<RecordingStream>("xyz");
    BufferedStream stream(inner, 16);
    stream.WriteBlock(reinterpret_cast<const uint8_t*>("out"), 3);
    EXPECT_EQ(inner->written, "out");
    stream.Flush();
    EXPECT_EQ(inner->flushes, 0);
    EXPECT_FALSE(stream.CanSeek());
}

TEST(BufferedStreamTest, LengthIsZeroEvenOverASeekableStream) {
    auto inner = std::make_shared<MemoryStream>(/*writable=*/true);
    inner->GetBuffer().assign(10, 'm');
    BufferedStream stream(inner, 4);
    // The inner stream holds ten bytes, yet the wrapper answers 0.
    EXPECT_EQ(stream.GetLength(), 0);
    EXPECT_EQ(stream.GetPosition(), 0);
}

TEST(BufferedStreamTest, ClosePassesToTheInnerStream) {
    auto inner = std::make_shared<MemoryStream>(/*writable=*/true);
    inner->GetBuffer().assign(3, 'm');
    BufferedStream stream(inner, 4);
    stream.Close();
    EXPECT_EQ(inner->GetLength(), 0);
}

}  // namespace
