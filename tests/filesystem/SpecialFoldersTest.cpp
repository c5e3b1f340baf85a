/*
 * Checks where the special-folder getters look for their answers: an override in portable_config,
 * environment variables, the user-dirs.dirs file in the config folder, and built-in defaults. The
 * fixture points HOME and XDG_CONFIG_HOME into a temporary directory, so the real user's settings
 * play no part. The environment and portable_config are shared by the whole process, so each test
 * starts from a known state and restores it. Within a test, a nested ScopedVariable replaces a
 * value for its scope only, and most tests walk a table of getters or file contents.
 */
#include "framework/filesystem/SpecialFolders.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "tests/core/support/TempDir.hpp"
#include "tests/filesystem/support/ScopedVariable.hpp"

namespace Velmor::Framework::Platform::Environment::SpecialFolders {
namespace {

using Filesystem::VFSPath;
using Tests::ScopedVariable;

// A home folder of its own with a config folder in it, the base-directory variables
// unset, and no overrides; everything is put back afterwards.
class SpecialFoldersTest : public testing::Test {
protected:
    // Runs after the member initialisers, so HOME and XDG_CONFIG_HOME already point into the
    // temporary directory.
    void SetUp() override {
        std::filesystem::create_directory(dir.path / "config");
        for (const char* name : {"XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"}) {
            // Passing nullopt removes the variable. ScopedVariable can be neither copied nor
            // moved, so the vector holds it through a pointer.
            variables.push_back(std::make_unique<ScopedVariable>(name, std::nullopt));
        }
        portable_config = {};
    }
    // portable_config outlives the fixture, so an override left in it would reach whatever test
    // runs next in this process.
    void TearDown() override { portable_config = {}; }

    void WriteUserDirs(const std::string& content) { dir.File("config/user-dirs.dirs", content); }

