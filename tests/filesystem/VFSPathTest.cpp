/*
 * Checks VFSPath, a value made of a list of segments and a flag that says whether it is relative.
 * Tests parse text into that form, print it back, and derive new paths by joining, gluing,
 * collapsing or relating two paths. Equality covers both the segments and the flag, so the tables
 * can compare whole objects. Parsing drops empty segments, and the two helpers below build the
 * paths that no text can produce.
 */
#include "framework/filesystem/VFSPath.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Velmor::Framework::Filesystem::VFSPath;
using Segments = std::vector<std::string>;

// The segment constructor takes the list as it is, empty segments included, and leaves the path
// absolute.
VFSPath Absolute(Segments parts) { return VFSPath(std::move(parts)); }

// The flag has to be set afterwards, since building from segments gives an absolute path.
VFSPath Relative(Segments parts) {
    VFSPath path(std::move(parts));
    path.relative = true;
    return path;
}

struct ParseCase {
    const char* name;
    std::string text;
    bool relative;
    Segments parts;
    // The normalized text, which can differ from the input: a//b/ prints as a/b.
    std::string printed;
};

// Both slashes separate, and a leading one makes the path absolute. So does a first segment that
// ends in a colon: D: is absolute and prints as D:/, while D:foo and a/b: stay relative. Dot
// segments survive parsing, because collapsing them is a separate step.
TEST(VFSPathTest, ParsesAndPrints) {
    const ParseCase cases[] = {
        {"empty", "", true, {}, ""},
        {"slash", "/", false, {}, "/"},
        {"backslash", "\\", false, {}, "/"},
        {"absolute", "/a/b", false, {"a", "b"}, "/a/b"},
        {"relative", "a/b", true, {"a", "b"}, "a/b"},
        {"doubled and trailing", "a//b/", true, {"a", "b"}, "a/b"},
        {"mixed separators", "\\a\\b/c", false, {"a", "b", "c"}, "/a/b/c"},
        {"drive", "D:", false, {"D:"}, "D:/"},
        {"drive with backslash", "D:\\", false, {"D:"}, "D:/"},
        {"drive and file", "C:\\x\\y.txt", false, {"C:", "x", "y.txt"}, "C:/x/y.txt"},
        {"any segment ending in colon", "disk:/x", false, {"disk:", "x"}, "disk:/x"},
        {"drive-relative", "D:foo", true, {"D:foo"}, "D:foo"},
        {"slash before drive", "/D:/x", false, {"D:", "x"}, "D:/x"},
        {"colon later", "a/b:", true, {"a", "b:"}, "a/b:"},
        {"dots kept", "./a/../b", true, {".", "a", "..", "b"}, "./a/../b"},
        {"utf8", "/caf\xc3\xa9/x", false, {"caf\xc3\xa9", "x"}, "/caf\xc3\xa9/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VFSPath path(c.text);
        EXPECT_EQ(path.relative, c.relative);
        EXPECT_EQ(path.parts, c.parts);
        EXPECT_EQ(path.ToString(), c.printed);
        // SplitPath gives the same segments but says nothing about the relative flag.
        EXPECT_EQ(VFSPath::SplitPath(c.text), c.parts);
    }
}

// Printing joins the segments with slashes and puts one in front of an absolute path, unless it
// starts with a drive. Built paths need not survive a round trip: the relative list of D: and x
// prints as D:/x, which parses as absolute.
TEST(VFSPathTest, PrintsBuiltPaths) {
    struct Case {
        const char* name;
        VFSPath path;
        std::string printed;
    };
    const Case cases[] = {
        {"default is root", VFSPath(), "/"},
        {"current directory", VFSPath::CurrentDirectoryAsRelative(), ""},
        {"relative drive first", Relative({"D:", "x"}), "D:/x"},
        {"relative drive alone", Relative({"D:"}), "D:"},
        {"absolute empty first segment", Absolute({"", "a"}), "//a"},
        {"relative empty first segment", Relative({"", "a"}), "/a"},
        {"one empty segment", Relative({""}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.path.ToString(), c.printed);
    }
}

// Only the forward slash separates here, and a colon has no special meaning, so C:/x is relative.
// Percent sequences stay as they are, so decoding is left to the caller.
TEST(VFSPathTest, ParsesUriPaths) {
    struct Case {
        const char* name;
        std::string text;
        bool relative;
        Segments parts;
    };
    const Case cases[] = {
        {"empty", "", true, {}},
        {"root", "/", false, {}},
        {"absolute", "/a//b/", false, {"a", "b"}},
        {"relative", "a/b", true, {"a", "b"}},
        {"backslash is a byte", "/a\\b/c", false, {"a\\b", "c"}},
        {"no drive rule", "C:/x", true, {"C:", "x"}},
        {"no percent decoding", "/a%20b", false, {"a%20b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VFSPath path = VFSPath::ParseUriPath(c.text);
        EXPECT_EQ(path.relative, c.relative);
        EXPECT_EQ(path.parts, c.parts);
    }
}

// The extension starts at the last dot of the last segment and includes that dot. A name that
// starts with its only dot is therefore all extension, and a trailing dot counts as an extension
// of just ".".
TEST(VFSPathTest, Extensions) {
    struct Case {
        const char* name;
        std::string text;
        bool hasExtension;
        std::string extension;
        std::string fileName;
    };
    const Case cases[] = {
        {"double extension", "/x/a.tar.gz", true, ".gz", "a.tar.gz"},
        {"none", "/x/readme", false, "", "readme"},
        {"trailing dot", "file.", true, ".", "file."},
        {"hidden name", "/home/.profile", true, ".profile", ".profile"},
        {"dot in directory only", "/a.d/b", false, "", "b"},
        {"no segments", "/", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VFSPath path(c.text);
        EXPECT_EQ(path.HasExtension(), c.hasExtension);
        EXPECT_EQ(path.GetExtension(), c.extension);
        EXPECT_EQ(path.GetFileName(), c.fileName);
    }
}

// Cuts the last segment at its last dot and then appends the new extension, adding a dot if it has
// none: a.tar.gz with zip becomes a.tar.zip. A path without segments has no name to change and
// stays as it is.
TEST(VFSPathTest, ChangesExtension) {
    struct Case {
        const char* name;
        std::string text;
        std::string extension;
        VFSPath expected;
    };
    // Removing the extension of .profile leaves an empty segment in the list and does not drop it.
    // Parsed text cannot express that, hence the helper.
    const Case cases[] = {
        {"without dot", "/a.tar.gz", "zip", VFSPath("/a.tar.zip")},
        {"with dot", "/a.tar.gz", ".zip", VFSPath("/a.tar.zip")},
        {"empty removes", "/a.tar.gz", "", VFSPath("/a.tar")},
        {"adds to a bare name", "a", "txt", VFSPath("a.txt")},
        {"hidden name replaced", "/.profile", "bak", VFSPath("/.bak")},
        {"hidden name removed", "/.profile", "", Absolute({""})},
        {"no segments unchanged", "/", "txt", VFSPath()},
        {"current directory unchanged", "", "txt", VFSPath::CurrentDirectoryAsRelative()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VFSPath path(c.text);
        path.ChangeExtension(c.extension);
        EXPECT_EQ(path, c.expected);
    }
    // RemoveExtension matches changing to an empty extension.
    VFSPath removed("/a.tar.gz");
    removed.RemoveExtension();
    EXPECT_EQ(removed, VFSPath("/a.tar"));
}

// Roots are their own parents, and D: is a root only while it is absolute. Climbing from a
// relative path does not stop at the current directory: a leads to the empty path, and that leads
// to the absolute root. A loop that climbs upwards has to allow for this.
TEST(VFSPathTest, Parents) {
    struct Case {
        const char* name;
        VFSPath path;
        VFSPath parent;
    };
    const Case cases[] = {
        {"absolute", VFSPath("/a/b"), VFSPath("/a")},
        {"absolute one segment", VFSPath("/a"), VFSPath()},
        {"root", VFSPath(), VFSPath()},
        {"empty relative gives root", VFSPath(""), VFSPath()},
        {"relative one segment", VFSPath("a"), VFSPath::CurrentDirectoryAsRelative()},
        {"relative", VFSPath("a/b/c"), VFSPath("a/b")},
        {"drive root is its own parent", VFSPath("D:"), VFSPath("D:")},
        {"under a drive", VFSPath("D:/x"), VFSPath("D:")},
        {"relative drive is not a root", Relative({"D:"}), VFSPath::CurrentDirectoryAsRelative()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.path.GetParent(), c.parent);
    }
}

// Each .. removes the nearest segment kept before it, and is dropped if none is left. In
// /a/b/c/../../../../x three of them use up a, b and c and the fourth vanishes, giving /x. For
// relative paths this loses information: ../a becomes a.
TEST(VFSPathTest, CollapsesRelativeParents) {
    struct Case {
        const char* name;
        VFSPath path;
        VFSPath collapsed;
    };
    const Case cases[] = {
        {"dot and dot-dot", VFSPath("/a/./b/../d"), VFSPath("/a/d")},
        {"above the root", VFSPath("/.."), VFSPath()},
        {"leading dot-dot lost", VFSPath("../a"), VFSPath("a")},
        {"all gone", VFSPath("a/.."), VFSPath::CurrentDirectoryAsRelative()},
        {"many", VFSPath("/a/b/c/../../../../x"), VFSPath("/x")},
        {"dots inside names kept", VFSPath("/a/.../b.."), VFSPath("/a/.../b..")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.path.CollapseRelativeParents(), c.collapsed);
    }
}

// The right side's segments are appended and its flag is ignored, so joining an absolute path
// never restarts at the root. The left side decides the flag of the result.
TEST(VFSPathTest, JoinsWithSlash) {
    EXPECT_EQ(VFSPath("/a") / VFSPath("/b"), VFSPath("/a/b"));
    EXPECT_EQ(VFSPath("a") / std::string("b/c"), VFSPath("a/b/c"));
    EXPECT_EQ(std::string("/x") / VFSPath("y"), VFSPath("/x/y"));
    EXPECT_EQ(VFSPath() / VFSPath(""), VFSPath());
    EXPECT_EQ(VFSPath(VFSPath("rel"), std::string("/abs/x")), VFSPath("rel/abs/x"));
}

// Joins the last segment on the left to the first on the right with no separator: a/b plus c/d
// gives a/bc/d. A side without segments counts as one empty segment, so root plus root gives a
// single empty segment and not the root.
TEST(VFSPathTest, GluesWithPlus) {
    EXPECT_EQ(VFSPath("/a/b") + std::string(".txt"), VFSPath("/a/b.txt"));
    EXPECT_EQ(VFSPath("a/b") + VFSPath("c/d"), VFSPath("a/bc/d"));
    EXPECT_EQ(std::string("/p") + VFSPath("q"), VFSPath("/pq"));
    EXPECT_EQ(VFSPath("/a") + VFSPath(""), VFSPath("/a"));
    EXPECT_EQ(VFSPath() + VFSPath(), Absolute({""}));
    EXPECT_EQ(VFSPath("") + VFSPath("x"), VFSPath("x"));
}

// Text operands are parsed before the comparison, so different separators or a trailing slash do
// not matter. Letter case and the relative flag do.
TEST(VFSPathTest, Compares) {
    EXPECT_TRUE(VFSPath(Segments{"a", "b"}) != Relative({"a", "b"}));
    EXPECT_TRUE(std::string("a\\b") == Relative({"a", "b"}));
    EXPECT_TRUE(Relative({"a", "b"}) == std::string("a/b"));
    EXPECT_TRUE(VFSPath("/A") != std::string("/a"));
    EXPECT_TRUE(std::string("/a") != VFSPath("/a/b"));
    EXPECT_FALSE(VFSPath("/a") != VFSPath("\\a\\"));
}

// A relative path is appended to the base and then collapsed: /a/b with ../x passes through
// /a/b/../x to /a/x. An absolute path comes back untouched with its dots, and a relative base
// gives a relative result.
TEST(VFSPathTest, MakesAbsolute) {
    struct Case {
        const char* name;
        VFSPath path;
        VFSPath base;
        VFSPath absolute;
    };
    const Case cases[] = {
        {"relative against base", VFSPath("c/d"), VFSPath("/a/b"), VFSPath("/a/b/c/d")},
        {"parent against base", VFSPath("../x"), VFSPath("/a/b"), VFSPath("/a/x")},
        {"absolute left with its dot-dots", VFSPath("/a/../b"), VFSPath("/z"), Absolute({"a", "..", "b"})},
        {"takes base flag", VFSPath("x"), VFSPath("rel"), VFSPath("rel/x")},
        {"current directory", VFSPath(""), VFSPath("/a"), VFSPath("/a")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.path.MakeAbsolute(c.base), c.absolute);
    }
}

// The result climbs once for each base segment that is not shared and then descends: from /a/b/d
// to /a/b/e/f it is ../e/f. Two paths that differ only in their last segment are the exception:
// /a/b against /a/d gives b, with no climb.
TEST(VFSPathTest, MakesRelative) {
    struct Case {
        const char* name;
        VFSPath path;
        VFSPath base;
        // Kept as printed text, where an empty string means the path and the base are the same.
        std::string relative;
    };
    const Case cases[] = {
        {"sibling by name", VFSPath("/a/b"), VFSPath("/a/d"), "b"},
        {"below", VFSPath("/a/b/e"), VFSPath("/a"), "b/e"},
        {"above", VFSPath("/a"), VFSPath("/a/b"), ".."},
        {"apart", VFSPath("/x/y"), VFSPath("/a/b"), "../../x/y"},
        {"cousin", VFSPath("/a/b/e/f"), VFSPath("/a/b/d"), "../e/f"},
        {"itself", VFSPath("/a/b"), VFSPath("/a/b"), ""},
        {"sibling at the top", VFSPath("/x"), VFSPath("/y"), "x"},
        {"base flag ignored", VFSPath("/a/b"), VFSPath("a/c"), "b"},
        {"relative unchanged", VFSPath("../q"), VFSPath("/a"), "../q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VFSPath result = c.path.MakeRelative(c.base);
        EXPECT_TRUE(result.relative);
        EXPECT_EQ(result.ToString(), c.relative);
    }
}

// Literals on either side are parsed like other text, so a literal on the left also decides the
// flag of a join.
TEST(VFSPathTest, TextLiteralsWorkAsOperands) {
    const VFSPath base("/srv");
    EXPECT_EQ(base / "www/index.html", VFSPath("/srv/www/index.html"));
    EXPECT_EQ("rel" / base, VFSPath("rel/srv"));
    EXPECT_EQ(base + ".d", VFSPath("/srv.d"));
    EXPECT_TRUE(base == "\\srv");
    EXPECT_TRUE("/srv" == base);
    EXPECT_TRUE(base != "srv");
    // This form compiles only because the conversion from a string is implicit.
    VFSPath converted = std::string("a/b");
    EXPECT_EQ(converted, Relative({"a", "b"}));
}

// The operators and the derived paths return new objects, while ChangeExtension edits in place. A
// copy owns its segments, so editing it does not reach the original.
TEST(VFSPathTest, OperationsLeaveOperandsAlone) {
    const VFSPath original("/a/b.txt");
    VFSPath copy = original;
    (void)(copy / VFSPath("c"));
    (void)(copy + std::string(".gz"));
    (void)copy.GetParent();
    (void)copy.MakeRelative(VFSPath("/a"));
    EXPECT_EQ(copy, original);
    copy.ChangeExtension("md");
    EXPECT_EQ(original.ToString(), "/a/b.txt");
}

}  // namespace
