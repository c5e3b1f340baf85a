/*
 * Checks the behaviour that VFS itself supplies to a filesystem that implements only the basic
 * operations. The first tests use a stub whose Stat gives a canned entry, and look at the type
 * queries, dates and fixed defaults derived from it. The fixture tests run the recursive delete
 * and the moves on a real temporary folder through LocalDefaultsVFS, whose log records the
 * removals made. They compare both the final state on disk and the order in that log, since a
 * directory must be empty before it can go.
 */
#include "framework/filesystem/VFS.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "framework/filesystem/FSWatcher.hpp"
#include "tests/core/support/TempDir.hpp"
#include "tests/filesystem/support/LocalDefaultsVFS.hpp"

namespace {

using namespace Velmor::Framework::Filesystem;
using Velmor::Framework::Date::DateTime;
using Velmor::Tests::LocalDefaultsVFS;
using Velmor::Tests::TempDir;

// A filesystem whose Stat reports one fixed entry, or nothing.
class FixedStatVFS : public VFS {
public:
    // The same entry answers for any path, and std::nullopt stands for a path that does not exist.
    explicit FixedStatVFS(std::optional<StatData> entry) : entry(entry) {}

    std::shared_ptr<Velmor::Framework::Streams::Stream> OpenFile(const VFSPath&, const std::string&) override {
        return std::make_shared<Velmor::Framework::Streams::Stream>();
    }
    VFSPathEnumerator EnumeratePaths(const VFSPath&) override { return {}; }
    std::string VFSPathToSystem(const VFSPath& path) override { return path.ToString(); }
    VFSPath SystemToVFSPath(const std::string& path) override { return VFSPath(path); }
    bool Stat(const VFSPath&, StatData& data) override {
        // The caller's data stays untouched on failure.
        if (!entry) return false;
        data = *entry;
        return true;
    }

    std::optional<StatData> entry;
};

// Sets nothing but the mode, which is all the type queries need.
StatData EntryOfMode(uint32_t mode) {
    StatData data;
    data.mode = mode;
    return data;
}

// The answers of the nine type queries, in the order of their letters:
// Directory, File, Regular, Symlink, Character, Block, FIFO, Socket, sPecial.
std::string TypeAnswers(VFS& vfs) {
    // The stub ignores the path, so any text would do here.
    VFSPath path("/entry");
    std::string answers;
    // The order must match the letter string below, which is indexed by the same position.
    const bool results[] = {vfs.DirectoryExists(path),       vfs.FileExists(path),
                            vfs.RegularFileExists(path),     vfs.SymlinkExists(path),
                            vfs.CharacterDeviceExists(path), vfs.BlockDeviceExists(path),
                            vfs.FIFOFileExists(path),        vfs.SocketFileExists(path),
                            vfs.SpecialFileExists(path)};
    // FIFO shows as O and Socket as K, because F and S are already taken. A directory alone gives
    // D followed by eight dashes.
    for (size_t i = 0; i < std::size(results); ++i) answers += results[i] ? "DFRSCBOKP"[i] : '-';
    return answers;
}

// The type sits in the top four bits of the sixteen-bit mode, and the permission bits below do not
// matter: 0x81A4 masked with 0xF000 is 0x8000, a regular file. FileExists holds for whatever
// exists and is not a directory. SpecialFileExists also leaves out regular files, so an unknown
// type answers to both.
TEST(VFSTest, TypeQueriesFollowTheModeTypeBits) {
    struct Case {
        const char* name;
        std::optional<StatData> entry;
        const char* answers;
    };
    const Case cases[] = {
        {"regular file", EntryOfMode(0x81A4), "-FR------"},
        {"directory", EntryOfMode(0x41ED), "D--------"},
        {"character device", EntryOfMode(0x21B6), "-F--C---P"},
        {"block device", EntryOfMode(0x6000), "-F---B--P"},
        {"fifo", EntryOfMode(0x1000), "-F----O-P"},
        {"socket", EntryOfMode(0xC000), "-F-----KP"},
        {"symbolic link", EntryOfMode(0xA1FF), "-F-S----P"},
        {"unknown type", EntryOfMode(0xE000), "-F------P"},
        {"missing entry", std::nullopt, "---------"},
    };
    for (const Case& c : cases) {
        FixedStatVFS vfs(c.entry);
        EXPECT_EQ(TypeAnswers(vfs), c.answers) << c.name;
    }
}

// The starting values 5 and 6 must be overwritten by the first call. The second call reuses the
// same variables, so finding 1000 and 2000 again shows that a missing entry changes nothing.
TEST(VFSTest, GetDateCopiesDatesOnlyFromAnExistingEntry) {
    StatData data;
    data.lastModified = DateTime(1000);
    data.lastAccess = DateTime(2000);
    FixedStatVFS existing(data);
    DateTime lastWrite(5);
    DateTime lastAccess(6);
    existing.GetDate(VFSPath("/x"), lastWrite, lastAccess);
    EXPECT_EQ(lastWrite.ToEpoch(), 1000);
    EXPECT_EQ(lastAccess.ToEpoch(), 2000);

    FixedStatVFS missing(std::nullopt);
    missing.GetDate(VFSPath("/x"), lastWrite, lastAccess);
    EXPECT_EQ(lastWrite.ToEpoch(), 1000);
    EXPECT_EQ(lastAccess.ToEpoch(), 2000);
}

TEST(VFSTest, FixedDefaults) {
    // Held by shared_ptr because CreateWatcher is handed the filesystem that way and the watcher
    // gives the same pointer back. The stub has no entry, yet StatVFS below still succeeds.
    auto vfs = std::make_shared<FixedStatVFS>(std::nullopt);
    EXPECT_EQ(vfs->ReadLink(VFSPath("some/link")).ToString(), "/");
    EXPECT_EQ(vfs->CreateFIFO(VFSPath("/fifo"), 0644), 255);

    StatVFSData data;
    ASSERT_TRUE(vfs->StatVFS(VFSPath("/anything"), data));
    // One figure serves for total, free and available counts, of blocks as well as inodes, so the
    // filesystem looks entirely empty.
    const uint64_t many = 10'000'000'000'000;
    EXPECT_EQ(data.blockSize, 512u);
    EXPECT_EQ(data.fragmentSize, 512u);
    EXPECT_EQ(data.blocks, many);
    EXPECT_EQ(data.blocksFree, many);
    EXPECT_EQ(data.blocksAvailable, many);
    EXPECT_EQ(data.totalInodes, many);
    EXPECT_EQ(data.freeInodes, many);
    EXPECT_EQ(data.availableInodes, many);
    EXPECT_EQ(data.fsId, 85138u);
    EXPECT_EQ(data.flags, 0u);
    EXPECT_EQ(data.maxNameLength, 255u);

    std::shared_ptr<FSWatcher> watcher = vfs->CreateWatcher(vfs, VFSPath("/w"));
    EXPECT_EQ(watcher->GetFilesystem(), vfs);
    EXPECT_EQ(watcher->GetPath().ToString(), "/w");
    // A new watcher starts switched off.
    EXPECT_FALSE(watcher->GetEnabled());
}

// Runs the inherited operations on real files. Paths are given relative to the temporary folder,
// and the log uses the same relative form.
class VFSDefaultsTest : public ::testing::Test {
protected:
    VFSPath Path(const std::string& relative) const { return VFSPath(root, relative); }
    bool Exists(const std::string& relative) const {
        // Looks at the link itself, so a symbolic link counts as present even if its target is
        // gone.
        return std::filesystem::exists(std::filesystem::symlink_status(dir.path / relative));
    }
    void MakeDirectory(const std::string& relative) const { std::filesystem::create_directories(dir.path / relative); }

