/*
 * Exercises reading, changing and listing environment variables, and the lookup of programs
 * through PATH. The tests work on real process-wide state: the environment block, the current
 * directory and files on disk. ScopedVariable objects and the fixture put that state back, so the
 * cases must not run side by side in threads of one process. Listing is also checked against
 * made-up blocks, and lookup against small program folders laid out so that a wrong choice yields
 * a different path.
 */
#include "framework/filesystem/Environment.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/core/support/TempDir.hpp"
#include "tests/filesystem/support/ScopedVariable.hpp"

namespace Velmor::Framework::Platform::Environment {
namespace {

using Tests::ScopedVariable;
using Entries = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kName = "VELMOR_ENVIRONMENT_TEST";

// Returns a pointer into `entries`, valid until the vector changes. Null means the name is absent,
// which keeps it apart from a variable with an empty value.
const std::string* FindEntry(const Entries& entries, const std::string& name) {
    auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == name; });
    return found == entries.end() ? nullptr : &found->second;
}

TEST(EnvironmentTest, PlatformIsLinux) { EXPECT_EQ(GetPlatform(), "Linux"); }

TEST(EnvironmentTest, SetReadListAndRemoveAVariable) {
    ScopedVariable restore(kName, std::nullopt);
    EXPECT_EQ(GetVariable(kName), std::nullopt);

    SetVariable(kName, "välue one");
    EXPECT_EQ(GetVariable(kName), "välue one");
    SetVariable(kName, "");
    EXPECT_EQ(GetVariable(kName), "") << "set but empty is not unset";

    // nullopt removes the variable, where the empty string above only emptied it. The listing must
    // agree with GetVariable that it is gone.
    SetVariable(kName, std::nullopt);
    EXPECT_EQ(GetVariable(kName), std::nullopt);
    Entries entries;
    GetEnvironmentVariables(entries);
    EXPECT_EQ(FindEntry(entries, kName), nullptr);
}

TEST(EnvironmentTest, NamesTheSystemRefusesChangeNothing) {
    // setenv refuses an empty name and one that contains '='. Comparing whole listings shows that
    // no other variable was touched either, nor the order changed.
    for (const char* name : {"", "VELMOR=BAD"}) {
        SCOPED_TRACE(name);
        Entries before;
        GetEnvironmentVariables(before);
        SetVariable(name, "x");
        Entries after;
        GetEnvironmentVariables(after);
        EXPECT_EQ(before, after);
    }
}

// Lists a made-up environment block, put in place of the process's for the call.
Entries ListBlock(std::vector<std::string> block, Entries entries = {}) {
    // The pointers refer to the strings in `block`, which is a by-value parameter and so lives
    // until the function returns.
    std::vector<char*> pointers;
    for (std::string& entry : block) pointers.push_back(entry.data());
    // The environment block has no count; a null pointer marks its end.
    pointers.push_back(nullptr);
    char** saved = environ;
    environ = pointers.data();
    GetEnvironmentVariables(entries);
    // Must happen before returning, because `pointers` is destroyed then and environ would be left
    // pointing at freed memory.
    environ = saved;
    return entries;
}

TEST(EnvironmentTest, ListingSplitsEachEntryAtItsFirstEqualsSign) {
    struct Case {
        const char* name;
        const char* entry;
        std::pair<std::string, std::string> expected;
    };
    // Only the first '=' separates name and value, so "A=x=y" gives "A" and "x=y". An entry that
    // starts with '=' therefore has an empty name, and one without any '=' has an empty value.
    const Case cases[] = {
        {"plain", "A=x", {"A", "x"}},
        {"later equals signs stay in the value", "A=x=y", {"A", "x=y"}},
        {"empty value", "A=", {"A", ""}},
        {"no equals sign", "LONELY", {"LONELY", ""}},
        {"leading equals sign", "=C:=C:\\x", {"", "C:=C:\\x"}},
        {"non-ASCII", "NÄME=wért", {"NÄME", "wért"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ListBlock({c.entry}), Entries{c.expected}) << c.name;
    }
}

TEST(EnvironmentTest, ListingKeepsTheSystemOrderAfterWhatWasThere) {
    // The list handed in already holds an entry, and the block is deliberately unsorted: listing
    // must append, neither clearing nor sorting.
    Entries listed = ListBlock({"B=2", "A=1", "C=3"}, {{"kept", "in front"}});
    EXPECT_EQ(listed, (Entries{{"kept", "in front"}, {"B", "2"}, {"A", "1"}, {"C", "3"}}));
}

TEST(EnvironmentTest, ListingSeesTheLiveEnvironment) {
    // The value contains '=' itself, so the split is also checked on a variable that was really
    // set.
    ScopedVariable restore(kName, "x=y");
    Entries entries;
    GetEnvironmentVariables(entries);
    const std::string* value = FindEntry(entries, kName);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, "x=y");
}

// Program folders under a temporary directory, which is also the current directory for
// the case; PATH, the current directory and the files are put back afterwards.
class ExecutableLookupTest : public testing::Test {
protected:
    using VFSPath = Filesystem::VFSPath;

