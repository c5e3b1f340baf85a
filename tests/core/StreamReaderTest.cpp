/*
 * Checks how StreamReader and its base TextReader split a stream into characters, lines and
 * blocks, and where they leave the stream afterwards. The parameterised cases run over a
 * MemoryStream and over a file, since both have to give the same results. Two recording doubles
 * replace the source and the target to show which block sizes the base class asks for and how it
 * passes text on. The remaining cases cover opening by path, rewinding and a FileStream subclass
 * whose Read must not be bypassed.
 */
#include "framework/core/StreamReader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/core/BufferedStream.hpp"
#include "framework/core/FileStream.hpp"
#include "framework/core/MemoryStream.hpp"
#include "framework/core/TextWriter.hpp"
#include "tests/core/support/TempDir.hpp"

namespace {

using Velmor::Framework::Streams::BufferedStream;
using Velmor::Framework::Streams::FileStream;
using Velmor::Framework::Streams::MemoryStream;
using Velmor::Framework::Streams::SeekOrigin;
using Velmor::Framework::Streams::Stream;
using Velmor::Framework::TextStreams::StreamReader;
using Velmor::Framework::TextStreams::TextReader;
using Velmor::Framework::TextStreams::TextWriter;
using Velmor::Tests::TempDir;
using Lines = std::vector<std::string>;

// Fills the buffer directly instead of calling Write, so the stream still stands at its first byte
// when the reader gets it.
std::shared_ptr<MemoryStream> MemoryWith(const std::string& bytes) {
    auto stream = std::make_shared<MemoryStream>(/*writable=*/true);
    stream->GetBuffer().assign(bytes.begin(), bytes.end());
    return stream;
}

// The line and character reads take a different road over a plain FileStream than over any
// other stream, so every reading case runs over both.
class StreamReaderTest : public ::testing::TestWithParam<const char*> {
protected:
    // Each call over a file writes input.txt anew, so a loop over several cases has to drop the
    // previous reader first, as the loops below do by declaring it inside the body.
    StreamReader ReaderOver(const std::string& bytes) {
        if (std::string(GetParam()) == "memory") return StreamReader(MemoryWith(bytes));
        return StreamReader(std::make_shared<FileStream>(dir.File("input.txt", bytes), "rb"));
    }

