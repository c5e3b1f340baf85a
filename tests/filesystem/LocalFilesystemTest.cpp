/*
 * Tests LocalFilesystem against the real disk: the mapping between VFSPath and system path text,
 * listing, locking, moving, links, metadata and the process's current directory. The two mapping
 * tests are plain tables that touch no file. The others work inside a temporary directory owned by
 * the fixture, acting through LocalFS and checking mostly with std::filesystem.
 * CurrentDirectoryTest changes state that the whole process shares, and therefore puts it back
 * afterwards.
 */
#include "framework/filesystem/LocalFilesystem.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/core/support/TempDir.hpp"

namespace {

using namespace Velmor::Framework::Filesystem;
using Velmor::Framework::Date::DateTime;
using Velmor::Tests::TempDir;

// Building from a list of parts gives an absolute path, so the flag is changed afterwards. The
// parts are taken as they are, which allows empty or drive-like segments.
VFSPath RelativePath(std::vector<std::string> parts) {
    VFSPath path(std::move(parts));
    path.relative = true;
    return path;
}

// The brackets show where each segment begins and ends: a backslash kept within a name reads
// "[a\b]", while a split would read "[a] [b]".
std::string Describe(const VFSPath& path) {
    std::string text = path.relative ? "relative" : "absolute";
    for (const std::string& part : path.parts) text += " [" + part + "]";
    return text;
}

// Empty segments are dropped, but the relative flag alone decides about the leading slash:
// relative {"", "a"} gives "a", never "/a". The absolute root and the empty relative path both map
// to an empty text, so the result cannot tell them apart. Drive-like names get no special
// treatment.
TEST(LocalFilesystemTest, VFSPathToSystem) {
    struct Case {
        const char* name;
        VFSPath path;
        std::string system;
    };
    const Case cases[] = {
        {"relative", RelativePath({"a", "b"}), "a/b"},
        {"absolute", VFSPath("/a/b"), "/a/b"},
        {"absolute root is not reachable", VFSPath(), ""},
        {"current directory", VFSPath(""), ""},
        {"drive segment alone stays absolute", VFSPath("D:"), "/D:"},
        {"drive segment first", VFSPath("D:/x"), "/D:/x"},
        {"relative drive-like first segment", RelativePath({"D:", "x"}), "D:/x"},
        {"empty first segment keeps a relative path relative", RelativePath({"", "a"}), "a"},
        {"empty segments inside", VFSPath(std::vector<std::string>{"a", "", "b"}), "/a/b"},
        {"only empty segments of an absolute path", VFSPath(std::vector<std::string>{""}), ""},
        {"backslash inside a segment", VFSPath(std::vector<std::string>{"dir", "a\\b"}), "/dir/a\\b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocalFS->VFSPathToSystem(c.path), c.system) << c.name;
    }
}

// Only "/" separates segments here, and a leading one makes the path absolute. "/" and "" both
// give no segments and differ only in the flag. Backslashes and colons are ordinary characters of
// a name.
TEST(LocalFilesystemTest, SystemToVFSPath) {
    struct Case {
        const char* name;
        std::string system;
        std::string described;
    };
    const Case cases[] = {
        {"absolute", "/x", "absolute [x]"},
        {"separators doubled and trailing", "/a//b/", "absolute [a] [b]"},
        {"relative", "a/b", "relative [a] [b]"},
        {"empty text", "", "relative"},
        {"root", "/", "absolute"},
        {"backslash is part of a name", "\\x", "relative [\\x]"},
        {"drive-like text is a relative name", "D:\\x", "relative [D:\\x]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Describe(LocalFS->SystemToVFSPath(c.system)), c.described) << c.name;
    }
}

class LocalFilesystemFilesTest : public ::testing::Test {
protected:
    VFSPath Path(const std::string& relative) const { return VFSPath(root, relative); }
    std::string System(const std::string& relative) const { return (dir.path / relative).string(); }
    // symlink_status does not follow links, so a dangling link counts as existing. Tests that
    // expect an entry to be gone rely on this.
    bool Exists(const std::string& relative) const {
        return std::filesystem::exists(std::filesystem::symlink_status(dir.path / relative));
    }

    TempDir dir;
    VFSPath root{dir.path.string()};
};

std::vector<std::string> Names(VFSPathEnumerator enumerator) {
    std::vector<std::string> names;
    for (VFSPath& path : enumerator) names.push_back(path.GetFileName());
    // Directory order is unspecified, so the names are sorted before anyone compares them.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(LocalFilesystemFilesTest, EnumerateYieldsFullPathsOfADirectoryOnly) {
    dir.File("one.txt", "1");
    dir.File("two.txt", "2");
    std::vector<std::string> seen;
    for (VFSPath& path : LocalFS->EnumeratePaths(root)) {
        // Listed paths carry the full directory in front, so they can be handed straight back to
        // LocalFS.
        EXPECT_EQ(path.GetParent(), root);
        seen.push_back(path.GetFileName());
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"one.txt", "two.txt"}));

    // Listing a plain file or a path that does not exist yields nothing instead of throwing.
    EXPECT_TRUE(Names(LocalFS->EnumeratePaths(Path("one.txt"))).empty());
    EXPECT_TRUE(Names(LocalFS->EnumeratePaths(Path("missing"))).empty());
    // The enumerator is done from the start, before any call of MoveNext.
    EXPECT_TRUE(LocalFS->EnumeratePaths(Path("missing")).IsDone());
}

// A default VFSPath is the absolute root, which maps to an empty system path. Calls on it
// therefore fail quietly or find nothing, while a path one level below works.
TEST_F(LocalFilesystemFilesTest, TheRootIsNotReachable) {
    StatData data;
    EXPECT_FALSE(LocalFS->Stat(VFSPath(), data));
    EXPECT_FALSE(LocalFS->DirectoryExists(VFSPath()));
    EXPECT_TRUE(LocalFS->EnumeratePaths(VFSPath()).IsDone());
    EXPECT_TRUE(LocalFS->DirectoryExists(VFSPath("/tmp")));
}

TEST_F(LocalFilesystemFilesTest, ListedNamesWithBackslashesStayInsideTheTree) {
    std::filesystem::create_directories(dir.path / "tree");
    std::filesystem::create_directories(dir.path / "outside");
    dir.File("outside/precious.txt", "keep");
    // This is one file inside tree whose name contains a backslash, not a way up to the folder
    // outside.
    dir.File("tree/..\\outside", "planted");

    VFSPathEnumerator listing = LocalFS->EnumeratePaths(Path("tree"));
    // current holds an entry only after MoveNext has returned true.
    ASSERT_TRUE(listing.MoveNext());
    EXPECT_EQ(listing.current.parts.back(), "..\\outside");
    EXPECT_EQ(LocalFS->VFSPathToSystem(listing.current), System("tree/..\\outside"));

    // If a backslash were turned into a separator on the way back to the system, this would delete
    // the folder outside instead of the planted file.
    LocalFS->DeleteDirectoryRecurse(Path("tree"));
    EXPECT_FALSE(Exists("tree"));
    EXPECT_EQ(TempDir::Contents(dir.path / "outside/precious.txt"), "keep");
}

// The existence of the file is the lock; it stays empty and records no owner. A second Lock
// therefore fails even within the same process, after waiting until its timeout. Unlock removes
// the file and accepts that it is already gone.
TEST_F(LocalFilesystemFilesTest, LockIsAnExclusivelyCreatedFile) {
    VFSPath lock = Path("app.lock");
    LocalFS->Lock(lock);
    ASSERT_TRUE(Exists("app.lock"));
    EXPECT_EQ(std::filesystem::file_size(dir.path / "app.lock"), 0u);
    try {
        LocalFS->Lock(lock);
        // FAIL returns from the test, so it is reached only if no exception came.
        FAIL() << "a held lock was acquired again";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Lock acquisition timed out for " + System("app.lock"));
    }
    LocalFS->Unlock(lock);
    EXPECT_FALSE(Exists("app.lock"));
    LocalFS->Lock(lock);
    EXPECT_TRUE(Exists("app.lock"));
    LocalFS->Unlock(lock);
    EXPECT_NO_THROW(LocalFS->Unlock(lock));
}

// Exclusive creation fails on an existing name even if it is a link without a target, so nothing
// is created at the far end.
TEST_F(LocalFilesystemFilesTest, LockRefusesAPlantedLinkAndOtherFailures) {
    std::filesystem::create_symlink(dir.path / "target", dir.path / "planted.lock");
    EXPECT_THROW(LocalFS->Lock(Path("planted.lock")), std::runtime_error);
    EXPECT_FALSE(Exists("target"));

    try {
        LocalFS->Lock(Path("no/such/dir/app.lock"));
        FAIL() << "a lock in a missing directory was acquired";
    } catch (const std::runtime_error& error) {
        // An error other than an existing lock is reported with the system's reason, not as a
        // timeout.
        EXPECT_EQ(std::string(error.what()),
                  "Failed to acquire lock on " + System("no/such/dir/app.lock") + ": No such file or directory");
    }
}

TEST_F(LocalFilesystemFilesTest, DirectoriesAreCreatedDeepAndRemovedWhenEmpty) {
    LocalFS->CreateDirectory(Path("a/b/c"));
    EXPECT_TRUE(LocalFS->DirectoryExists(Path("a/b/c")));
    // Creating a directory that already exists is accepted.
    EXPECT_NO_THROW(LocalFS->CreateDirectory(Path("a/b/c")));

    // DeleteFile also removes an empty directory. After that, a still contains b, so
    // DeleteDirectory on a must throw instead of emptying it.
    LocalFS->DeleteFile(Path("a/b/c"));
    EXPECT_FALSE(Exists("a/b/c"));
    EXPECT_THROW(LocalFS->DeleteDirectory(Path("a")), std::filesystem::filesystem_error);
    EXPECT_NO_THROW(LocalFS->DeleteFile(Path("missing")));
}

// The two calls are used crosswise on purpose: MoveDirectory renames a file and MoveFile a folder,
// as neither checks what kind of entry it gets. A source that does not exist throws.
TEST_F(LocalFilesystemFilesTest, MovesAreRenames) {
    dir.File("file.txt", "data");
    LocalFS->MoveDirectory(Path("file.txt"), Path("renamed.txt"));
    EXPECT_EQ(TempDir::Contents(dir.path / "renamed.txt"), "data");
    std::filesystem::create_directories(dir.path / "folder/inner");
    LocalFS->MoveFile(Path("folder"), Path("moved"));
    EXPECT_TRUE(LocalFS->DirectoryExists(Path("moved/inner")));
    EXPECT_THROW(LocalFS->MoveFile(Path("missing"), Path("x")), std::filesystem::filesystem_error);
}

TEST_F(LocalFilesystemFilesTest, StatDescribesTheEntryItself) {
    dir.File("file.bin", std::string(1500, 'z'));
    StatData data;
    ASSERT_TRUE(LocalFS->Stat(Path("file.bin"), data));
    // The top four bits of the mode hold the file type, and 0x8000 is a regular file.
    EXPECT_EQ(data.mode & 0xF000, 0x8000u);
    EXPECT_EQ(data.size, 1500u);
    EXPECT_EQ(data.blockSize, 512u);
    // Counts whole blocks only: 1500 / 512 is about 2.9, which gives 2.
    EXPECT_EQ(data.blocks, 2u);
    EXPECT_EQ(data.hardLinks, 1u);
    EXPECT_EQ(data.userId, ::getuid());
    EXPECT_FALSE(data.lastModified.IsLocal());
    EXPECT_NE(data.inode, 0u);

    StatData untouched;
    // A marker value: when Stat returns false it must leave the caller's structure as it was.
    untouched.size = 77;
    EXPECT_FALSE(LocalFS->Stat(Path("missing"), untouched));
    EXPECT_EQ(untouched.size, 77u);
}

TEST_F(LocalFilesystemFilesTest, LinksAreCreatedReadAndSeenAsLinks) {
    std::filesystem::create_directories(dir.path / "folder");
    dir.File("file.txt", "data");
    // The target comes first and the new link second, the same order as in CreateHardlink.
    LocalFS->CreateSymlink(Path("folder"), Path("folder-link"));
    LocalFS->CreateSymlink(Path("file.txt"), Path("file-link"));
    // The target need not exist for a symbolic link, unlike for a hard link, which throws in that
    // case.
    LocalFS->CreateSymlink(Path("missing"), Path("dangling-link"));

    EXPECT_TRUE(LocalFS->SymlinkExists(Path("folder-link")));
    // A link to a folder is judged as a link, not as the folder behind it, so code that walks a
    // tree by DirectoryExists does not descend through it.
    EXPECT_FALSE(LocalFS->DirectoryExists(Path("folder-link")));
    EXPECT_TRUE(LocalFS->SymlinkExists(Path("dangling-link")));
    EXPECT_EQ(LocalFS->ReadLink(Path("file-link")), Path("file.txt"));
    EXPECT_EQ(TempDir::Contents(dir.path / "file-link"), "data");
    EXPECT_THROW(LocalFS->ReadLink(Path("file.txt")), std::filesystem::filesystem_error);

    LocalFS->CreateHardlink(Path("file.txt"), Path("hard.txt"));
    StatData original;
    StatData hard;
    ASSERT_TRUE(LocalFS->Stat(Path("file.txt"), original));
    ASSERT_TRUE(LocalFS->Stat(Path("hard.txt"), hard));
    // Two names for one inode, so the link count read through either of them is 2.
    EXPECT_EQ(original.inode, hard.inode);
    EXPECT_EQ(hard.hardLinks, 2u);
    EXPECT_THROW(LocalFS->CreateHardlink(Path("missing"), Path("x")), std::filesystem::filesystem_error);
}

// A failed open shows in the stream's abilities, not in the pointer: callers have to ask CanRead
// or CanWrite, since a null check would never notice the failure.
TEST_F(LocalFilesystemFilesTest, OpenFileNeverGivesNull) {
    dir.File("file.txt", "data");
    std::shared_ptr<Velmor::Framework::Streams::Stream> readable = LocalFS->OpenFile(Path("file.txt"), "rb");
    EXPECT_TRUE(readable->CanRead());
    std::shared_ptr<Velmor::Framework::Streams::Stream> missing = LocalFS->OpenFile(Path("missing.txt"), "rb");
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->CanRead());
    EXPECT_FALSE(missing->CanWrite());
}

