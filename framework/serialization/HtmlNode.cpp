/*
 * Builds document trees, writes them back as HTML, collects their text and finds elements by tag.
 * Each pass over a tree keeps its own heap-allocated list of nodes still to handle, so deep
 * nesting lengthens that list and not the call stack. Writing uses frames that remember a child
 * index, because an end tag has to follow the last child; text collection and search share a
 * simpler pre-order walk. These walks hold plain pointers into the tree, so the tree must stay
 * unchanged while one runs.
 */
#include "framework/serialization/HtmlNode.hpp"

#include <cctype>
#include <functional>

#include "framework/core/HttpUtils.hpp"
#include "framework/core/internal/Ascii.hpp"

namespace Velmor::Framework::Serialization::Html {

namespace {

using Http::HttpUtils;

// Attribute names are short; lower-case them on the stack so hashing allocates nothing.
constexpr size_t kHashStackBytes = 64;

}  // namespace

// Has to treat names as CaseInsensitiveEqual does: if two names that compare equal hashed
// differently, the attribute map would store both and lookups would miss.
size_t CaseInsensitiveHash::operator()(std::string_view name) const {
    char small[kHashStackBytes];
    std::string large;
    char* lowered = small;
    // A name of exactly 64 bytes still fits the stack buffer; one of 65 goes to the heap string.
    if (name.size() > kHashStackBytes) {
        large.resize(name.size());
        lowered = large.data();
    }
    for (size_t i = 0; i < name.size(); ++i) {
        lowered[i] = Framework::internal::ToAsciiLower(name[i]);
    }
    return std::hash<std::string_view>{}(std::string_view(lowered, name.size()));
}

bool CaseInsensitiveEqual::operator()(std::string_view a, std::string_view b) const {
    return Framework::internal::EqualsIgnoringAsciiCase(a, b);
}

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    return Framework::internal::LessIgnoringAsciiCase(a, b);
}

const std::unordered_set<std::string> html_nodes_with_no_body = {
    "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr",
};

HtmlNode::~HtmlNode() {
    // Releasing children one by one would recurse once per level; instead every node that is
    // about to die hands its children to this loop first, so the depth of the tree never
    // reaches the call stack.
    std::vector<std::shared_ptr<HtmlNode>> pending = std::move(children);
    while (!pending.empty()) {
        std::shared_ptr<HtmlNode> node = std::move(pending.back());
        pending.pop_back();
        // A count of one means this loop holds the last reference, so the node dies at the end of
        // this pass. A node that is also held elsewhere keeps its children, since its other owners
        // still need them.
        if (node.use_count() == 1) {
            for (auto& child : node->children) {
                pending.push_back(std::move(child));
            }
            // With its list empty, the node's own destructor finds nothing to do and does not nest
            // further.
            node->children.clear();
        }
    }
}

std::shared_ptr<HtmlNode> HtmlNode::FromText(std::string_view text) {
    auto node = std::make_shared<HtmlNode>();
    node->tag = text;
    node->isText = true;
    return node;
}

std::shared_ptr<HtmlNode> HtmlNode::FromNode(std::string_view tag, std::initializer_list<Attribute> attributes,
                                             std::initializer_list<std::shared_ptr<HtmlNode>> children) {
    // The explicit vector types select the other overload; passing the initializer lists on
    // directly would call this function again without end.
    return FromNode(tag, std::vector<Attribute>(attributes), std::vector<std::shared_ptr<HtmlNode>>(children));
}

std::shared_ptr<HtmlNode> HtmlNode::FromNode(std::string_view tag, const std::vector<Attribute>& attributes,
                                             const std::vector<std::shared_ptr<HtmlNode>>& children) {
    auto node = std::make_shared<HtmlNode>();
    node->tag = tag;
    for (const auto& [name, value] : attributes) {
        node->attributes.insert_or_assign(name, value);
    }
    // Copies the pointers and not the nodes, so the caller's children and this element's children
    // are the same objects.
    node->children = children;
    return node;
}

namespace {

// One open element of a depth-first walk and the index of the next child to visit.
struct WalkFrame {
    const HtmlNode* node;
    size_t next;
};

void AppendStartTag(const HtmlNode& node, std::string& out) {
    out += '<';
    out += node.tag;
    for (const auto& [name, value] : node.attributes) {
        out += ' ';
        out += name;
        // An absent value gives the bare name, as in disabled, while a present but empty one gives
        // alt="".
        if (value) {
            out += "=\"";
            out += HttpUtils::HtmlEncode(*value);
            out += '"';
        }
    }
    out += '>';
}

}  // namespace

void HtmlNode::ToString(std::string& out) const {
    if (isText) {
        out += HttpUtils::HtmlEncode(tag);
        return;
    }
    // One frame per element whose end tag is still owed. For a p holding the text a, a br and a b
    // with the text c, the output is <p>a<br><b>c</b></p>, with at most two frames open.
    std::vector<WalkFrame> open;
    AppendStartTag(*this, out);
    if (!html_nodes_with_no_body.contains(tag)) {
        open.push_back({this, 0});
    }
    while (!open.empty()) {
        WalkFrame& frame = open.back();
        if (frame.next == frame.node->children.size()) {
            out += "</";
            out += frame.node->tag;
            out += '>';
            open.pop_back();
            continue;
        }
        // The index moves on before a child frame is pushed, because that push may reallocate
        // `open` and leave `frame` dangling. `child` refers to the node itself and stays valid.
        const HtmlNode& child = *frame.node->children[frame.next++];
        if (child.isText) {
            out += HttpUtils::HtmlEncode(child.tag);
            continue;
        }
        AppendStartTag(child, out);
        // A void element gets no frame, so children attached to it by hand are not written.
        if (!html_nodes_with_no_body.contains(child.tag)) {
            open.push_back({&child, 0});
        }
    }
}

std::string HtmlNode::ToString() const {
    std::string out;
    ToString(out);
    return out;
}

namespace {

// Visits the subtree in pre-order without recursion; `visit` returns whether to descend.
template <typename Visit>
void WalkPreOrder(const HtmlNode& root, Visit visit) {
    std::vector<const HtmlNode*> pending{&root};
    while (!pending.empty()) {
        const HtmlNode* node = pending.back();
        pending.pop_back();
        if (!visit(*node)) {
            continue;
        }
        // Children go on the stack last to first, so that the first is popped next: for children
        // 1, 2, 3 the pushes are 3, 2, 1 and the visits 1, 2, 3.
        for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) {
            pending.push_back(child->get());
        }
    }
}

}  // namespace

void HtmlNode::InnerText(std::string& out) const {
    WalkPreOrder(*this, [&out](const HtmlNode& node) {
        if (node.isText) {
            out += node.tag;
            return false;
        }
        return true;
    });
}

std::string HtmlNode::InnerText() const {
    std::string out;
    InnerText(out);
    return out;
}

void HtmlNode::FindNodes(std::string_view name, std::vector<std::shared_ptr<const HtmlNode>>& found) const {
    WalkPreOrder(*this, [&](const HtmlNode& node) {
        // The `tag` of a text node is its content, so a text reading "p" must not match a search
        // for the element p.
        if (node.isText) {
            return false;
        }
        if (node.tag == name) {
            found.push_back(node.shared_from_this());
        }
        return true;
    });
}

std::vector<std::shared_ptr<const HtmlNode>> HtmlNode::FindNodes(std::string_view name) const {
    std::vector<std::shared_ptr<const HtmlNode>> found;
    FindNodes(name, found);
    return found;
}

}  // namespace Velmor::Framework::Serialization::Html
