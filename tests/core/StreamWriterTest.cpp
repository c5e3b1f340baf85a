/*
 * Checks how values become text and how that text reaches a stream or a file. The TextWriter tests
 * use a RecordingWriter to see the exact WriteData calls behind each Write and WriteLine. The
 * StreamWriter tests then follow the text through a stream, where it is cut into pieces, and into
 * files opened by path. Errors from a stream that refuses data and from a file that cannot be
 * opened are of different types, and both appear at the write.
 */
#include "framework/core/StreamWriter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/core/MemoryStream.hpp"
#include "tests/core/support/RecordingStream.hpp"
#include "tests/core/support/TempDir.hpp"

namespace {

using Velmor::Framework::Streams::MemoryStream;
using Velmor::Framework::TextStreams::StreamWriter;
using Velmor::Framework::TextStreams::TextWriter;
using Velmor::Tests::RecordingStream;
using Velmor::Tests::TempDir;
using Calls = std::vector<std::string>;

class RecordingWriter : public TextWriter {
public:
    // Copies the bytes by length, so text with a zero byte is kept whole and each call stays a
    // separate entry.
    void WriteData(const char* data, uint64_t length) override { calls.emplace_back(data, length); }
    Calls calls;
};

TEST(TextWriterTest, EachWriteIsOneWriteDataCallWithTheTextShown) {
    struct Case {
        const char* name;
        std::function<void(TextWriter&)> write;
        std::string text;
    };
    // The literal types matter, since each picks the overload under test. Pointers are padded to
    // 16 digits, so 0xAB0012cd, which has eight, gets eight zeros in front. Doubles are rounded at
    // six decimals: 1e-7 becomes 0.000000, while negative zero keeps its sign.
    const Case cases[] = {
        {"negative line with default line end", [](TextWriter& w) { w.WriteLine(int64_t{-42}); }, "-42\r\n"},
        {"largest unsigned", [](TextWriter& w) { w.Write(std::numeric_limits<uint64_t>::max()); },
         "18446744073709551615"},
        {"smallest signed", [](TextWriter& w) { w.Write(std::numeric_limits<int64_t>::min()); },
         "-9223372036854775808"},
        {"plain int", [](TextWriter& w) { w.Write(7); }, "7"},
        {"unsigned int line", [](TextWriter& w) { w.WriteLine(12u); }, "12\r\n"},
        {"null pointer", [](TextWriter& w) { w.Write(static_cast<const void*>(nullptr)); }, "0x0000000000000000"},
        {"pointer digits lowercase, high first",
         [](TextWriter& w) { w.Write(reinterpret_cast<const void*>(uintptr_t{0xAB0012cd})); }, "0x00000000ab0012cd"},
        {"double with six decimals", [](TextWriter& w) { w.Write(3.14); }, "3.140000"},
        {"double 2.5", [](TextWriter& w) { w.Write(2.5); }, "2.500000"},
        {"negative zero", [](TextWriter& w) { w.Write(-0.0); }, "-0.000000"},
        {"tiny double rounds to zero", [](TextWriter& w) { w.Write(1e-7); }, "0.000000"},
        {"double line", [](TextWriter& w) { w.WriteLine(0.5); }, "0.500000\r\n"},
        {"C string", [](TextWriter& w) { w.Write("abc"); }, "abc"},
        {"character", [](TextWriter& w) { w.Write('x'); }, "x"},
        {"character line", [](TextWriter& w) { w.WriteLine('x'); }, "x\r\n"},
        {"string with a zero byte", [](TextWriter& w) { w.Write(std::string("a\0b", 3)); }, std::string("a\0b", 3)},
        {"empty string line", [](TextWriter& w) { w.WriteLine(std::string()); }, "\r\n"},
        {"C string line", [](TextWriter& w) { w.WriteLine("done"); }, "done\r\n"},
        {"line end alone", [](TextWriter& w) { w.WriteLine(); }, "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingWriter writer;
        c.write(writer);
        // Compares with a list of exactly one entry. A line whose text and line end went out in
        // two calls would fail here even if the joined text were right.
        EXPECT_EQ(writer.calls, Calls{c.text});
    }
}

// The line end is looked up when a line is written, so changing the member affects the bare, the
// number and the string form alike.
TEST(TextWriterTest, ReplacedLineEndIsUsedByEveryWriteLine) {
    RecordingWriter writer;
    writer.newline = std::string("\n");  // assigning a literal trips a false -Wrestrict in g++ 12
    writer.WriteLine();
    writer.WriteLine(uint64_t{5});
    writer.WriteLine(std::string(3, 's'));
    EXPECT_EQ(writer.calls, (Calls{"\n", "5\n", "sss\n"}));
}

TEST(StreamWriterTest, WritesTextToTheStreamInPiecesOf1024) {
    auto stream = std::make_shared<RecordingStream>();
    StreamWriter writer(stream);
    EXPECT_EQ(writer.GetStream(), stream);
    writer.WriteLine(std::string(2000, 'w'));
    EXPECT_EQ(stream->written, std::string(2000, 'w') + "\r\n");
    // The text and its CR LF are 2002 bytes, split as 1024 + 978. They are cut as one run, so the
    // line end does not get a write of its own.
    EXPECT_EQ(stream->writeRequests, (std::vector<uint64_t>{1024, 978}));
    EXPECT_EQ(stream->flushes, 0);  // a writer never flushes
}

TEST(StreamWriterTest, StreamThatTakesNothingFailsTheWrite) {
    // A memory stream made not writable accepts no bytes, and the writer lets the stream's own
    // error through to the caller.
    StreamWriter writer(std::make_shared<MemoryStream>(/*writable=*/false));
    try {
        writer.Write("x");
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Failed to write!");
    }
}

TEST(StreamWriterTest, PathConstructorTruncatesOrAppends) {
    TempDir dir;
    auto path = dir.File("out.txt", "old\n");
    // Each writer is a temporary that is destroyed at the end of its statement, so the file is
    // read back only after its writer is gone. Keeping the writer in a variable would change that
    // order.
    StreamWriter(path, /*append=*/true).Write("more");
    EXPECT_EQ(TempDir::Contents(path), "old\nmore");
    StreamWriter(path, /*append=*/false).Write("new");
    EXPECT_EQ(TempDir::Contents(path), "new");
}

TEST(StreamWriterTest, UnopenableFileThrowsOnTheFirstWrite) {
    TempDir dir;
    // The parent directory does not exist, so even creating the file fails. The constructor must
    // stay silent and the first Write must report it. This handler cannot catch the refusal error
    // tested above, because std::out_of_range is not a std::runtime_error.
    StreamWriter writer(dir.path / "no-such-dir" / "out.txt", /*append=*/false);
    try {
        writer.Write("x");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Cannot write to stream");
    }
}

}  // namespace
