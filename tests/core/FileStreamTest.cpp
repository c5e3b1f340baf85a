/*
 * Exercises FileStream over real files, temporary FILE handles and one FILE whose writes go to a
 * callback. Most cases make a TempDir, open a stream on a path inside it and compare flags, byte
 * counts, positions or exception texts. Small helpers turn strings into byte buffers and
 * exceptions into text, so that a case reads as plain comparisons. Where a file is read back by
 * path, the writing stream is closed or destroyed first, because bytes may still wait in the
 * FILE's buffer.
 */
#include "framework/core/FileStream.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/core/support/TempDir.hpp"

namespace {

using Velmor::Framework::Streams::FileStream;
using Velmor::Framework::Streams::SeekOrigin;
using Velmor::Tests::TempDir;

uint64_t WriteText(FileStream& stream, const std::string& text) {
    return stream.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Allocates the full length first, then shrinks to the count ReadBlock returns, so asking for 100
// bytes of a 10-byte file gives a 10-character string.
std::string ReadText(FileStream& stream, uint64_t length) {
    std::string text(length, '\0');
    text.resize(stream.ReadBlock(reinterpret_cast<uint8_t*>(text.data()), length));
    return text;
}

// Catches std::runtime_error and what derives from it; another exception type passes through and
// fails the test. A missing throw comes back as text too, so it shows up as an ordinary mismatch.
template <typename Action>
std::string ErrorOf(Action action) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no exception";
}

TEST(FileStreamTest, ModeTextSetsTheThreeFlags) {
    struct Case {
        const char* mode;
        bool canRead, canWrite, canSeek;
    };
    // Without r, w, a or + neither direction is open, yet the stream still counts as seekable, as
    // "x" and "" show. An a takes seeking away, even in "a+".
    const Case cases[] = {
        {"r", true, false, true},   {"rb", true, false, true}, {"w", false, true, true},   {"wb", false, true, true},
        {"wx", false, true, true},  {"a", false, true, false}, {"ab", false, true, false}, {"r+", true, true, true},
        {"w+", true, true, true},   {"rb+", true, true, true}, {"r+b", true, true, true},  {"a+", true, true, false},
        {"ab+", true, true, false}, {"x", false, false, true}, {"", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("mode \"") + c.mode + "\"");
        // Starts readable and unseekable, so a row such as "w" passes only if SetMode clears the
        // read flag and sets the other two.
        FileStream stream(std::tmpfile(), /*owns=*/true, "r", /*canSeek=*/false);
        stream.SetMode(c.mode);
        EXPECT_EQ(stream.CanRead(), c.canRead);
        EXPECT_EQ(stream.CanWrite(), c.canWrite);
        EXPECT_EQ(stream.CanSeek(), c.canSeek);
    }
}

TEST(FileStreamTest, WrappedFileTakesSeekFlagFromArgument) {
    // Mode "r" alone would make the stream seekable, as the table above shows, so false here
    // proves that the constructor argument decides.
    FileStream stream(std::tmpfile(), /*owns=*/true, "r", /*canSeek=*/false);
    EXPECT_TRUE(stream.CanRead());
    EXPECT_FALSE(stream.CanSeek());
}

TEST(FileStreamTest, FailedOpenLeavesAStreamWithoutFile) {
    TempDir dir;
    // On Linux fopen can open a directory for reading and only the reads fail, so the second path
    // needs a check beyond a null FILE.
    const std::filesystem::path cases[] = {dir.path / "missing.html", dir.path};  // a directory too
    for (const auto& path : cases) {
        SCOPED_TRACE(path.string());
        FileStream stream(path, "r");
        EXPECT_FALSE(stream.CanRead());
        EXPECT_FALSE(stream.CanWrite());
        EXPECT_FALSE(stream.CanSeek());
        EXPECT_TRUE(stream.EndOfStream());
        EXPECT_EQ(stream.GetPosition(), 0);
        // A stream without a file throws instead of returning -1, which keeps a failed open
        // distinct from an empty file.
        EXPECT_EQ(ErrorOf([&] { stream.ReadByte(); }), "Cannot read from stream");
        EXPECT_EQ(ErrorOf([&] { WriteText(stream, "x"); }), "Cannot write to stream");
    }
}

TEST(FileStreamTest, DirectionNotInTheModeThrows) {
    TempDir dir;
    auto path = dir.File("a.txt", "abc");
    FileStream reader(path, "rb");
    EXPECT_EQ(ErrorOf([&] { WriteText(reader, "x"); }), "Cannot write to stream");
    FileStream writer(dir.path / "b.txt", "wb");
    EXPECT_EQ(ErrorOf([&] { ReadText(writer, 2); }), "Cannot read from stream");
}

TEST(FileStreamTest, BytesPassUnchangedInBothModes) {
    TempDir dir;
    // The explicit length of 18 keeps the text past the zero byte. The space after \x1a matters as
    // well: without it the e of "end" would be taken as another hex digit.
    const std::string bytes("line\r\nnext\n\x00\xff\x1a end", 18);
    for (const char* suffix : {"", "b"}) {
        SCOPED_TRACE(std::string("mode suffix \"") + suffix + "\"");
        auto path = dir.path / "bytes.bin";
        {
            // The inner scope destroys the writer, so its buffered bytes are in the file before
            // Contents looks.
            FileStream out(path, std::string("w") + suffix);
            EXPECT_EQ(WriteText(out, bytes), bytes.size());
        }
        EXPECT_EQ(TempDir::Contents(path), bytes);
        FileStream in(path, std::string("r") + suffix);
        EXPECT_EQ(ReadText(in, 100), bytes);
        EXPECT_TRUE(in.EndOfStream());
    }
}

TEST(FileStreamTest, ReadByteGivesByteValuesThenMinusOne) {
    TempDir dir;
    // Byte 0xff would turn into -1 if widened from a signed char, and then look like the end of
    // the stream.
    FileStream stream(dir.File("b.bin", "\xff"), "rb");
    EXPECT_EQ(stream.ReadByte(), 255);
    // Taking the last byte does not yet report the end; a further read has to come back empty
    // first.
    EXPECT_FALSE(stream.EndOfStream());
    EXPECT_EQ(stream.ReadByte(), -1);
    EXPECT_TRUE(stream.EndOfStream());
}

TEST(FileStreamTest, LengthOfAppendStreamIsZeroAndOfReadStreamItsSize) {
    TempDir dir;
    auto path = dir.File("len.txt", "0123456789");
    FileStream append(path, "ab");
    // The file holds ten bytes, but a stream opened for appending cannot seek and gives 0.
    EXPECT_EQ(append.GetLength(), 0);

    FileStream reader(path, "rb");
    // Moves off the start first, so a length query that seeks to the end without coming back would
    // show in the position.
    reader.Seek(4, SeekOrigin::Begin);
    EXPECT_EQ(reader.GetLength(), 10);
    EXPECT_EQ(reader.GetPosition(), 4);
}

TEST(FileStreamTest, SeekCountsFromEachOrigin) {
    TempDir dir;
    FileStream stream(dir.File("seek.txt", "0123456789"), "rb");
    struct Case {
        const char* name;
        int64_t offset;
        SeekOrigin origin;
        int64_t position;
    };
    // The rows share one stream and build on each other, so their order matters: 3, then 3+2=5,
    // then 5-4=1. The last two count from the size: 10-2=8 and 10-1=9.
    const Case cases[] = {
        {"begin", 3, SeekOrigin::Begin, 3},
        {"current", 2, SeekOrigin::Current, 5},
        {"current backwards", -4, SeekOrigin::Current, 1},
        {"end", -2, SeekOrigin::End, 8},
        {"unknown origin counts from the end", -1, static_cast<SeekOrigin>(7), 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stream.Seek(c.offset, c.origin);
        EXPECT_EQ(stream.GetPosition(), c.position);
    }
    // Reading '9' at offset 9 shows that the file itself moved, not just a reported number.
    EXPECT_EQ(stream.ReadByte(), '9');
}

TEST(FileStreamTest, WriteAfterReadingToTheEndOfAnUpdateStreamWritesEverything) {
    TempDir dir;
    auto path = dir.File("update.txt", "0123456789");
    FileStream stream(path, "r+b");
    EXPECT_EQ(ReadText(stream, 100), "0123456789");
    ASSERT_TRUE(stream.EndOfStream());

    std::string tail(3000, 't');
    // C allows output straight after input on an update stream only if the input met the end of
    // the file, which the ASSERT above makes sure of.
    stream.WriteBlock(reinterpret_cast<const uint8_t*>(tail.data()), tail.size());
    stream.Close();
    EXPECT_EQ(TempDir::Contents(path), "0123456789" + tail);
}

// The FILE buffers for itself, so a block reaches it whole: an unbuffered FILE passes each
// fwrite on as one write, which the cookie records.
TEST(FileStreamTest, WriteBlockHandsTheFileTheWholeBlock) {
    struct Recorded {
        std::string bytes;
        std::vector<size_t> writes;
    } recorded;
    cookie_io_functions_t functions{};
    // A lambda without captures converts to the plain function pointer fopencookie wants, so the
    // record arrives through the cookie. Returning the full size tells the FILE that everything
    // was taken.
    functions.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
        auto* sink = static_cast<Recorded*>(cookie);
        sink->writes.push_back(size);
        sink->bytes.append(data, size);
        return static_cast<ssize_t>(size);
    };
    FILE* file = fopencookie(&recorded, "w", functions);
    // setvbuf has to come before any other operation on the FILE.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::string block(100000, 'b');
    FileStream stream(file, /*owns=*/true, "w", /*canSeek=*/false);
    stream.WriteBlock(reinterpret_cast<const uint8_t*>(block.data()), block.size());
    stream.Close();
    EXPECT_EQ(recorded.bytes, block);
    // One entry of 100000 is expected; a stream that cut the block into pieces would still match
    // on bytes but fail here.
    EXPECT_EQ(recorded.writes, std::vector<size_t>{block.size()});
}

TEST(FileStreamTest, ClosedStreamCanDoNothing) {
    TempDir dir;
    // "r+" turns all three flags on, so the false values below come from Close.
    FileStream stream(dir.File("c.txt", "abc"), "r+");
    stream.Close();
    EXPECT_FALSE(stream.CanRead());
    EXPECT_FALSE(stream.CanWrite());
    EXPECT_FALSE(stream.CanSeek());
    EXPECT_TRUE(stream.EndOfStream());
    EXPECT_EQ(ErrorOf([&] { ReadText(stream, 1); }), "Cannot read from stream");
    EXPECT_NO_THROW(stream.Close());
}

TEST(FileStreamTest, StreamThatDoesNotOwnItsFileLeavesItOpen) {
    FILE* file = std::tmpfile();
    {
        FileStream stream(file, /*owns=*/false, "w+", /*canSeek=*/true);
        // Close on a borrowed FILE changes nothing: the stream stays writable and the next write
        // still arrives.
        stream.Close();
        EXPECT_TRUE(stream.CanWrite());
        EXPECT_EQ(WriteText(stream, "kept"), 4u);
    }
    // Neither Close nor the destructor closed it.
    EXPECT_EQ(std::fputs("!", file), 1);
    // Switching from writing to reading needs a repositioning call. The five bytes are "kept" plus
    // "!", and the zero-filled array supplies the terminator for the string comparison.
    std::rewind(file);
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, file), 5u);
    EXPECT_STREQ(text, "kept!");
    std::fclose(file);
}

TEST(FileStreamTest, StandardOutputSurvivesClose) {
    // The test program itself prints to stdout, so closing it here would lose later output.
    FileStream out(stdout, /*owns=*/false, "w", /*canSeek=*/true);
    out.Close();
    EXPECT_TRUE(out.CanWrite());
}

}  // namespace
