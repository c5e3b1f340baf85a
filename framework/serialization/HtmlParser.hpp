#pragma once

#include <memory>
#include <string_view>

#include "framework/core/TextReader.hpp"
#include "framework/serialization/HtmlLexer.hpp"
#include "framework/serialization/HtmlNode.hpp"

namespace Velmor::Framework::Serialization::Html {

// Reads a whole HTML document and returns its tree under an element named ":root". Never
// fails: malformed input still gives a tree. Text runs and quoted attribute values are
// entity-decoded, except the raw content of "script" and "style". An element is closed only
// by an end tag carrying exactly its own name; an unclosed element takes the rest of the input.
// The caller owns the returned tree. Nesting depth costs heap, not stack.
std::shared_ptr<HtmlNode> Parse(std::shared_ptr<TextStreams::TextReader> reader);

namespace internal {
class OpenElements;
}

// Builds nodes from the tokens of a lexer, which it reads as it goes. One thread at a time.
class HtmlParser {
public:
    explicit HtmlParser(HtmlLexer& tokenSource) : lexer(tokenSource) {}

    // Appends nodes to `parent` until the end tag `closeName` (never, when `isRoot`) or the end
    // of the tokens.
    void Parse(std::string_view closeName, std::shared_ptr<HtmlNode>& parent, bool isRoot);

private:
    void ParseContent(std::string_view closeName, bool isRoot, internal::OpenElements& elements);
    // Reads an element whose name is the current token and adds it as a child of the current
    // element; true when it is left open for children, false when it was completed (void, or
    // closed by "/>").
    bool ParseElement(internal::OpenElements& elements);

    HtmlLexer& lexer;
};

}  // namespace Velmor::Framework::Serialization::Html
