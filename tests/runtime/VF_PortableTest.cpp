/*
 * Checks what VF_AllowPortable makes of a portable.json beside the executable. A test writes the
 * file, calls the function and compares the global portable_config, printed as one line of text,
 * with the expected line. That config, the environment variables and the current directory belong
 * to the whole process, so the fixture and the tests reset what they change, and the tests can't
 * run side by side in one process. Two tables cover most rules, one for folders given as paths and
 * one for folders taken from the launcher's variables; the remaining tests cover repeated calls, a
 * missing file, broken JSON and the folder getters.
 */
#include "framework/runtime/VF_Portable.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/filesystem/SpecialFolders.hpp"
#include "tests/core/support/TempDir.hpp"
#include "tests/filesystem/support/ScopedVariable.hpp"

namespace Velmor::Framework {
namespace {

using Filesystem::VFSPath;
using Platform::Environment::PortableConfig;
using Platform::Environment::portable_config;
using Tests::ScopedVariable;

// Every override that holds a path, as "field=path" in field order.
std::string DescribeOverrides() {
    // Pointers to members let one loop read every field. The order here is the order in the
    // expected texts, so moving a row breaks them.
    const std::pair<const char*, std::optional<VFSPath> PortableConfig::*> fields[] = {
        {"desktop", &PortableConfig::desktop}, {"documents", &PortableConfig::documents},
        {"music", &PortableConfig::music},     {"pictures", &PortableConfig::pictures},
        {"videos", &PortableConfig::videos},   {"downloads", &PortableConfig::downloads},
        {"user", &PortableConfig::user},       {"config", &PortableConfig::config},
        {"state", &PortableConfig::state},     {"data", &PortableConfig::data},
        {"cache", &PortableConfig::cache},     {"temp", &PortableConfig::temp},
    };
    std::string text;
    for (const auto& [name, field] : fields) {
        if (!(portable_config.*field)) continue;
        // The blank goes between entries and not before the first: documents "/d" and user "/h"
        // give "documents=/d user=/h", and no override gives "".
        if (!text.empty()) text += ' ';
        text += std::string(name) + '=' + (portable_config.*field)->ToString();
    }
    return text;
}

// The variable whose folder receives the "VF_User" sub-folder when the launcher's user entry is
// "app".
constexpr const char* kLauncherData = "PAL:DataDir";

// An executable's folder "apps" under a temporary directory, no overrides and none of the
// launcher's variables; all put back afterwards. In expected texts "@" stands for the
// temporary directory.
class PortableModeTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir.path / "apps");
        // The config is global, so values from code that ran earlier in the process would
        // otherwise show up in the first comparison.
        portable_config = {};
        for (const char* name : {"PortableApps.comDocuments", "PortableApps.comMusic", "PortableApps.comPictures",
                                 "PortableApps.comVideos", kLauncherData}) {
            // Clears the variable, so a value set on the machine that runs the tests can't add an
            // override. The object is kept in the list to hold that state during the test.
            variables.push_back(std::make_unique<ScopedVariable>(name, std::nullopt));
        }
    }
    void TearDown() override { portable_config = {}; }

    std::string Root() const { return dir.path.string(); }
    // The search resumes after the inserted path, so an "@" inside the temporary directory's own
    // name isn't replaced again. With "/tmp/x" as root, "@/apps" becomes "/tmp/x/apps" and the
    // search goes on at index 6.
    std::string Expand(std::string text) const {
        for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
            text.replace(at, 1, Root());
            at += Root().size();
        }
        return text;
    }
    // Writes the file beside the executable and switches to portable mode.
    void AllowWith(const std::string& json) {
        // Written before the call that reads it, replacing the file of an earlier call in the same
        // test.
        dir.File("apps/portable.json", Expand(json));
        // The tests create no file called "tool"; the path serves to name the folder that holds
        // portable.json.
        VF_AllowPortable(Root() + "/apps/tool");
    }
    void SetLauncherVariable(const std::string& name, const std::string& value) {
        // Added on top of the cleared state from SetUp, and in effect until the entry leaves the
        // list.
        variables.push_back(std::make_unique<ScopedVariable>(name, Expand(value)));
    }

    Tests::TempDir dir;
    std::vector<std::unique_ptr<ScopedVariable>> variables;
};