    // bin1 comes first in PATH and holds things that must be passed over: a plain file, a
    // directory and a dangling link. bin2 has a real program under each of those names, so a
    // result in bin2 proves that the one in bin1 was skipped.
    void SetUp() override {
        for (const char* folder : {"bin1", "bin2", "bin1/dironly", "sub", "we\\ird"}) {
            std::filesystem::create_directory(dir.path / folder);
        }
        Program("bin1/tool");
        Program("bin2/tool");
        dir.File("bin1/plain", "data");
        Program("bin2/plain");
        Program("bin2/dironly");
        Program("bin2/target");
        // A relative link target is resolved from the folder that holds the link, here bin1, hence
        // the "..".
        std::filesystem::create_symlink("../bin2/target", dir.path / "bin1/linked");
        std::filesystem::create_symlink("missing", dir.path / "bin1/dangling");
        Program("bin2/dangling");
        Program("we\\ird/odd");
        Program("local");
        Program("sub/run");
        // A search through PATH would find "deep/x" under bin1, which gives meaning to the case
        // that expects it not to be found.
        Program("bin1/deep/x");
        std::filesystem::current_path(dir.path);
    }
    // Runs before the members are destroyed, so the process has left the directory by the time
    // TempDir removes it.
    void TearDown() override { std::filesystem::current_path(savedDirectory); }

    void Program(const std::string& name) {
        std::filesystem::create_directories((dir.path / name).parent_path());
        // The file is created while the arguments are evaluated, so it exists when its mode is
        // set. owner_all includes the execute bit, which dir.File alone does not give.
        std::filesystem::permissions(dir.File(name, "#!/bin/sh\n"), std::filesystem::perms::owner_all);
    }
    std::string At(const std::string& name) const { return (dir.path / name).string(); }

    // The order of these members matters. The directory is noted before SetUp changes it, and
    // `dir` must exist before `path`, whose initializer calls At. Destruction runs in reverse, so
    // PATH is restored before the folders go.
    std::filesystem::path savedDirectory = std::filesystem::current_path();
    Tests::TempDir dir;
    ScopedVariable path{"PATH", At("bin1") + ":" + At("bin2")};
};

TEST_F(ExecutableLookupTest, SearchesPathForExecutableFiles) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
        bool relative;
    };
    // A name that is not found comes back unchanged and still relative, while a program that is
    // found comes back as an absolute path. An absolute input is returned as it is, without a
    // check that it exists. A name with a directory part is resolved against the current directory
    // only, and the dots in it are removed.
    const Case cases[] = {
        {"absolute, even when missing", "/no/such/tool", "/no/such/tool", false},
        {"first directory wins", "tool", At("bin1/tool"), false},
        {"file without the execute bit skipped", "plain", At("bin2/plain"), false},
        {"directory skipped", "dironly", At("bin2/dironly"), false},
        {"link to a program found as the link", "linked", At("bin1/linked"), false},
        {"dangling link skipped", "dangling", At("bin2/dangling"), false},
        {"not found", "missing", "missing", true},
        {"bare name not taken from the current directory", "local", "local", true},
        {"directory part resolves in the current directory", "sub/run", At("sub/run"), false},
        {"dot slash", "./local", At("local"), false},
        {"dot dot", "sub/../local", At("local"), false},
        {"directory part never searched", "deep/x", "deep/x", true},
        {"directory part without an executable", "bin1/plain", "bin1/plain", true},
    };
    for (const Case& c : cases) {
        VFSPath found = GetRealExecutablePath(VFSPath(c.input));
        EXPECT_EQ(found, VFSPath(c.expected)) << c.name;
        EXPECT_EQ(found.relative, c.relative) << c.name;
    }
}

TEST_F(ExecutableLookupTest, PathEntriesAreSystemPaths) {
    struct Case {
        const char* name;
        std::string path;
        const char* input;
        VFSPath expected;
    };
    // A hit through a relative entry stays relative: "sub" and "run" give "sub/run", whereas the
    // input "sub/run" in the test above becomes absolute.
    const Case cases[] = {
        {"empty entry is the current directory", At("bin1") + "::" + At("bin2"), "local", VFSPath("local")},
        {"empty entry at the end", At("bin1") + ":", "local", VFSPath("local")},
        {"relative entry", "sub", "run", VFSPath("sub/run")},
        {"empty PATH", "", "local", VFSPath("local")},
    };
    for (const Case& c : cases) {
        // Replaces the fixture's PATH for this round only; the destructor undoes it before the
        // next case.
        ScopedVariable entries("PATH", c.path);
        VFSPath found = GetRealExecutablePath(VFSPath(c.input));
        EXPECT_EQ(found, c.expected) << c.name;
        EXPECT_EQ(found.relative, c.expected.relative) << c.name;
    }
}

TEST_F(ExecutableLookupTest, BackslashInAPathEntryBelongsToTheName) {
    ScopedVariable entries("PATH", At("we\\ird"));
    // The expected path is put together from parts, so "we\ird" is one component however a
    // backslash in a whole string would be parsed.
    std::vector<std::string> parts = VFSPath::SplitPath(dir.path.string());
    parts.push_back("we\\ird");
    parts.push_back("odd");
    EXPECT_EQ(GetRealExecutablePath(VFSPath("odd")), VFSPath(parts));
}

TEST_F(ExecutableLookupTest, UnsetPathSearchesTheSystemDefault) {
    ScopedVariable unset("PATH", std::nullopt);
    VFSPath shell = GetRealExecutablePath(VFSPath("sh"));
    EXPECT_FALSE(shell.relative);
    // Only the file name is compared, because the folder that holds sh differs between systems.
    EXPECT_EQ(shell.GetFileName(), "sh");
    // "tool" exists in bin1 and bin2, so not finding it shows that those folders are no longer
    // searched.
    EXPECT_EQ(GetRealExecutablePath(VFSPath("tool")), VFSPath("tool"));
}

}  // namespace
}  // namespace Velmor::Framework::Platform::Environment
