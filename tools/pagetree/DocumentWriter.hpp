#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/serialization/HtmlHandler.hpp"
#include "framework/serialization/JsonWriter.hpp"

namespace Velmor::PageTree {

// Writes the JSON form that Html2JToken gives a node tree, node by node as a parser hands
// them over, to a JsonWriter that the caller owns: an element as an object of "Attributes"
// (sorted by name bytewise), "Children" and "Tag", a text node as its string. The bytes are
// those of encoding Html2JToken's value of the tree Parse builds; nothing is built.
class DocumentWriter final : public Framework::Serialization::Html::HtmlHandler {
public:
    explicit DocumentWriter(Framework::Serialization::Json::JsonWriter& json) : json(json) {}

    void Text(std::string_view text) override;
    void Element(std::string_view tag, const std::vector<Attribute>& attributes, bool open) override;
    void Close() override;

private:
    // The attributes as the node would hold them: one per name ignoring case, with the first
    // spelling and the last value, in the order of the names' bytes.
    const std::vector<Attribute>& Merged(const std::vector<Attribute>& attributes);
    void WriteAttributes(const std::vector<Attribute>& attributes);
    void WriteEnd(std::string_view tag);

    Framework::Serialization::Json::JsonWriter& json;
    // The tags of the open elements, innermost last; strings beyond `depth` are kept for reuse.
    std::vector<std::string> openTags;
    size_t depth = 0;
    std::vector<size_t> order;
    std::vector<Attribute> merged;
};

}  // namespace Velmor::PageTree
