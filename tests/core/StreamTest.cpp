/*
 * Checks what the base Stream builds on top of the virtual calls of a concrete stream: single
 * bytes, block reads and writes, copies and timeouts. Most tests drive a RecordingStream, which
 * notes the length of each request, and compare that list, so both the bytes moved and the way
 * they were split are fixed. Others use a bare Stream to show its defaults. In the copy tests the
 * source decides when to stop, and the destination's own end report must not.
 */
#include "framework/core/Stream.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/core/support/RecordingStream.hpp"

namespace {

using Velmor::Framework::Streams::Stream;
using Velmor::Tests::RecordingStream;
using Requests = std::vector<uint64_t>;

TEST(StreamTest, ReadByteGivesEveryByteValueAndMinusOneAtTheEnd) {
    // The explicit length keeps the zero byte in the data. Byte 0xff must arrive as 255, apart
    // from the -1 that marks the end.
    RecordingStream stream(std::string("\xff\x00", 2));
    EXPECT_EQ(stream.ReadByte(), 255);
    EXPECT_EQ(stream.ReadByte(), 0);
    EXPECT_EQ(stream.ReadByte(), -1);
}

TEST(StreamTest, ReadBlockReadsPiecesOfAtMost1024UntilAReadGivesNothing) {
    RecordingStream stream(std::string(2500, 'x'));
    std::vector<uint8_t> buffer(3000);
    EXPECT_EQ(stream.ReadBlock(buffer.data(), buffer.size()), 2500u);
    // The third request is 3000 - 2048 = 952, of which only 452 bytes come. The loop goes on after
    // a short read and asks for the 500 still missing; that read gives nothing and ends it.
    EXPECT_EQ(stream.readRequests, (Requests{1024, 1024, 952, 500}));
}

TEST(StreamTest, WriteBlockSplitsIntoPiecesOf1024) {
    RecordingStream stream;
    std::string text(2500, 'y');
    stream.WriteBlock(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // 2500 = 1024 + 1024 + 452.
    EXPECT_EQ(stream.writeRequests, (Requests{1024, 1024, 452}));
    EXPECT_EQ(stream.written, text);
}

TEST(StreamTest, WriteBlockOfNothingCallsNothing) {
    RecordingStream stream;
    // With length 0 the pointer is not used, so null is allowed.
    stream.WriteBlock(nullptr, 0);
    EXPECT_TRUE(stream.writeRequests.empty());
}

TEST(StreamTest, WriteBlockContinuesAfterAShortWrite) {
    RecordingStream stream;
    // Lets each write take at most 100 bytes. The next request then covers the whole remainder:
    // 250, then 150, then 50. Counting a piece as done after one write would lose text.
    stream.writeLimit = 100;
    std::string text(250, 'z');
    stream.WriteBlock(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    EXPECT_EQ(stream.writeRequests, (Requests{250, 150, 50}));
    EXPECT_EQ(stream.written, text);
}

// A write that takes zero bytes has to end in an exception, because repeating it would make no
// progress.
TEST(StreamTest, WriteBlockThrowsWhenAPieceIsRefused) {
    Stream base;  // its Write takes nothing
    uint8_t byte = 1;
    try {
        base.WriteBlock(&byte, 1);
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Failed to write!");
    }
}

// A socket whose peer half-closed reports its end and still takes writes: stopping there
// would cut the response short without a word.
TEST(StreamTest, WriteBlockWritesEverythingToAStreamAtItsEnd) {
    RecordingStream stream;
    stream.endAfterWrites = 0;
    // Three pieces long (1024, 1024, 952), so a check for the end between pieces would show as
    // missing text.
    std::string text(3000, 'e');
    stream.WriteBlock(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    EXPECT_EQ(stream.written, text);
}

TEST(StreamTest, WriteBlockThrowsWhenAStreamAtItsEndRefuses) {
    RecordingStream stream;
    stream.endAfterWrites = 1;
    // Now nothing is accepted. The end report is ignored, but a refusal is not, so the caller
    // learns that the data did not go out.
    stream.writeLimit = 0;
    std::string text(3000, 'e');
    EXPECT_THROW(stream.WriteBlock(reinterpret_cast<const uint8_t*>(text.data()), text.size()), std::out_of_range);
}

TEST(StreamTest, BaseDefaultsDoNothingAndAnswerFalseOrZero) {
    Stream base;
    uint8_t byte = 0;
    EXPECT_FALSE(base.EndOfStream());
    EXPECT_EQ(base.Read(&byte, 1), 0u);
    EXPECT_FALSE(base.CanRead());
    EXPECT_FALSE(base.CanWrite());
    EXPECT_FALSE(base.CanSeek());
    EXPECT_EQ(base.GetPosition(), 0);
    EXPECT_EQ(base.GetLength(), 0);  // not seekable
    // Follows from Read giving 0 bytes, which ReadByte reports as the end.
    EXPECT_EQ(base.ReadByte(), -1);
}

// A read of zero bytes gives nothing, which the copy takes for the end of the source. So "abc"
// stays uncopied and the loop stops after one request, but the flush still happens.
TEST(StreamTest, CopyToWithBufferSizeZeroReadsOnceWritesNothingAndFlushes) {
    auto source = std::make_shared<RecordingStream>("abc");
    auto destination = std::make_shared<RecordingStream>();
    source->CopyTo(destination, 0);
    EXPECT_EQ(source->readRequests, (Requests{0}));
    EXPECT_TRUE(destination->writeRequests.empty());
    EXPECT_EQ(destination->flushes, 1);
}

TEST(StreamTest, CopyToCopiesEverythingAndFlushesOnce) {
    auto source = std::make_shared<RecordingStream>(std::string(2100, 'c'));
    auto destination = std::make_shared<RecordingStream>();
    source->CopyTo(destination, 1024);
    EXPECT_EQ(destination->written, source->data);
    EXPECT_EQ(destination->flushes, 1);
}

TEST(StreamTest, CopiesRunToTheSourceEndWhateverTheDestinationReports) {
    auto source = std::make_shared<RecordingStream>(std::string(5000, 'c'));
    auto destination = std::make_shared<RecordingStream>();
    destination->endAfterWrites = 2;
    source->CopyTo(destination, 100);
    EXPECT_EQ(destination->written, source->data);
    EXPECT_EQ(destination->flushes, 1);

    auto limited = std::make_shared<RecordingStream>();
    limited->endAfterWrites = 0;
    // The first copy ran the source to its end, so it has to be set back before the second can
    // read anything.
    source->readPosition = 0;
    source->CopyToLimit(limited, 3000, 100);
    EXPECT_EQ(limited->written, source->data.substr(0, 3000));
}

TEST(StreamTest, CopyToLimitReadsNoMoreThanTheLimit) {
    struct Case {
        const char* name;
        uint64_t limit;
        uint64_t bufferSize;
        Requests reads;
        size_t copied;
    };
    // With limit 10 and buffer 4 the last request shrinks to the 2 bytes still allowed; asking for
    // 4 would take bytes meant for the next reader of the source. In the third case 12 bytes come
    // as 8 and 4, and a further request of 8 finds the end. The single flush is expected even when
    // the limit is 0.
    const Case cases[] = {
        {"limit in buffer-sized steps", 10, 4, {4, 4, 2}, 10},
        {"limit zero copies nothing", 0, 4, {}, 0},
        {"source shorter than limit", 100, 8, {8, 8, 8}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = std::make_shared<RecordingStream>("0123456789ab");
        auto destination = std::make_shared<RecordingStream>();
        source->CopyToLimit(destination, c.limit, c.bufferSize);
        EXPECT_EQ(source->readRequests, c.reads);
        EXPECT_EQ(destination->written, source->data.substr(0, c.copied));
        EXPECT_EQ(destination->flushes, 1);
    }
}

TEST(StreamTest, TimeoutsAsSpansPassWholeSecondsAndNegativeAsZero) {
    RecordingStream stream;
    stream.SetSendTimeout(Velmor::Framework::Date::TimeSpan(int64_t{-5}));
    stream.SetRecvTimeout(Velmor::Framework::Date::TimeSpan(int64_t{90}));
    // The stored timeout is unsigned, so -5 passed on unchanged would wrap to a huge wait.
    EXPECT_EQ(stream.sendTimeout, 0u);
    EXPECT_EQ(stream.recvTimeout, 90u);
}

}  // namespace