    // A member of the fixture, so the directory outlives the readers that a test body creates over
    // it.
    TempDir dir;
};

INSTANTIATE_TEST_SUITE_P(Sources, StreamReaderTest, ::testing::Values("memory", "file"),
                         [](const auto& info) { return std::string(info.param); });

// Calls ReadLine until it returns false and gives every line it returned true with.
Lines LinesOf(TextReader& reader, const std::function<bool(TextReader&, std::string&)>& readLine) {
    Lines lines;
    std::string line;
    while (readLine(reader, line)) {
        lines.push_back(line);
        // Cleared so that nothing of the previous line can slip into the next entry, whether the
        // read assigns or appends.
        line.clear();
    }
    return lines;
}

TEST_P(StreamReaderTest, ReadLineRemovesOneCarriageReturnBeforeTheLineFeed) {
    struct Case {
        const char* name;
        std::string input;
        Lines lines;
    };
    // A line feed alone is a line that happens to be empty, so the read returns true; only the end
    // of the input returns false. One carriage return is removed even where the input ends without
    // a line feed, as in "a\nb\r".
    const Case cases[] = {
        {"CR LF then last line without end", "a\r\nb", {"a", "b"}},
        {"only one CR is removed", "a\r\r\n", {"a\r"}},
        {"a lone line feed is an empty line", "\n", {""}},
        {"CR inside a line stays", "a\rb\n", {"a\rb"}},
        {"CR at the very end is removed", "a\nb\r", {"a", "b"}},
        {"empty input has no line", "", {}},
        {"bytes 0x80 and up pass", "\xc3\xa9\xff\n", {"\xc3\xa9\xff"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamReader reader = ReaderOver(c.input);
        EXPECT_EQ(LinesOf(reader, [](TextReader& r, std::string& l) { return r.ReadLine(l); }), c.lines);
        // A read that finds no line must leave the caller's string as it was.
        std::string after = "kept";
        EXPECT_FALSE(reader.ReadLine(after));
        EXPECT_EQ(after, "kept");
    }
}

TEST_P(StreamReaderTest, ReadLineHttpDropsEveryCarriageReturnAndStopsAtTheBlankLine) {
    struct Case {
        const char* name;
        std::string input;
        Lines lines;
    };
    // A blank line returns false just as the end of the input does, so a loop over the head stops
    // by itself and "ignored" is never reached. Because carriage returns are dropped before the
    // line is judged, "\r\r\n" counts as blank too.
    const Case cases[] = {
        {"carriage returns dropped anywhere", "a\rb\n", {"ab"}},
        {"a lone line feed is false", "\n", {}},
        {"head lines up to the blank line",
         "GET / HTTP/1.1\r\nHost: x\r\n\r\nignored\r\n",
         {"GET / HTTP/1.1", "Host: x"}},
        {"last line without line feed", "a\r\nb", {"a", "b"}},
        {"line of only carriage returns is blank", "\r\r\nb\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamReader reader = ReaderOver(c.input);
        EXPECT_EQ(LinesOf(reader, [](TextReader& r, std::string& l) { return r.ReadLineHttp(l); }), c.lines);
    }
}

TEST_P(StreamReaderTest, ReadLineHttpLeavesTheStreamAtTheFirstByteOfTheBody) {
    StreamReader reader = ReaderOver("Content-Length: 4\r\n\r\nBODY");
    std::string line;
    EXPECT_TRUE(reader.ReadLineHttp(line));
    EXPECT_EQ(line, "Content-Length: 4");
    line.clear();
    EXPECT_FALSE(reader.ReadLineHttp(line));
    EXPECT_EQ(line, "");
    // Asks the stream itself, not the reader. If the reader had read ahead and kept bytes, the
    // body would be missing here.
    EXPECT_EQ(reader.GetStream()->ReadByte(), 'B');
}

// Lines longer than any read buffer below the reader, and lines whose line feed falls on
// either side of a 4 KiB boundary, come whole, and each read leaves the stream right after
// its line feed, so that another reader can take the bytes that follow.
TEST_P(StreamReaderTest, LongLinesComeWholeAndLeaveTheStreamRightAfterTheirLineFeed) {
    // Each line ends in CR CR LF, of which ReadLine removes the LF and one CR.
    std::vector<size_t> lengths = {4094, 4095, 4096, 1, 0, 70000, 4097, 8191};
    std::string input;
    // The first line is 4094 characters plus two carriage returns, which fill exactly 4096 bytes
    // and put its line feed just behind that boundary. Length 0 gives a line holding just the one
    // carriage return that remains.
    for (size_t length : lengths) input += std::string(length, 'x') + "\r\r\n";
    input += "tail";
    StreamReader reader = ReaderOver(input);
    std::shared_ptr<Stream> stream = reader.GetStream();
    int64_t position = 0;
    for (size_t length : lengths) {
        std::string read;
        // ASSERT, because after a failed read the positions expected for the following lines would
        // mean nothing.
        ASSERT_TRUE(reader.ReadLine(read));
        EXPECT_EQ(read, std::string(length, 'x') + "\r");
        // The 3 stands for the two carriage returns and the line feed, so the stream is at
        // 4094+3=4097 after the first line.
        position += static_cast<int64_t>(length) + 3;
        EXPECT_EQ(stream->GetPosition(), position);
    }
    uint8_t rest[8] = {};
    // Eight bytes are requested but four remain, which also shows that nothing follows the tail.
    EXPECT_EQ(stream->Read(rest, sizeof rest), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rest), 4), "tail");
}

TEST_P(StreamReaderTest, ReadAllLinesGivesTheRemainingLines) {
    struct Case {
        const char* name;
        std::string input;
        Lines lines;
    };
    const Case cases[] = {
        {"every line ended", "x\ny\n", {"x", "y"}},
        {"last line without end", "x\ny", {"x", "y"}},
        {"carriage returns at line ends", "x\r\ny\r", {"x", "y"}},
        {"empty lines kept", "\n\nz", {"", "", "z"}},
        {"empty input", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamReader reader = ReaderOver(c.input);
        // Starts with an entry of its own to show that ReadAllLines appends and does not replace.
        // A line feed at the very end adds no further empty line, but empty lines in between are
        // kept.
        Lines lines{"before"};
        reader.ReadAllLines(lines);
        Lines expected{"before"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(lines, expected);
    }
}

TEST_P(StreamReaderTest, ReadCharGivesEveryByteValueAndMinusOneOnlyAtTheEnd) {
    // The explicit length keeps the zero byte. Bytes 255 and 0 must be told apart from the -1 that
    // marks the end, and asking again after the end gives -1 once more.
    StreamReader reader = ReaderOver(std::string("\xff\x00\n", 3));
    EXPECT_EQ(reader.ReadChar(), 255);
    EXPECT_EQ(reader.ReadChar(), 0);
    EXPECT_EQ(reader.ReadChar(), '\n');
    EXPECT_EQ(reader.ReadChar(), -1);
    EXPECT_EQ(reader.ReadChar(), -1);
}

TEST_P(StreamReaderTest, OnceTheEndIsSeenLineWholeTextAndCopyReadsReturnAtOnce) {
    StreamReader reader = ReaderOver("one\ntwo\n");
    Lines lines;
    reader.ReadAllLines(lines);
    std::string line;
    EXPECT_FALSE(reader.ReadLine(line));
    // Rewind moves the stream back to the start but the reader still remembers the end, so the
    // whole-text and line reads below give nothing. The list therefore keeps its two lines instead
    // of growing to four.
    ASSERT_TRUE(reader.Rewind());
    EXPECT_EQ(reader.ReadToEnd(), "");
    reader.ReadAllLines(lines);
    EXPECT_EQ(lines, (Lines{"one", "two"}));
    EXPECT_FALSE(reader.ReadLineHttp(line));
    EXPECT_EQ(reader.ReadChar(), 'o');  // the character read does not look at the end flag
}

// Each kind of read starts at the exact byte where the previous one stopped: 'a' is taken, the
// line read gives "b" and consumes its line feed, the block of three is "cd\n", and the rest
// follows.
TEST_P(StreamReaderTest, MixedReadsContinueWhereTheLastStopped) {
    StreamReader reader = ReaderOver("ab\ncd\nrest of it");
    EXPECT_EQ(reader.ReadChar(), 'a');
    EXPECT_EQ(reader.ReadLine(), "b");
    std::string block;
    EXPECT_TRUE(reader.ReadBlock(block, 3));
    EXPECT_EQ(block, "cd\n");
    EXPECT_EQ(reader.ReadToEnd(), "rest of it");
}

TEST(StreamReaderBlockTest, ReadBlockAppendsWhatTheStreamGives) {
    StreamReader reader(MemoryWith("12345"));
    std::string text = "x";
    EXPECT_TRUE(reader.ReadBlock(text, 3));
    EXPECT_EQ(text, "x123");
    // Two of the ten requested bytes are left, and a short block still returns true. Only a block
    // without any byte returns false, and it leaves the text alone.
    EXPECT_TRUE(reader.ReadBlock(text, 10));
    EXPECT_EQ(text, "x12345");
    EXPECT_FALSE(reader.ReadBlock(text, 10));
    EXPECT_EQ(text, "x12345");
}

TEST(StreamReaderBlockTest, ReadToEndReadsEveryByteOfALargeInput) {
    std::string input;
    // 251 does not divide the block size, so a block that was lost, repeated or swapped would
    // change the text. The length of 2500 also leaves a partial last block, and zero bytes occur
    // along the way.
    for (int i = 0; i < 2500; ++i) input.push_back(static_cast<char>(i % 251));
    StreamReader reader(MemoryWith(input));
    std::string text = "head:";
    reader.ReadToEnd(text);
    EXPECT_EQ(text, "head:" + input);
}

// A reader over a text that records the block length of every ReadBlock.
class RecordingReader : public TextReader {
public:
    explicit RecordingReader(std::string input) : input(std::move(input)) {}
    // The position grows only by what was actually handed out, so it stops at the size of the
    // input, where substr gives an empty string; beyond it substr would throw. The request is
    // recorded even when nothing is left.
    bool ReadBlock(std::string& text, uint64_t length) override {
        requests.push_back(length);
        std::string piece = input.substr(position, length);
        position += piece.size();
        text += piece;
        return !piece.empty();
    }
    std::string input;
    size_t position = 0;
    std::vector<uint64_t> requests;
};

class RecordingWriter : public TextWriter {
public:
    // Keeps one entry per call, so a test can see how the text was divided and not just its sum.
    void WriteData(const char* data, uint64_t length) override { calls.emplace_back(data, length); }
    std::vector<std::string> calls;
};

TEST(TextReaderTest, ReadToEndAsksForBlocksOf1024UntilOneGivesNothing) {
    RecordingReader reader(std::string(2500, 'r'));
    EXPECT_EQ(reader.ReadToEnd().size(), 2500u);
    // The blocks yield 1024, 1024 and 452 bytes, and a fourth request yields none. The short third
    // block is not taken as the end.
    EXPECT_EQ(reader.requests, (std::vector<uint64_t>{1024, 1024, 1024, 1024}));
}

TEST(TextReaderTest, CopyToHandsEachBlockToTheWriterInOneCall) {
    RecordingReader reader("0123456789");
    RecordingWriter writer;
    reader.CopyTo(writer, 4);
    // Ten characters in blocks of four arrive as 4, 4 and 2, and the empty block that ends the
    // copy is not passed to the writer.
    EXPECT_EQ(writer.calls, (std::vector<std::string>{"0123", "4567", "89"}));
}

TEST(TextReaderTest, CharacterReadsOfAReaderGoThroughItsOneByteBlocks) {
    RecordingReader reader("a\r\nb");
    EXPECT_EQ(reader.ReadLine(), "a");
    EXPECT_EQ(reader.ReadChar(), 'b');
    EXPECT_EQ(reader.ReadChar(), -1);
    // The line takes three requests for a, carriage return and line feed, then b takes one and the
    // end takes one. The parentheses matter: this is five elements of value 1, whereas braces
    // would make a list of 5 and 1.
    EXPECT_EQ(reader.requests, std::vector<uint64_t>(5, 1));
}

TEST(TextReaderTest, BaseRewindIsNotPossible) {
    RecordingReader reader("x");
    EXPECT_FALSE(reader.Rewind());
}

TEST(StreamReaderOpenTest, MissingFileThrowsOnTheFirstRead) {
    TempDir dir;
    // Constructing a reader on a missing path does not throw; the failure appears with the first
    // read, so callers have to expect it there.
    StreamReader reader(dir.path / "missing.txt");
    try {
        reader.ReadChar();
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Cannot read from stream");
    }
    std::string text = "kept";
    // The second failing read shows that the exception leaves text already collected by the caller
    // unchanged.
    EXPECT_THROW(reader.ReadBlock(text, 10), std::runtime_error);
    EXPECT_EQ(text, "kept");
}

TEST(StreamReaderOpenTest, PathConstructorReadsTheFile) {
    TempDir dir;
    StreamReader reader(dir.File("in.txt", "first\r\nsecond"));
    Lines lines;
    reader.ReadAllLines(lines);
    EXPECT_EQ(lines, (Lines{"first", "second"}));
}

TEST(StreamReaderOpenTest, RewindSeeksOnlySeekableStreams) {
    auto memory = MemoryWith("abc");
    StreamReader seekable(memory);
    EXPECT_EQ(seekable.ReadChar(), 'a');
    EXPECT_TRUE(seekable.Rewind());
    EXPECT_EQ(seekable.ReadChar(), 'a');

    // The memory stream underneath could seek, but the reader sees only the BufferedStream, which
    // does not offer it. The refused Rewind must not disturb the position either, so the next
    // character is 'b' and not 'a'.
    StreamReader unseekable(std::make_shared<BufferedStream>(MemoryWith("abc"), 16));
    EXPECT_EQ(unseekable.ReadChar(), 'a');
    EXPECT_FALSE(unseekable.Rewind());
    EXPECT_EQ(unseekable.ReadChar(), 'b');
}

TEST(StreamReaderOpenTest, ReaderOverAFileStreamSubclassUsesItsRead) {
    // Counts Reads, so a reader that bypassed an override would show.
    class CountingFileStream : public FileStream {
    public:
        using FileStream::FileStream;
        // Counts and then forwards to the base class, so the reader still gets the real bytes.
        uint64_t Read(uint8_t* buffer, uint64_t length) override {
            ++reads;
            return FileStream::Read(buffer, length);
        }
        int reads = 0;
    };
    TempDir dir;
    auto stream = std::make_shared<CountingFileStream>(dir.File("c.txt", "ab\n"), "rb");
    StreamReader reader(stream);
    EXPECT_EQ(reader.ReadLine(), "ab");
    // Three calls mean one Read each for a, b and the line feed. Fewer would mean that the
    // subclass was handled like a plain FileStream or that the reader asked for larger blocks.
    EXPECT_EQ(stream->reads, 3);
}

}  // namespace
