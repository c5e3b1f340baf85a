/*
 * Exercises whole-file reads and writes, file copies with and without progress, and recursive
 * directory copies. Most tests use real files below a temporary directory through LocalFS; where a
 * source must lack a length or misstate it, an in-memory stream takes its place, handed out by
 * OneStreamVFS or passed straight to CopyStreamProgress. Much of the checking is about what must
 * survive: outputs after a failed read, a destination whose source cannot be read, a file copied
 * onto itself. Since the helpers are not asked for a status, the tests judge them by the content
 * left behind. The directory tests extend the same fixture with a small source tree.
 */
#include "framework/filesystem/FSHelpers.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "framework/filesystem/LocalFilesystem.hpp"
#include "tests/core/support/RecordingStream.hpp"
#include "tests/core/support/TempDir.hpp"

namespace {

using namespace Velmor::Framework::Filesystem;
using namespace Velmor::Framework::Filesystem::Helpers;
using Velmor::Framework::Streams::Stream;
using Velmor::Tests::RecordingStream;
using Velmor::Tests::TempDir;

using Report = std::pair<int64_t, int64_t>;

// A source that claims a length but may deliver fewer bytes, and may fail to tell it.
class SizedStream : public RecordingStream {
public:
    // length is independent of the data, so ("abcd", 10) promises six bytes that never come. The
    // parameters share the members' names; inside the parentheses the parameter is meant.
    SizedStream(std::string data, int64_t length, bool lengthThrows = false)
        : RecordingStream(std::move(data)), length(length), lengthThrows(lengthThrows) {}
    // Code that asks this before GetLength goes on to use the stated length, which is what the
    // cases want to provoke.
    bool CanSeek() override { return true; }
    int64_t GetLength() override {
        if (lengthThrows) throw std::runtime_error("no length");
        return length;
    }

    int64_t length;
    bool lengthThrows;
};

// A filesystem that hands out one given stream for every path.
class OneStreamVFS : public VFS {
public:
    explicit OneStreamVFS(std::shared_ptr<Stream> stream) : stream(std::move(stream)) {}
    // The stream is shared, not reopened: a second call would go on from where the first reader
    // stopped, so each case needs a stream of its own.
    std::shared_ptr<Stream> OpenFile(const VFSPath&, const std::string&) override { return stream; }
    VFSPathEnumerator EnumeratePaths(const VFSPath&) override { return {}; }
    std::string VFSPathToSystem(const VFSPath& path) override { return path.ToString(); }
    VFSPath SystemToVFSPath(const std::string& path) override { return VFSPath(path); }
    // Reports failure and fills in nothing, so a read through this filesystem has only the stream
    // to go by.
    bool Stat(const VFSPath&, StatData&) override { return false; }

    std::shared_ptr<Stream> stream;
};

class FSHelpersTest : public ::testing::Test {
protected:
    VFSPath Path(const std::string& relative) const { return VFSPath(root, relative); }
    std::string Contents(const std::string& relative) const { return TempDir::Contents(dir.path / relative); }
    bool Exists(const std::string& relative) const { return std::filesystem::exists(dir.path / relative); }

    // Must stay declared before root, because members are initialised in declaration order and
    // root reads dir.path.
    TempDir dir;
    VFSPath root{dir.path.string()};
};

TEST_F(FSHelpersTest, ReadsAppendOrReplaceAsTheirOutputSays) {
    dir.File("text.txt", "one\r\ntwo\nthree");
    std::string text = "abc";
    ReadAllText(LocalFS, Path("text.txt"), text);
    EXPECT_EQ(text, "abcone\r\ntwo\nthree");
    EXPECT_EQ(ReadAllText(LocalFS, Path("text.txt")), "one\r\ntwo\nthree");

    std::vector<std::string> lines{"zero"};
    ReadAllLines(LocalFS, Path("text.txt"), lines);
    // Both CR LF and a bare LF end a line, and the last line counts although nothing ends it.
    EXPECT_EQ(lines, (std::vector<std::string>{"zero", "one", "two", "three"}));

    // The explicit length keeps the leading zero byte, which would otherwise end the string at
    // once.
    dir.File("three.bin", std::string("\x00\x01\xFF", 3));
    std::vector<uint8_t> bytes(10, 7);
    // Unlike text and lines, bytes replace what the output held: none of the ten 7s may remain
    // behind the three bytes read.
    ReadAllBytes(LocalFS, Path("three.bin"), bytes);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0x01, 0xFF}));
}