// Relative entries start at the executable's folder, so "../Tmp" leaves "apps" and gives "@/Tmp".
// "default" means a fixed sub-folder of the user folder and sets nothing when there is no user
// entry, while for the user entry itself it is an ordinary folder name. An empty expected text
// means that the file is accepted without an exception but sets no override.
TEST_F(PortableModeTest, FolderEntries) {
    struct Case {
        const char* name;
        const char* json;
        const char* expected;
    };
    const Case cases[] = {
        {"relative with default and parent",
         R"({"portable_type": "relative", "portable_data": {"user": "Home", "documents": "default", "temp": "../Tmp"}})",
         "documents=@/apps/Home/Documents user=@/apps/Home temp=@/Tmp"},
        {"absolute, collapsed",
         R"({"portable_type": "absolute", "portable_data": {"user": "D:/Home/.", "config": "default"}})",
         "user=D:/Home config=D:/Home/Config"},
        {"every default under user",
         R"({"portable_type": "absolute", "portable_data": {"user": "/h", "documents": "default",
            "downloads": "default", "desktop": "default", "pictures": "default", "videos": "default",
            "music": "default", "config": "default", "cache": "default", "data": "default",
            "state": "default", "temp": "default"}})",
         "desktop=/h/Desktop documents=/h/Documents music=/h/Music pictures=/h/Pictures videos=/h/Videos "
         "downloads=/h/Downloads user=/h config=/h/Config state=/h/State data=/h/Data cache=/h/Cache "
         "temp=/h/Temp"},
        {"default without user", R"({"portable_type": "relative", "portable_data": {"documents": "default"}})", ""},
        {"user named default", R"({"portable_type": "relative", "portable_data": {"user": "default"}})",
         "user=@/apps/default"},
        {"system keeps the folder", R"({"portable_type": "relative", "portable_data": {"documents": "system"}})", ""},
        {"non-string entry ignored", R"({"portable_type": "relative", "portable_data": {"music": 5, "data": "D"}})",
         "data=@/apps/D"},
        {"type is case-sensitive", R"({"portable_type": "Relative", "portable_data": {"user": "Home"}})", ""},
        {"unknown type", R"({"portable_type": "elsewhere", "portable_data": {"user": "Home"}})", ""},
        {"type not a string", R"({"portable_type": 1, "portable_data": {"user": "Home"}})", ""},
        {"no type", R"({"portable_data": {"user": "Home"}})", ""},
        {"data not an object", R"({"portable_type": "relative", "portable_data": ["user"]})", ""},
        {"no data", R"({"portable_type": "relative"})", ""},
        {"root not an object", R"(["portable_type"])", ""},
        {"empty file", "", ""},
        {"other members ignored",
         R"({"comment": "x", "portable_type": "relative", "portable_data": {"user": "H", "extra": "E"}})",
         "user=@/apps/H"},
    };
    for (const Case& c : cases) {
        // Needed for each case, because a call leaves overrides it doesn't name as they were, and
        // those of the previous case would appear in the text.
        portable_config = {};
        AllowWith(c.json);
        // The case's name is printed on a failure, and the loop still goes on to the remaining
        // cases.
        EXPECT_EQ(DescribeOverrides(), Expand(c.expected)) << c.name;
    }
}

TEST_F(PortableModeTest, NoFileChangesNothing) {
    // Set by hand, so that a config left alone can be told from one that was cleared: clearing
    // would give "".
    portable_config.music = VFSPath("/kept");
    VF_AllowPortable(Root() + "/apps/tool");
    EXPECT_EQ(DescribeOverrides(), "music=/kept");
}

TEST_F(PortableModeTest, RelativeExecutablePathResolvesInTheCurrentDirectory) {
    // The current directory is shared by the whole process, so it is saved here and put back right
    // after the call, before the check.
    std::filesystem::path saved = std::filesystem::current_path();
    dir.File("apps/portable.json", R"({"portable_type": "relative", "portable_data": {"user": "Home"}})");
    std::filesystem::current_path(dir.path);
    // From the temporary directory this names the same folder as the absolute path in the other
    // tests, and the override still has to come out absolute.
    VF_AllowPortable("apps/tool");
    std::filesystem::current_path(saved);
    EXPECT_EQ(DescribeOverrides(), Expand("user=@/apps/Home"));
}

// "system" means leaving the entry untouched, not clearing it. After the first call music is
// "@/apps/M"; the second call names it "system", so it stays, while documents goes from unset to
// "/docs".
TEST_F(PortableModeTest, LaterCallsChangeOnlyWhatTheyName) {
    AllowWith(R"({"portable_type": "relative", "portable_data": {"documents": "system", "music": "M"}})");
    EXPECT_EQ(DescribeOverrides(), Expand("music=@/apps/M"));
    AllowWith(R"({"portable_type": "absolute", "portable_data": {"documents": "/docs", "music": "system"}})");
    EXPECT_EQ(DescribeOverrides(), "documents=/docs music=" + Root() + "/apps/M");
}