    // The order matters, since root is built from dir and vfs from root.
    TempDir dir;
    VFSPath root{dir.path.string()};
    LocalDefaultsVFS vfs{root};
};

// Neither call may reach a removal, which the empty log shows more directly than the surviving
// file does.
TEST_F(VFSDefaultsTest, RecursiveDeleteOfAFileOrAMissingPathRemovesNothing) {
    dir.File("file.txt", "keep");
    vfs.DeleteDirectoryRecurse(Path("file.txt"));
    vfs.DeleteDirectoryRecurse(Path("missing"));
    EXPECT_TRUE(vfs.log.empty());
    EXPECT_EQ(TempDir::Contents(dir.path / "file.txt"), "keep");
}

// Two files and three directories make five removals. Each directory follows its own contents, but
// the order of siblings such as a.txt and sub depends on the listing, so a.txt is only required to
// appear.
TEST_F(VFSDefaultsTest, RecursiveDeleteEmptiesEachDirectoryBeforeRemovingIt) {
    MakeDirectory("tree/sub/deep");
    dir.File("tree/a.txt", "a");
    dir.File("tree/sub/deep/b.txt", "b");
    vfs.DeleteDirectoryRecurse(Path("tree"));
    EXPECT_FALSE(Exists("tree"));
    // Asserted, not just expected, so the test stops before calling back() on a log that might be
    // empty.
    ASSERT_EQ(vfs.log.size(), 5u);
    EXPECT_LT(vfs.Position("rm tree/sub/deep/b.txt"), vfs.Position("rmdir tree/sub/deep"));
    EXPECT_LT(vfs.Position("rmdir tree/sub/deep"), vfs.Position("rmdir tree/sub"));
    EXPECT_GE(vfs.Position("rm tree/a.txt"), 0);
    EXPECT_EQ(vfs.log.back(), "rmdir tree");
}

// The link inside the tree is removed as an entry of its own, while the folder it points to keeps
// its file.
TEST_F(VFSDefaultsTest, RecursiveDeleteRemovesLinksWithoutFollowingThem) {
    MakeDirectory("tree");
    MakeDirectory("outside");
    dir.File("outside/precious.txt", "keep");
    std::filesystem::create_directory_symlink(dir.path / "outside", dir.path / "tree/link");
    vfs.DeleteDirectoryRecurse(Path("tree"));
    EXPECT_FALSE(Exists("tree"));
    EXPECT_EQ(TempDir::Contents(dir.path / "outside/precious.txt"), "keep");

    // A link named as the tree itself is not a directory to walk either.
    std::filesystem::create_directory_symlink(dir.path / "outside", dir.path / "alias");
    vfs.DeleteDirectoryRecurse(Path("alias"));
    EXPECT_TRUE(Exists("alias"));
    EXPECT_TRUE(Exists("outside/precious.txt"));
}

// The length is part of the comparison, so a copy that is cut short or repeats a block fails.
TEST_F(VFSDefaultsTest, MoveFileCopiesThenDeletesTheSource) {
    dir.File("from.txt", std::string(3000, 'x'));
    vfs.MoveFile(Path("from.txt"), Path("to.txt"));
    EXPECT_FALSE(Exists("from.txt"));
    EXPECT_EQ(TempDir::Contents(dir.path / "to.txt"), std::string(3000, 'x'));
}

// A missing source must be noticed before the destination is created. If the destination cannot be
// opened, the source must survive. The log collects entries over both calls, so one check at the
// end covers them.
TEST_F(VFSDefaultsTest, MoveFileStopsWhenEitherSideCannotBeOpened) {
    vfs.MoveFile(Path("missing.txt"), Path("to.txt"));
    EXPECT_FALSE(Exists("to.txt"));

    dir.File("from.txt", "stay");
    vfs.MoveFile(Path("from.txt"), Path("no/such/dir/to.txt"));
    EXPECT_EQ(TempDir::Contents(dir.path / "from.txt"), "stay");
    EXPECT_TRUE(vfs.log.empty());
}

// The hard link gives one file two names, which a comparison of the path texts cannot detect.
// Copying and then deleting would put the only content at risk, so both moves have to end without
// a removal.
TEST_F(VFSDefaultsTest, MoveFileOntoItselfKeepsTheFile) {
    dir.File("self.txt", "content");
    std::filesystem::create_hard_link(dir.path / "self.txt", dir.path / "other-name.txt");
    vfs.MoveFile(Path("self.txt"), Path("self.txt"));
    vfs.MoveFile(Path("self.txt"), Path("other-name.txt"));
    EXPECT_EQ(TempDir::Contents(dir.path / "self.txt"), "content");
    EXPECT_TRUE(vfs.log.empty());
}

// Files leave their directory before it is removed, and inner directories go before outer ones,
// with src last. Siblings are not compared with each other.
TEST_F(VFSDefaultsTest, MoveDirectoryMovesFilesThenRemovesEmptiedDirectoriesDeepestFirst) {
    MakeDirectory("src/sub/deep");
    dir.File("src/a.txt", "a");
    dir.File("src/sub/b.txt", "b");
    dir.File("src/sub/deep/c.txt", "c");
    // Nothing below the destination is created by the move itself.
    MakeDirectory("dest/sub/deep");
    vfs.MoveDirectory(Path("src"), Path("dest"));

    EXPECT_FALSE(Exists("src"));
    EXPECT_EQ(TempDir::Contents(dir.path / "dest/a.txt"), "a");
    EXPECT_EQ(TempDir::Contents(dir.path / "dest/sub/b.txt"), "b");
    EXPECT_EQ(TempDir::Contents(dir.path / "dest/sub/deep/c.txt"), "c");
    EXPECT_LT(vfs.Position("rm src/sub/deep/c.txt"), vfs.Position("rmdir src/sub/deep"));
    EXPECT_LT(vfs.Position("rm src/sub/b.txt"), vfs.Position("rmdir src/sub"));
    EXPECT_LT(vfs.Position("rmdir src/sub/deep"), vfs.Position("rmdir src/sub"));
    EXPECT_EQ(vfs.log.back(), "rmdir src");
    // Position gives -1 for an entry that is not in the log.
    EXPECT_EQ(vfs.Position("mkdir dest"), -1);
}

// With no entries to carry over, the destination is never created, and the single logged step
// removes the source.
TEST_F(VFSDefaultsTest, MoveDirectoryOfAPathWithoutEntriesOnlyDeletesIt) {
    MakeDirectory("empty");
    vfs.MoveDirectory(Path("empty"), Path("dest"));
    EXPECT_EQ(vfs.log, (std::vector<std::string>{"rmdir empty"}));
    EXPECT_FALSE(Exists("dest"));
}

}  // namespace