TEST_F(FSHelpersTest, ReadsOfAMissingFileLeaveTheirOutputAlone) {
    std::string text = "kept";
    std::vector<std::string> lines{"kept"};
    std::vector<uint8_t> bytes{1, 2};
    ReadAllText(LocalFS, Path("missing"), text);
    ReadAllLines(LocalFS, Path("missing"), lines);
    // Since a successful read replaces this vector, it must not be cleared before the file is
    // known to open.
    ReadAllBytes(LocalFS, Path("missing"), bytes);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(lines, (std::vector<std::string>{"kept"}));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2}));
    // The returning forms give an empty result, so their caller cannot tell a missing file from an
    // empty one.
    EXPECT_TRUE(ReadAllText(LocalFS, Path("missing")).empty());
    EXPECT_TRUE(ReadAllLines(LocalFS, Path("missing")).empty());
    EXPECT_TRUE(ReadAllBytes(LocalFS, Path("missing")).empty());
}

TEST_F(FSHelpersTest, ReadAllBytesOfStreamsWithAndWithoutALength) {
    struct Case {
        const char* name;
        std::shared_ptr<Stream> stream;
        std::string expected;
    };
    const std::string long_text(2500, 'q');
    // The stated length is no more than a hint. A length of 10 for four bytes must not leave six
    // bytes of padding, and 0 or -1 must not end the read before the stream does; the size of the
    // result comes from the bytes delivered.
    const Case cases[] = {
        {"without a length, grown in steps", std::make_shared<RecordingStream>(long_text), long_text},
        {"without a length, empty", std::make_shared<RecordingStream>(""), ""},
        {"length as given", std::make_shared<SizedStream>("abcd", 4), "abcd"},
        {"shorter than its length is not padded", std::make_shared<SizedStream>("abcd", 10), "abcd"},
        {"length -1 as from a FIFO", std::make_shared<SizedStream>(long_text, -1), long_text},
        {"length 0 with content as from /proc", std::make_shared<SizedStream>("abcd", 0), "abcd"},
    };
    for (const Case& c : cases) {
        auto vfs = std::make_shared<OneStreamVFS>(c.stream);
        std::vector<uint8_t> bytes = ReadAllBytes(vfs, VFSPath("/any"));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.expected) << c.name;
    }
}

TEST_F(FSHelpersTest, ReadAllBytesOfAFileThatReportsNoSize) {
    // Linux reports size 0 for this file although reading it yields text, so a read that relied on
    // the size would return nothing.
    std::vector<uint8_t> bytes = ReadAllBytes(LocalFS, VFSPath("/proc/self/status"));
    std::string text(bytes.begin(), bytes.end());
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for a prefix.
    EXPECT_EQ(text.rfind("Name:", 0), 0u) << text;
}

TEST_F(FSHelpersTest, WritesReplaceTheFile) {
    struct Case {
        const char* name;
        std::function<void(const VFSPath&)> write;
        std::string expected;
    };
    const Case cases[] = {
        {"lines end with CR LF, the last too",
         [](const VFSPath& path) {
             // Each line gets its own ending, so two lines give two CR LF, and an empty list gives
             // an empty file rather than a lone CR LF.
             WriteAllLines(LocalFS, path, {"a", "b"});
         },
         "a\r\nb\r\n"},
        {"no lines", [](const VFSPath& path) { WriteAllLines(LocalFS, path, {}); }, ""},
        {"text unchanged", [](const VFSPath& path) { WriteAllText(LocalFS, path, "x\ny"); }, "x\ny"},
        {"bytes",
         [](const VFSPath& path) {
             WriteAllBytes(LocalFS, path, {'h', 0, 'i'});
         },
         std::string("h\0i", 3)},
        {"no bytes", [](const VFSPath& path) { WriteAllBytes(LocalFS, path, {}); }, ""},
    };
    for (const Case& c : cases) {
        // Longer than each row's new content, so a write that did not truncate the file would
        // leave a visible tail.
        dir.File("out.txt", "previous content that is longer");
        c.write(Path("out.txt"));
        EXPECT_EQ(Contents("out.txt"), c.expected) << c.name;
    }
    // A path whose folders do not exist makes the write do nothing: it neither throws nor creates
    // them.
    WriteAllText(LocalFS, Path("no/such/dir/out.txt"), "lost");
    EXPECT_FALSE(Exists("no/such/dir"));
}

