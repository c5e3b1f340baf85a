/*
 * Checks how Content-Disposition header values are read into a type, a field name and a file name,
 * and how they are written out again. Two tables fix the exact result for single inputs, one for
 * TryParse and one for ToString. A further test shows that TryParse fills an object supplied by
 * the caller and leaves unmentioned names alone. The last test chains both calls to show that
 * decoding undoes the encoding.
 */
#include "framework/http/ContentDisposition.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using Velmor::Framework::Http::ContentDisposition;

TEST(ContentDispositionTest, TryParseReadsTypeAndDecodedParameters) {
    struct Case {
        const char* name;
        std::string text;
        std::string type;
        std::string fieldName;
        std::string filename;
    };
    // Pieces are split at a semicolon followed by a blank, and a quoted value drops its first and
    // last characters, so "abc without a closing quote gives ab. A usable filename* wins over
    // filename in either order.
    const Case cases[] = {
        {"quoted, path-decoded file name", "attachment; filename=\"a%20b.txt\"", "attachment", "", "a b.txt"},
        {"starred name after plain", "attachment; filename=\"x\"; filename*=UTF-8''%C3%A9.txt", "attachment", "",
         "\xC3\xA9.txt"},
        {"starred name before plain", "attachment; filename*=UTF-8''%C3%A9.txt; filename=\"x\"", "attachment", "",
         "\xC3\xA9.txt"},
        {"starred name without charset is ignored", "inline; filename*=latin1''x; filename=\"y\"", "inline", "", "y"},
        {"no blank after semicolon keeps one piece", "form-data;name=\"a\"", "form-data;name=\"a\"", "", ""},
        {"field and file name", "form-data; name=\"f\"; filename=\"my notes.txt\"", "form-data", "f", "my notes.txt"},
        {"unquoted value used as is", "form-data; name=a+b", "form-data", "a+b", ""},
        {"lone quote becomes empty", "form-data; name=\"", "form-data", "", ""},
        {"quoted value loses its last character whatever it is", "form-data; name=\"abc", "form-data", "ab", ""},
        {"names compare with case", "form-data; Name=\"a\"; FILENAME=\"b\"", "form-data", "", ""},
        {"piece without equals ignored", "form-data; junk; name=\"a\"", "form-data", "a", ""},
        {"value keeps later equals", "form-data; name=\"a=b\"", "form-data", "a=b", ""},
        {"empty text", "", "", "", ""},
    };
    for (const Case& c : cases) {
        // A new object for each row, because TryParse does not clear names the text leaves out; a
        // shared one would carry a name from one row into the next.
        ContentDisposition out;
        EXPECT_TRUE(ContentDisposition::TryParse(c.text, out)) << c.name;
        EXPECT_EQ(out.type, c.type) << c.name;
        EXPECT_EQ(out.fieldName, c.fieldName) << c.name;
        EXPECT_EQ(out.filename, c.filename) << c.name;
    }
}

TEST(ContentDispositionTest, TryParseKeepsFieldsTheTextDoesNotMention) {
    ContentDisposition out;
    out.fieldName = "kept";
    out.filename = "kept.txt";
    ContentDisposition::TryParse("inline", out);
    EXPECT_EQ(out.type, "inline");
    EXPECT_EQ(out.fieldName, "kept");
    EXPECT_EQ(out.filename, "kept.txt");
}

TEST(ContentDispositionTest, ToStringJoinsTheSetParts) {
    struct Case {
        const char* name;
        ContentDisposition value;
        std::string text;
    };
    // The braces fill file name, type and field name in that order, so {"b", "form-data", "a"} has
    // file name b and field name a.
    const Case cases[] = {
        {"type only", {"", "inline", ""}, "inline"},
        {"file name keeps spaces", {"my file.pdf", "inline", ""}, "inline; filename=\"my file.pdf\""},
        {"name before file name", {"b", "form-data", "a"}, "form-data; name=\"a\"; filename=\"b\""},
        // Quotes and line breaks are percent-encoded, so a name cannot end the header early.
        {"quote and line break encoded",
         {"a\"\r\nX: y", "attachment", ""},
         "attachment; filename=\"a%22%0d%0aX%3a y\""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value.ToString(), c.text) << c.name;
}

TEST(ContentDispositionTest, ToStringThenTryParseGivesTheNamesBack) {
    // The file name holds UTF-8 bytes, a blank and a percent sign that starts no valid escape; all
    // of them have to survive both directions.
    ContentDisposition value{"r\xC3\xA9sum\xC3\xA9 %1.pdf", "attachment", "field name"};
    ContentDisposition back;
    ContentDisposition::TryParse(value.ToString(), back);
    EXPECT_EQ(back.type, value.type);
    EXPECT_EQ(back.fieldName, value.fieldName);
    EXPECT_EQ(back.filename, value.filename);
}

}  // namespace