    // Declaration order matters here: home is built from dir, and the variables are built from
    // home. Destruction runs in reverse, so the environment is restored before the temporary
    // directory object goes.
    Tests::TempDir dir;
    const std::string home = dir.path.string();
    ScopedVariable homeVariable{"HOME", home};
    ScopedVariable configVariable{"XDG_CONFIG_HOME", home + "/config"};
    std::vector<std::unique_ptr<ScopedVariable>> variables;
};

TEST_F(SpecialFoldersTest, HomeFolderIsHomeOrThePasswordDatabaseEntry) {
    EXPECT_EQ(GetHomeFolder(), VFSPath(home));
    // An unset HOME and an empty one must both count as unusable.
    for (std::optional<std::string> unusable : {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedVariable noHome("HOME", unusable);
        // The lookup uses the effective user id. noHome ends with each pass, which puts the
        // fixture's HOME back.
        EXPECT_EQ(GetHomeFolder(), VFSPath(getpwuid(geteuid())->pw_dir));
    }
}

TEST_F(SpecialFoldersTest, BaseDirectoriesTakeAbsoluteVariablesElseTheirDefaults) {
    struct Getter {
        const char* variable;
        VFSPath (*get)();
        const char* underHome;
    };
    const Getter getters[] = {
        {"XDG_CONFIG_HOME", GetConfig, "/.config"},
        {"XDG_STATE_HOME", GetState, "/.local/state"},
        {"XDG_DATA_HOME", GetData, "/.local/share"},
        {"XDG_CACHE_HOME", GetCache, "/.cache"},
    };
    struct Case {
        const char* name;
        std::optional<std::string> value;
        bool used;
    };
    const Case cases[] = {
        {"unset", std::nullopt, false},
        {"empty", "", false},
        {"relative", "some/where", false},
        {"absolute", "/srv/xdg folder", true},
    };
    for (const Getter& g : getters) {
        for (const Case& c : cases) {
            // For XDG_CONFIG_HOME this hides the value set by the fixture, and the end of the pass
            // restores it, so each getter is tried with only its own variable changed.
            ScopedVariable value(g.variable, c.value);
            // With XDG_STATE_HOME set to "some/where" the value is relative and must be ignored,
            // so home + "/.local/state" is expected; "/srv/xdg folder" is absolute and is expected
            // unchanged.
            VFSPath expected = c.used ? VFSPath(*c.value) : VFSPath(home + g.underHome);
            EXPECT_EQ(g.get(), expected) << g.variable << ", " << c.name;
        }
    }
}

TEST_F(SpecialFoldersTest, DesktopFromUserDirsLines) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::string expected;  // "~" stands for the home folder
    };
    // Rows that expect "~/Desktop" cover lines that must be passed over as if absent. In "unusable
    // later entry" the relative "Two" is passed over as well, so the earlier "One" stands rather
    // than the default.
    const Case cases[] = {
        {"no file", std::nullopt, "~/Desktop"},
        {"no entry", "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n", "~/Desktop"},
        {"under home", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "~/Schreibtisch"},
        {"absolute", "XDG_DESKTOP_DIR=\"/srv/desk\"\n", "/srv/desk"},
        {"home itself", "XDG_DESKTOP_DIR=\"$HOME/\"\n", "~"},
        {"home without slash", "XDG_DESKTOP_DIR=\"$HOME\"\n", "~"},
        {"escaped quote and space", "XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\" 2\"\n", "~/My \"Desk\" 2"},
        {"backslashes become separators", "XDG_DESKTOP_DIR=\"/D:\\\\Work\\\\Desk\"\n", "D:/Work/Desk"},
        {"indented, CRLF", "  XDG_DESKTOP_DIR=\"$HOME/Desk\"\r\n", "~/Desk"},
        {"last entry wins", "XDG_DESKTOP_DIR=\"$HOME/One\"\nXDG_DESKTOP_DIR=\"$HOME/Two\"\n", "~/Two"},
        {"unusable later entry", "XDG_DESKTOP_DIR=\"$HOME/One\"\nXDG_DESKTOP_DIR=\"Two\"\n", "~/One"},
        {"comment", "# XDG_DESKTOP_DIR=\"$HOME/Commented\"\n", "~/Desktop"},
        {"relative value", "XDG_DESKTOP_DIR=\"Desk\"\n", "~/Desktop"},
        {"other variable", "XDG_DESKTOP_DIR=\"$HOMEWORK/x\"\n", "~/Desktop"},
        {"unquoted", "XDG_DESKTOP_DIR=$HOME/Desk\n", "~/Desktop"},
        {"unterminated", "XDG_DESKTOP_DIR=\"$HOME/Desk\n", "~/Desktop"},
        {"text after the quotes", "XDG_DESKTOP_DIR=\"$HOME/Desk\"x\n", "~/Desktop"},
        {"longer key", "XDG_DESKTOP_DIRS=\"$HOME/Desk\"\n", "~/Desktop"},
        {"key alone", "XDG_DESKTOP_DIR\n", "~/Desktop"},
        {"empty value", "XDG_DESKTOP_DIR=\"\"\n", "~/Desktop"},
    };
    for (const Case& c : cases) {
        // Clears what the previous row wrote, so a row without a file really runs without one.
        // Removing a file that does not exist is not an error.
        std::filesystem::remove(dir.path / "config/user-dirs.dirs");
        if (c.file) WriteUserDirs(*c.file);
        // Only the expected text uses "~": "~/Desk" becomes home + "/Desk", and a lone "~" becomes
        // home itself.
        std::string expected = c.expected.starts_with("~") ? home + c.expected.substr(1) : c.expected;
        EXPECT_EQ(GetDesktop(), VFSPath(expected)) << c.name;
    }
}

TEST_F(SpecialFoldersTest, EachUserFolderReadsItsOwnEntryOrDefault) {
    struct Getter {
        const char* key;
        VFSPath (*get)();
        const char* defaultName;
    };
    const Getter getters[] = {
        {"XDG_DESKTOP_DIR", GetDesktop, "Desktop"},      {"XDG_DOCUMENTS_DIR", GetDocuments, "Documents"},
        {"XDG_DOWNLOAD_DIR", GetDownloads, "Downloads"}, {"XDG_MUSIC_DIR", GetMusic, "Music"},
        {"XDG_PICTURES_DIR", GetPictures, "Pictures"},   {"XDG_VIDEOS_DIR", GetVideos, "Videos"},
    };
    // Runs before the file is written, so the defaults are what must come back.
    for (const Getter& g : getters) EXPECT_EQ(g.get(), VFSPath(home + "/" + g.defaultName)) << g.key;

    std::string file;
    // Each value contains its own key, for example XDG_MUSIC_DIR="$HOME/x-XDG_MUSIC_DIR", so a
    // getter that read a neighbour's entry would return a visibly different path.
    for (const Getter& g : getters) file += std::string(g.key) + "=\"$HOME/x-" + g.key + "\"\n";
    WriteUserDirs(file);
    for (const Getter& g : getters) EXPECT_EQ(g.get(), VFSPath(home + "/x-" + g.key)) << g.key;
}

TEST_F(SpecialFoldersTest, UserDirsFileFollowsTheConfigFolder) {
    std::filesystem::create_directory(dir.path / "other");
    dir.File("other/user-dirs.dirs", "XDG_MUSIC_DIR=\"/elsewhere\"\n");
    // Hides the fixture's XDG_CONFIG_HOME until the test ends; the file must then be looked up
    // under "other" instead of "config".
    ScopedVariable config("XDG_CONFIG_HOME", home + "/other");
    EXPECT_EQ(GetMusic(), VFSPath("/elsewhere"));
}

TEST_F(SpecialFoldersTest, EveryGetterAnswersFromItsOwnOverride) {
    struct Getter {
        const char* name;
        // A pointer to member, so that one loop can set a different override for each row.
        std::optional<VFSPath> PortableConfig::*field;
        VFSPath (*get)();
    };
    const Getter getters[] = {
        {"desktop", &PortableConfig::desktop, GetDesktop}, {"documents", &PortableConfig::documents, GetDocuments},
        {"music", &PortableConfig::music, GetMusic},       {"pictures", &PortableConfig::pictures, GetPictures},
        {"videos", &PortableConfig::videos, GetVideos},    {"downloads", &PortableConfig::downloads, GetDownloads},
        {"user", &PortableConfig::user, GetHomeFolder},    {"config", &PortableConfig::config, GetConfig},
        {"state", &PortableConfig::state, GetState},       {"data", &PortableConfig::data, GetData},
        {"cache", &PortableConfig::cache, GetCache},       {"temp", &PortableConfig::temp, GetTemp},
    };
    for (const Getter& g : getters) {
        // Clears the previous row's override, leaving exactly one set while the others are
        // compared.
        portable_config = {};
        // The row's name makes the path unique, for example "/portable/missing/music". Nothing
        // creates that folder, so the getter has to answer without requiring it to exist.
        VFSPath stored = VFSPath("/portable/missing") / g.name;
        portable_config.*g.field = stored;
        EXPECT_EQ(g.get(), stored) << g.name;
        for (const Getter& other : getters) {
            if (&other == &g) continue;
            // Catches two getters wired to one field: the getter's own check could pass while
            // another getter returned the same override.
            EXPECT_NE(other.get(), stored) << other.name << " read the override of " << g.name;
        }
    }
}

TEST_F(SpecialFoldersTest, OverridesAreReturnedAsStored) {
    portable_config.music = VFSPath("relative/tunes");
    EXPECT_EQ(GetMusic(), VFSPath("relative/tunes"));
    // An override is not subject to the rule that drops relative values from variables and from
    // the file.
    EXPECT_TRUE(GetMusic().relative);

    portable_config.user = VFSPath("/portable/home");
    EXPECT_EQ(GetHomeFolder(), VFSPath("/portable/home"));
    // Documents is still built from the HOME variable, although GetHomeFolder now answers with the
    // override.
    EXPECT_EQ(GetDocuments(), VFSPath(home + "/Documents")) << "derived folders are portable mode's business";
}

TEST_F(SpecialFoldersTest, TempIsTheSystemTemporaryDirectoryOrTheOverride) {
    // The fixture removed TMPDIR; here it names the temporary home, an existing absolute folder
    // that the result can be compared with.
    ScopedVariable tmp("TMPDIR", home);
    VFSPath temp = GetTemp();
    EXPECT_FALSE(temp.relative);
    EXPECT_EQ(temp, VFSPath(home));

    portable_config.temp = VFSPath("/portable/tmp");
    EXPECT_EQ(GetTemp(), VFSPath("/portable/tmp"));
}

}  // namespace
}  // namespace Velmor::Framework::Platform::Environment::SpecialFolders
