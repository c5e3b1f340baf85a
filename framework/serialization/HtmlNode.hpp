#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Velmor::Framework::Serialization::Html {

// Hash of an attribute name with ASCII letter case ignored: the standard string hash of the
// lower-cased name.
struct CaseInsensitiveHash {
    size_t operator()(std::string_view name) const;
};

// Equality of attribute names with ASCII letter case ignored, over the whole names.
struct CaseInsensitiveEqual {
    bool operator()(std::string_view a, std::string_view b) const;
};

// Order of attribute names with ASCII letter case ignored, bytes compared as unsigned; names
// that CaseInsensitiveEqual finds equal are equivalent in it.
struct CaseInsensitiveLess {
    bool operator()(std::string_view a, std::string_view b) const;
};

// The element names that never have children and are written without an end tag
// (letter case significant). Shared by the parser and ToString.
extern const std::unordered_set<std::string> html_nodes_with_no_body;

// One node of an HTML document: an element (tag name, attributes, ordered children) or a text
// node, whose `tag` holds the text itself. Always made through std::make_shared (the makers do)
// and held by shared pointer; each node owns its children, and no node knows its parent.
// Attribute names match ignoring ASCII case and keep the spelling they were first stored under.
// Trees of any depth are walked and destroyed without recursion. Not thread-safe: one thread
// at a time per tree.
class HtmlNode : public std::enable_shared_from_this<HtmlNode> {
public:
    using Attribute = std::pair<std::string, std::optional<std::string>>;
    using AttributeMap =
        std::unordered_map<std::string, std::optional<std::string>, CaseInsensitiveHash, CaseInsensitiveEqual>;

    std::string tag;
    AttributeMap attributes;
    std::vector<std::shared_ptr<HtmlNode>> children;
    bool isText = false;

    HtmlNode() = default;
    ~HtmlNode();

    // A text node holding `text`.
    static std::shared_ptr<HtmlNode> FromText(std::string_view text);
    // An element: the attributes are assigned in order (a later name, in any letter case,
    // replaces the value of an earlier one), the children appended in order.
    static std::shared_ptr<HtmlNode> FromNode(std::string_view tag, std::initializer_list<Attribute> attributes,
                                              std::initializer_list<std::shared_ptr<HtmlNode>> children);
    static std::shared_ptr<HtmlNode> FromNode(std::string_view tag, const std::vector<Attribute>& attributes,
                                              const std::vector<std::shared_ptr<HtmlNode>>& children);

    // Appends the subtree written as HTML: text and attribute values entity-encoded, attributes
    // in the map's order, void elements without children or end tag.
    void ToString(std::string& out) const;
    std::string ToString() const;

    // Appends the text of every text node of the subtree, in document order, unencoded.
    void InnerText(std::string& out) const;
    std::string InnerText() const;

    // Appends every element of the subtree (this node included) whose tag equals `name`
    // exactly, in pre-order. Throws std::bad_weak_ptr if a match is not owned by a shared pointer.
    void FindNodes(std::string_view name, std::vector<std::shared_ptr<const HtmlNode>>& found) const;
    std::vector<std::shared_ptr<const HtmlNode>> FindNodes(std::string_view name) const;
};

}  // namespace Velmor::Framework::Serialization::Html
