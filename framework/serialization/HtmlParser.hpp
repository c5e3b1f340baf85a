#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/TextReader.hpp"
#include "framework/serialization/HtmlHandler.hpp"
#include "framework/serialization/HtmlLexer.hpp"
#include "framework/serialization/HtmlNode.hpp"

namespace Velmor::Framework::Serialization::Html {

// Reads a whole HTML document and returns its tree under an element named ":root". Never
// fails: malformed input still gives a tree. Text runs and quoted attribute values are
// entity-decoded, except the raw content of "script" and "style". An element is closed only
// by an end tag carrying exactly its own name; an unclosed element takes the rest of the input.
// The caller owns the returned tree. Nesting depth costs heap, not stack.
std::shared_ptr<HtmlNode> Parse(std::shared_ptr<TextStreams::TextReader> reader);

// Reads a whole HTML document and hands the tree that Parse(reader) would return to `handler`
// instead, node by node: first the element ":root" (open, without attributes), then the
// document, then the Close of ":root". Holds no more than the open elements' names.
void Parse(std::shared_ptr<TextStreams::TextReader> reader, HtmlHandler& handler);

// Builds nodes from the tokens of a lexer, which it reads as it goes. One thread at a time.
class HtmlParser {
public:
    explicit HtmlParser(HtmlLexer& tokenSource) : lexer(tokenSource) {}

    // Appends nodes to `parent` until the end tag `closeName` (never, when `isRoot`) or the end
    // of the tokens.
    void Parse(std::string_view closeName, std::shared_ptr<HtmlNode>& parent, bool isRoot);
    // The same nodes handed to `handler`; every element opened here is closed here too.
    void Parse(std::string_view closeName, HtmlHandler& handler, bool isRoot);

private:
    // An attribute of the start tag being read, kept in storage that is reused from tag to tag.
    struct PendingAttribute {
        std::string name;
        std::string value;
        bool hasValue = false;
    };

    void ParseContent(std::string_view closeName, bool isRoot, HtmlHandler& handler);
    // Reads an element whose name is the current token and hands it to `handler`, left open
    // for children unless it is void or closed by "/>".
    void ParseElement(HtmlHandler& handler);
    void AddAttribute(std::string_view name, const std::string_view* value);
    // The text of a text run as the node holds it: raw text as it stands, other text decoded.
    std::string_view TextOf(const HtmlLexTokenView& token);

    HtmlLexer& lexer;
    // The names of the elements opened here and not closed yet, innermost last; the strings
    // beyond `depth` are kept for reuse.
    std::vector<std::string> openTags;
    size_t depth = 0;
    std::vector<PendingAttribute> pending;
    size_t pendingCount = 0;
    std::vector<HtmlHandler::Attribute> attributes;
    std::string decoded;
};

}  // namespace Velmor::Framework::Serialization::Html