TEST_F(PortableModeTest, TextThatIsNotJsonThrowsAndChangesNothing) {
    // Both closing braces are missing, although the user entry itself is complete, so the test
    // also shows that no part of a broken file is applied. An empty file, by contrast, doesn't
    // throw.
    EXPECT_THROW(AllowWith(R"({"portable_type": "relative", "portable_data": {"user": "H")"), std::runtime_error);
    EXPECT_EQ(DescribeOverrides(), "");
}

// Checks the way from the file to the code that asks for folders: the getters must return the
// overrides. The cache entry "default" lands under the user folder, as "Home/Cache".
TEST_F(PortableModeTest, FollowsTheSpecialFolderGetters) {
    AllowWith(R"({"portable_type": "relative", "portable_data": {"user": "Home", "cache": "default"}})");
    EXPECT_EQ(Platform::Environment::SpecialFolders::GetHomeFolder(), VFSPath(Root() + "/apps/Home"));
    EXPECT_EQ(Platform::Environment::SpecialFolders::GetCache(), VFSPath(Root() + "/apps/Home/Cache"));
}

// Here user, desktop and downloads name a placement instead of a path. With the data directory
// "/d", user "app" gives "/d/VF_User", and config, state, data, cache and temp follow as its
// sub-folders, such as "/d/VF_User/Config", unless their system flag is true. Documents, music,
// pictures and videos come straight from their own variables, and a missing variable sets nothing.
TEST_F(PortableModeTest, LauncherEntries) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> variables;
        const char* data;
        const char* expected;
    };
    const Case cases[] = {
        {"user under the data directory, with its sub-folders",
         {{kLauncherData, "/launcher/Data/App"}},
         R"({"user": "app", "desktop": "vf_user", "downloads": "vf_user"})",
         "desktop=/launcher/Data/App/VF_User/Desktop downloads=/launcher/Data/App/VF_User/Downloads "
         "user=/launcher/Data/App/VF_User config=/launcher/Data/App/VF_User/Config "
         "state=/launcher/Data/App/VF_User/State data=/launcher/Data/App/VF_User/Data "
         "cache=/launcher/Data/App/VF_User/Cache temp=/launcher/Data/App/VF_User/Temp"},
        {"system flags keep their folders",
         {{kLauncherData, "/d"}, {"PortableApps.comMusic", "/m"}},
         R"({"user": "app", "system_music": true, "system_config": true, "system_cache": true,
             "system_data": true, "system_state": true, "system_temp": true})",
         "user=/d/VF_User"},
        {"flags that are not true count as absent",
         {{kLauncherData, "/d"}, {"PortableApps.comMusic", "/m"}},
         R"({"user": "app", "system_music": "yes", "system_config": false, "system_cache": true,
             "system_data": true, "system_state": true, "system_temp": true})",
         "music=/m user=/d/VF_User config=/d/VF_User/Config"},
        {"the four folders from their variables",
         {{"PortableApps.comDocuments", "/L/Docs"},
          {"PortableApps.comMusic", "/L/Music"},
          {"PortableApps.comPictures", "/L/Pics"},
          {"PortableApps.comVideos", "/L/Vids"}},
         "{}",
         "documents=/L/Docs music=/L/Music pictures=/L/Pics videos=/L/Vids"},
        {"user, desktop and downloads under documents",
         {{"PortableApps.comDocuments", "/L/Docs"}},
         R"({"user": "documents", "desktop": "documents", "downloads": "documents", "system_config": true,
             "system_cache": true, "system_data": true, "system_state": true, "system_temp": true})",
         "desktop=/L/Docs/Desktop documents=/L/Docs downloads=/L/Docs/Downloads user=/L/Docs/VF_User"},
        {"missing variables set nothing", {}, R"({"user": "app", "desktop": "vf_user", "downloads": "documents"})", ""},
        {"unknown placements", {{kLauncherData, "/d"}}, R"({"user": "elsewhere", "desktop": "x"})", ""},
    };
    for (const Case& c : cases) {
        portable_config = {};
        // The five cleared variables from SetUp are in the list at this point; what the case adds
        // comes after them.
        size_t before = variables.size();
        for (const auto& [name, value] : c.variables) SetLauncherVariable(name, value);
        AllowWith(std::string(R"({"portable_type": "PortableApps.com", "portable_data": )") + c.data + "}");
        // Compared without Expand, as these texts hold full paths and no "@".
        EXPECT_EQ(DescribeOverrides(), c.expected) << c.name;
        // Drops the case's own variables and keeps SetUp's, so the next case starts again with
        // none of the launcher's variables set.
        variables.resize(before);
    }
}

}  // namespace
}  // namespace Velmor::Framework