TEST_F(FSHelpersTest, CopyFileKeepsWhatItMustKeep) {
    dir.File("src.txt", "source");
    dir.File("dest.txt", "destination");
    CopyFile(LocalFS, Path("src.txt"), LocalFS, Path("dest.txt"), /*overwrite=*/false);
    EXPECT_EQ(Contents("dest.txt"), "destination");
    EXPECT_EQ(Contents("src.txt"), "source");

    CopyFile(LocalFS, Path("src.txt"), LocalFS, Path("dest.txt"), /*overwrite=*/true);
    EXPECT_EQ(Contents("dest.txt"), "source");
    EXPECT_EQ(Contents("src.txt"), "source");

    // Even with overwriting allowed, a missing source must not leave an empty new.txt, as creating
    // the destination first would.
    CopyFile(LocalFS, Path("missing.txt"), LocalFS, Path("new.txt"), /*overwrite=*/true);
    EXPECT_FALSE(Exists("new.txt"));
}

TEST_F(FSHelpersTest, CopyFileOntoItselfKeepsTheContent) {
    dir.File("self.txt", "precious");
    // The hard link is a second name for the same file, which comparing path strings cannot
    // reveal. Opening the destination for writing would truncate the source as well, before any of
    // it was read.
    std::filesystem::create_hard_link(dir.path / "self.txt", dir.path / "alias.txt");
    CopyFile(LocalFS, Path("self.txt"), LocalFS, Path("self.txt"), /*overwrite=*/true);
    CopyFile(LocalFS, Path("self.txt"), LocalFS, Path("alias.txt"), /*overwrite=*/true);
    CopyFile(
        LocalFS, Path("self.txt"), LocalFS, Path("./self.txt"), [](int64_t, int64_t) {}, /*overwrite=*/true);
    EXPECT_EQ(Contents("self.txt"), "precious");
}

// A source that names no readable file must not cost the destination its content.
TEST_F(FSHelpersTest, CopyFileFromASourceThatCannotBeReadKeepsTheDestination) {
    std::filesystem::create_directories(dir.path / "folder");
    std::filesystem::create_symlink(dir.path / "nowhere", dir.path / "dangling");
    std::filesystem::create_symlink(dir.path / "folder", dir.path / "to-folder");
    // A link to nothing, a link to a folder, and a folder. On Linux a folder can be opened for
    // reading and fails only when read, so a successful open is not yet a reason to truncate the
    // destination.
    const char* sources[] = {"dangling", "to-folder", "folder"};
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        // Written anew for each source, so damage done by one is not blamed on the next.
        dir.File("dest.txt", "precious");
        std::filesystem::remove(dir.path / "new.txt");
        CopyFile(LocalFS, Path(source), LocalFS, Path("dest.txt"), /*overwrite=*/true);
        EXPECT_EQ(Contents("dest.txt"), "precious");
        // The overload that reports progress must give the same protection.
        CopyFile(
            LocalFS, Path(source), LocalFS, Path("dest.txt"), [](int64_t, int64_t) {}, /*overwrite=*/true);
        EXPECT_EQ(Contents("dest.txt"), "precious");
        CopyFile(LocalFS, Path(source), LocalFS, Path("new.txt"), /*overwrite=*/true);
        EXPECT_FALSE(Exists("new.txt"));
    }
}

TEST_F(FSHelpersTest, CopyFileWithProgressReportsAndCopies) {
    dir.File("src.bin", std::string(5000, 'p'));
    std::vector<Report> reports;
    CopyFile(
        LocalFS, Path("src.bin"), LocalFS, Path("dest.bin"),
        [&](int64_t copied, int64_t total) { reports.emplace_back(copied, total); }, /*overwrite=*/false);
    EXPECT_EQ(Contents("dest.bin"), std::string(5000, 'p'));
    // Data moves in blocks of 4096: the first report comes after one block, the second after the
    // remaining 904 bytes, and a closing report then repeats the final state.
    EXPECT_EQ(reports, (std::vector<Report>{{4096, 5000}, {5000, 5000}, {5000, 5000}}));
}