TEST_F(LocalFilesystemFilesTest, DatesPermissionsOwnersAndFIFOsAreApplied) {
    dir.File("file.txt", "data");
    // The last write time comes first, then the last access time. The two values differ, so
    // swapping them would be noticed.
    LocalFS->SetDate(Path("file.txt"), DateTime(1'000'000'000), DateTime(1'100'000'000));
    DateTime lastWrite;
    DateTime lastAccess;
    LocalFS->GetDate(Path("file.txt"), lastWrite, lastAccess);
    EXPECT_EQ(lastWrite.ToEpoch(), 1'000'000'000);
    EXPECT_EQ(lastAccess.ToEpoch(), 1'100'000'000);

    // The mode carries the regular file bit, as a mode taken from Stat would. Only the permission
    // bits, masked below with 07777, take effect.
    LocalFS->Chmod(Path("file.txt"), 0x8000 | 0640);
    StatData data;
    ASSERT_TRUE(LocalFS->Stat(Path("file.txt"), data));
    EXPECT_EQ(data.mode & 07777, 0640u);
    // Giving the file the owner and group it already has works without special rights.
    EXPECT_NO_THROW(LocalFS->Chown(Path("file.txt"), data.userId, data.groupId));

    EXPECT_EQ(LocalFS->CreateFIFO(Path("pipe"), 0600), 0);
    EXPECT_TRUE(LocalFS->FIFOFileExists(Path("pipe")));
    EXPECT_TRUE(LocalFS->SpecialFileExists(Path("pipe")));

    // An existing name is reported by an exception, not by a nonzero return value.
    EXPECT_THROW(LocalFS->CreateFIFO(Path("pipe"), 0600), std::filesystem::filesystem_error);
    EXPECT_THROW(LocalFS->SetDate(Path("missing"), lastWrite, lastAccess), std::filesystem::filesystem_error);
    EXPECT_THROW(LocalFS->Chmod(Path("missing"), 0600), std::filesystem::filesystem_error);
    EXPECT_THROW(LocalFS->Chown(Path("missing"), data.userId, data.groupId), std::filesystem::filesystem_error);
}

// The path is not looked at: one that does not exist still succeeds and gets the same constants.
TEST_F(LocalFilesystemFilesTest, StatVFSGivesTheFixedFigures) {
    StatVFSData data;
    ASSERT_TRUE(LocalFS->StatVFS(Path("missing"), data));
    EXPECT_EQ(data.fsId, 85138u);
    EXPECT_EQ(data.maxNameLength, 255u);
    EXPECT_EQ(data.blockSize, 512u);
}

// The destructor body runs before the base fixture's members are destroyed, so the process has
// left the temporary directory by the time dir goes away.
class CurrentDirectoryTest : public LocalFilesystemFilesTest {
protected:
    ~CurrentDirectoryTest() override { std::filesystem::current_path(saved); }
    // Taken while the fixture is constructed, before any test body can change the directory.
    std::filesystem::path saved = std::filesystem::current_path();
};

TEST_F(CurrentDirectoryTest, GetAndSetTheProcessCurrentDirectory) {
    VFSPath current = VFSPath::GetAbsoluteCurrentDirectory();
    EXPECT_FALSE(current.relative);
    EXPECT_EQ(LocalFS->VFSPathToSystem(current), std::filesystem::current_path().string());

    VFSPath::SetAbsoluteCurrentDirectory(root);
    // The system returns the current directory with links resolved, so this holds only while
    // dir.path itself contains no link.
    EXPECT_EQ(std::filesystem::current_path(), dir.path);
    EXPECT_EQ(VFSPath::GetAbsoluteCurrentDirectory(), root);
    // A failed change throws, and the test's own directory stays current.
    EXPECT_THROW(VFSPath::SetAbsoluteCurrentDirectory(Path("missing")), std::filesystem::filesystem_error);
}

// For a relative path the current directory is put in front and ".." is resolved, so "x/../y"
// becomes root/y. A path that is already absolute comes back unchanged, with its ".." still in it.
// The directory relative to itself is the empty relative path.
TEST_F(CurrentDirectoryTest, MakeAbsoluteAndRelativeUseTheCurrentDirectory) {
    VFSPath::SetAbsoluteCurrentDirectory(root);
    EXPECT_EQ(VFSPath("x/../y").MakeAbsolute(), Path("y"));
    EXPECT_EQ(VFSPath("/already/../absolute").MakeAbsolute(), VFSPath("/already/../absolute"));
    EXPECT_EQ(Path("a/b").MakeRelative(), VFSPath("a/b"));
    EXPECT_EQ(root.MakeRelative(), VFSPath(""));
}

}  // namespace
