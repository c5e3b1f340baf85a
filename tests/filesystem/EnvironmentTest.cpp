#include "framework/filesystem/Environment.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/filesystem/support/ScopedVariable.hpp"

namespace Velmor::Framework::Platform::Environment {
namespace {

using Tests::ScopedVariable;
using Entries = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kName = "VELMOR_ENVIRONMENT_TEST";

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

    SetVariable(kName, std::nullopt);
    EXPECT_EQ(GetVariable(kName), std::nullopt);
    Entries entries;
    GetEnvironmentVariables(entries);
    EXPECT_EQ(FindEntry(entries, kName), nullptr);
}

TEST(EnvironmentTest, NamesTheSystemRefusesChangeNothing) {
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
    std::vector<char*> pointers;
    for (std::string& entry : block) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    char** saved = environ;
    environ = pointers.data();
    GetEnvironmentVariables(entries);
    environ = saved;
    return entries;
}

TEST(EnvironmentTest, ListingSplitsEachEntryAtItsFirstEqualsSign) {
    struct Case {
        const char* name;
        const char* entry;
        std::pair<std::string, std::string> expected;
    };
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
    Entries listed = ListBlock({"B=2", "A=1", "C=3"}, {{"kept", "in front"}});
    EXPECT_EQ(listed, (Entries{{"kept", "in front"}, {"B", "2"}, {"A", "1"}, {"C", "3"}}));
}

TEST(EnvironmentTest, ListingSeesTheLiveEnvironment) {
    ScopedVariable restore(kName, "x=y");
    Entries entries;
    GetEnvironmentVariables(entries);
    const std::string* value = FindEntry(entries, kName);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, "x=y");
}

}  // namespace
}  // namespace Velmor::Framework::Platform::Environment