TEST_F(FSHelpersTest, CopyStreamProgressReports) {
    dir.File("ten-thousand.bin", std::string(10000, 'x'));
    // The total reported while the source cannot tell its length.
    constexpr int64_t unknown = int64_t{1} << 62;
    struct Case {
        const char* name;
        // A function rather than a stream, so the file is opened only when its row runs.
        std::function<std::shared_ptr<Stream>()> source;
        std::vector<Report> reports;
        size_t bytes;
    };
    // Without a usable length, whether it is missing, throws or is -1, the running reports carry
    // unknown, and the closing one gives the bytes copied as the total: {10, unknown}, then {10,
    // 10}. The exception from GetLength must not reach the caller. An empty source gives no report
    // at all, not even the closing one.
    const Case cases[] = {
        {"seekable source",
         [this] { return LocalFS->OpenFile(Path("ten-thousand.bin"), "rb"); },
         {{4096, 10000}, {8192, 10000}, {10000, 10000}, {10000, 10000}},
         10000},
        {"source without a length",
         [] { return std::make_shared<RecordingStream>(std::string(5000, 'y')); },
         {{4096, unknown}, {5000, unknown}, {5000, 5000}},
         5000},
        {"length that cannot be told",
         [] { return std::make_shared<SizedStream>(std::string(10, 'z'), 10, /*lengthThrows=*/true); },
         {{10, unknown}, {10, 10}},
         10},
        {"length -1",
         [] { return std::make_shared<SizedStream>(std::string(10, 'z'), -1); },
         {{10, unknown}, {10, 10}},
         10},
        {"empty source", [] { return std::make_shared<RecordingStream>(""); }, {}, 0},
    };
    for (const Case& c : cases) {
        auto dest = std::make_shared<RecordingStream>();
        std::vector<Report> reports;
        CopyStreamProgress(c.source(), dest,
                           [&](int64_t copied, int64_t total) { reports.emplace_back(copied, total); });
        EXPECT_EQ(reports, c.reports) << c.name;
        EXPECT_EQ(dest->written.size(), c.bytes) << c.name;
    }
}

TEST_F(FSHelpersTest, CopyStreamProgressWithoutAFunctionThrowsAtItsFirstReport) {
    auto dest = std::make_shared<RecordingStream>();
    // nullptr makes an empty std::function, which throws when called. An empty source reports
    // nothing, so the function is never called and the copy ends normally.
    EXPECT_NO_THROW(CopyStreamProgress(std::make_shared<RecordingStream>(""), dest, nullptr));
    EXPECT_THROW(CopyStreamProgress(std::make_shared<RecordingStream>("data"), dest, nullptr), std::bad_function_call);
}

class CopyDirectoryTest : public FSHelpersTest {
protected:
    // Runs before each test, so every one starts from an untouched tree. The folders come first
    // because the files are written into them.
    void SetUp() override {
        std::filesystem::create_directories(dir.path / "src/sub/deep");
        dir.File("src/top.txt", "top");
        dir.File("src/sub/middle.txt", "middle");
        // Larger than one 4096-byte block, so copying this file takes more than one step.
        dir.File("src/sub/deep/bottom.txt", std::string(5000, 'b'));
    }

    void ExpectCopied() const {
        EXPECT_EQ(Contents("dest/top.txt"), "top");
        EXPECT_EQ(Contents("dest/sub/middle.txt"), "middle");
        EXPECT_EQ(Contents("dest/sub/deep/bottom.txt"), std::string(5000, 'b'));
    }
};

TEST_F(CopyDirectoryTest, CopiesEveryFolderAndFile) {
    CopyDirectory(LocalFS, Path("src"), LocalFS, Path("dest"), /*overwrite=*/false);
    ExpectCopied();
    EXPECT_EQ(Contents("src/top.txt"), "top");
}

TEST_F(CopyDirectoryTest, ProgressNamesTheSourceOfEachFile) {
    std::vector<std::tuple<int64_t, int64_t, std::string>> reports;
    CopyDirectory(
        LocalFS, Path("src"), LocalFS, Path("dest"),
        [&](int64_t copied, int64_t total, VFSPath source) {
            // Paths are taken relative to root, as the name of the temporary directory is not
            // known beforehand.
            reports.emplace_back(copied, total, source.MakeRelative(root).ToString());
        },
        /*overwrite=*/false);
    ExpectCopied();
    // The order in which a directory lists its entries is unspecified, so the reports are sorted,
    // by bytes copied first, before they are compared.
    std::sort(reports.begin(), reports.end());
    using R = std::tuple<int64_t, int64_t, std::string>;
    // The three-byte file gives {3, 3} twice, once for its only block and once as the closing
    // report; the 5000-byte file gives three reports, as in a single copy.
    EXPECT_EQ(reports,
              (std::vector<R>{R{3, 3, "src/top.txt"}, R{3, 3, "src/top.txt"}, R{6, 6, "src/sub/middle.txt"},
                              R{6, 6, "src/sub/middle.txt"}, R{4096, 5000, "src/sub/deep/bottom.txt"},
                              R{5000, 5000, "src/sub/deep/bottom.txt"}, R{5000, 5000, "src/sub/deep/bottom.txt"}}));
}

