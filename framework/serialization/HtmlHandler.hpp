#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace Velmor::Framework::Serialization::Html {

// Receives the nodes of a document from Parse(reader, handler) in document order, as the
// parser finds them: the tree that Parse(reader) builds, without building it, for a caller
// that only walks it once. The texts passed are valid only during the call. What a handler
// throws passes through Parse. One thread at a time.
class HtmlHandler {
public:
    // One attribute as written in a start tag, its value entity-decoded; no value for an
    // attribute written without one.
    struct Attribute {
        std::string_view name;
        std::optional<std::string_view> value;
    };

    virtual ~HtmlHandler() = default;

    // A text node.
    virtual void Text(std::string_view text) = 0;
    // An element and its attributes in the order written. A name may come more than once, in
    // any letter case; the node keeps the first spelling with the last value. When `open`,
    // the element's children follow until the Close that matches it; otherwise it has none.
    virtual void Element(std::string_view tag, const std::vector<Attribute>& attributes, bool open) = 0;
    // The innermost open element ends: at its end tag, or at the end of the input.
    virtual void Close() = 0;
};

}  // namespace Velmor::Framework::Serialization::Html