TEST_F(CopyDirectoryTest, OverwriteFalseKeepsExistingFiles) {
    std::filesystem::create_directories(dir.path / "dest");
    dir.File("dest/top.txt", "mine");
    CopyDirectory(LocalFS, Path("src"), LocalFS, Path("dest"), /*overwrite=*/false);
    EXPECT_EQ(Contents("dest/top.txt"), "mine");
    // A file that is kept must not stop the copy: the rest of the tree still arrives.
    EXPECT_EQ(Contents("dest/sub/middle.txt"), "middle");
}

TEST_F(CopyDirectoryTest, LinksAreCopiedByContentAndSpecialFilesSkipped) {
    std::filesystem::create_symlink(dir.path / "src/top.txt", dir.path / "src/link.txt");
    // Opening a FIFO for reading normally waits for a writer, so a copy that failed to skip it
    // would hang instead of failing.
    ASSERT_EQ(LocalFS->CreateFIFO(Path("src/pipe"), 0600), 0);
    CopyDirectory(LocalFS, Path("src"), LocalFS, Path("dest"), /*overwrite=*/false);
    ExpectCopied();
    EXPECT_EQ(Contents("dest/link.txt"), "top");
    // Contents alone cannot settle this, since reading through a link would give the same text.
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path / "dest/link.txt"));
    EXPECT_FALSE(Exists("dest/pipe"));
}

// A destination inside the source would be copied into itself level after level; it is
// refused before anything is made, whatever links and ".." lead there.
TEST_F(CopyDirectoryTest, DestinationInsideTheSourceIsRefused) {
    std::filesystem::create_symlink(dir.path / "src", dir.path / "to-src");
    std::filesystem::create_symlink(dir.path / "src/sub", dir.path / "to-sub");
    struct Case {
        const char* name;
        std::string destination;
        bool refused;
    };
    // The destination has to be resolved as the filesystem does it. to-sub leads to src/sub, so
    // to-sub/../copy is src/copy, though cancelling to-sub against .. in the text would put it
    // beside src. In turn, src-copy begins with the same letters as src but lies outside, so a
    // plain prefix comparison would refuse too much.
    const Case cases[] = {
        {"the source itself", "src", true},
        {"a new folder inside", "src/copy", true},
        {"an existing folder inside", "src/sub/deep", true},
        {"inside by way of ..", "src/sub/../copy", true},
        {"inside through a link", "to-src/copy", true},
        {".. after a link goes up from the link's target", "to-sub/../copy", true},
        {"a sibling that shares the name's start", "src-copy", false},
        {"out by way of ..", "src/../outside", false},
    };
    // Counts everything below src at all depths; the {} is a default-constructed iterator, which
    // marks the end.
    const auto before = std::distance(std::filesystem::recursive_directory_iterator(dir.path / "src"), {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyDirectory(LocalFS, Path("src"), LocalFS, Path(c.destination), /*overwrite=*/true);
        // With a permitted destination, this second copy runs over the result of the first, which
        // is why overwriting is allowed.
        CopyDirectory(
            LocalFS, Path("src"), LocalFS, Path(c.destination), [](int64_t, int64_t, VFSPath) {}, /*overwrite=*/true);
        // Holds for permitted rows as well: copying must never add anything to the source.
        EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(dir.path / "src"), {}), before);
        // Refused rows must not reach the clean-up below, where remove_all on src would delete the
        // tree that later rows copy.
        if (c.refused) continue;
        EXPECT_EQ(Contents(c.destination + "/sub/deep/bottom.txt"), std::string(5000, 'b'));
        std::filesystem::remove_all(dir.path / c.destination);
    }
}

TEST_F(CopyDirectoryTest, SourceThatIsAFileCopiesNothing) {
    // A single file is not accepted as a tree, and not even the dest folder is created for it.
    CopyDirectory(LocalFS, Path("src/top.txt"), LocalFS, Path("dest"), /*overwrite=*/true);
    EXPECT_FALSE(Exists("dest"));
}

}  // namespace
