#include "framework/serialization/HtmlParser.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "framework/core/HttpUtils.hpp"

namespace Velmor::Framework::Serialization::Html {

namespace {

using Http::HttpUtils;

constexpr std::string_view kRootTag = ":root";

// Whether `tag` names a void element. Hashing every tag of a page costs more than the rest of
// reading its start tag; a table of the first bytes and lengths of the void names lets most
// tags pass without it.
bool IsVoidElement(const std::string& tag) {
    using LengthBits = uint32_t;
    static const std::array<LengthBits, 256> kLengthsByFirstByte = [] {
        std::array<LengthBits, 256> lengths{};
        for (const std::string& name : html_nodes_with_no_body) {
            if (name.size() < sizeof(LengthBits) * 8) {
                lengths[static_cast<unsigned char>(name[0])] |= LengthBits{1} << name.size();
            }
        }
        return lengths;
    }();
    const size_t length = tag.size();
    if (length < sizeof(LengthBits) * 8 &&
        (kLengthsByFirstByte[static_cast<unsigned char>(tag[0])] & (LengthBits{1} << length)) == 0) {
        return false;
    }
    return html_nodes_with_no_body.contains(tag);
}

std::shared_ptr<HtmlNode> MakeText(std::string_view text) {
    auto node = std::make_shared<HtmlNode>();
    node->tag = text;
    node->isText = true;
    return node;
}

}  // namespace

namespace internal {

// Builds the tree under one element from the parser's nodes. The children of the open
// elements, innermost last, are gathered in one shared list: an element gets its children in
// one exactly sized vector when it closes, instead of growing one step by step.
class TreeBuilder final : public HtmlHandler {
public:
    // `current` is a plain pointer: the outermost element is kept alive by the caller, the others
    // by their entries in `pending`. Growth of `pending` moves the shared pointers, not the nodes.
    explicit TreeBuilder(HtmlNode& outermost) : current(&outermost) {}

    void Text(std::string_view text) override { pending.push_back(MakeText(text)); }

    void Element(std::string_view tag, const std::vector<Attribute>& attributes, bool open) override {
        auto node = std::make_shared<HtmlNode>();
        node->tag = tag;
        for (const Attribute& attribute : attributes) {
            std::optional<std::string> value;
            if (attribute.value) value.emplace(*attribute.value);
            // A repeated name keeps its first spelling and takes the last value: class="a"
            // CLASS="b" leaves one entry, class, with the value b.
            node->attributes.insert_or_assign(std::string(attribute.name), std::move(value));
        }
        HtmlNode* element = node.get();
        pending.push_back(std::move(node));
        if (open) {
            // The size is taken after the element itself was added, so its children start just
            // behind it. For <ul><li>a</li></ul>, ul is entry 0 with children from 1, li is entry
            // 1 with children from 2, and the text a is entry 2; closing li moves entry 2 into it
            // and leaves ul and li.
            this->open.push_back({current, pending.size()});
            current = element;
        }
    }

    void Close() override {
        // The children must be handed over before `current` goes back to the parent. Needs an open
        // element, so every call has to pair with an Element call that passed `open` as true.
        Adopt(*current, open.back().firstChild);
        current = open.back().element;
        open.pop_back();
    }

    // Hands the outermost element its new children; every element opened has been closed.
    void Finish() { Adopt(*current, 0); }

private:
    struct Frame {
        HtmlNode* element;  // the element that was current before
        size_t firstChild;  // where the children of the element opened then start in `pending`
    };

    // Moves everything from `firstChild` to the end of `pending` behind the children the element
    // already has. That tail belongs to this element alone, because elements nested in it have
    // closed and taken their own children.
    void Adopt(HtmlNode& element, size_t firstChild) {
        auto first = pending.begin() + static_cast<std::ptrdiff_t>(firstChild);
        element.children.reserve(element.children.size() + (pending.end() - first));
        element.children.insert(element.children.end(), std::make_move_iterator(first),
                                std::make_move_iterator(pending.end()));
        pending.erase(first, pending.end());
    }

    HtmlNode* current;
    std::vector<Frame> open;
    std::vector<std::shared_ptr<HtmlNode>> pending;
};

}  // namespace internal

std::shared_ptr<HtmlNode> Parse(std::shared_ptr<TextStreams::TextReader> reader) {
    // No output vector is needed, as the parser pulls its tokens through Fill, Token and Advance.
    HtmlLexer lexer(std::move(reader), nullptr);
    auto root = std::make_shared<HtmlNode>();
    root->tag = kRootTag;
    HtmlParser(lexer).Parse(kRootTag, root, /*isRoot=*/true);
    return root;
}

void Parse(std::shared_ptr<TextStreams::TextReader> reader, HtmlHandler& handler) {
    HtmlLexer lexer(std::move(reader), nullptr);
    handler.Element(kRootTag, {}, /*open=*/true);
    HtmlParser(lexer).Parse(kRootTag, handler, /*isRoot=*/true);
    handler.Close();
}

void HtmlParser::Parse(std::string_view closeName, std::shared_ptr<HtmlNode>& parent, bool isRoot) {
    internal::TreeBuilder builder(*parent);
    Parse(closeName, builder, isRoot);
    builder.Finish();
}

void HtmlParser::Parse(std::string_view closeName, HtmlHandler& handler, bool isRoot) {
    const size_t outerDepth = depth;
    ParseContent(closeName, isRoot, handler);
    // Closes what the input left open, innermost first: for <div><p>x two calls follow, for p and
    // then for div. After the matching end tag of `closeName` there is nothing left to close.
    for (; depth != outerDepth; --depth) handler.Close();
}

void HtmlParser::ParseContent(std::string_view closeName, bool isRoot, HtmlHandler& handler) {
    const size_t outerDepth = depth;
    auto closesCurrent = [&](std::string_view name) {
        if (depth == outerDepth) {
            return !isRoot && name == closeName;
        }
        return name == openTags[depth - 1];
    };

    while (lexer.Fill(1)) {
        const HtmlLexTokenView& token = lexer.Token(0);
        if (token.type == HtmlLexTokenType::TextRun) {
            handler.Text(TextOf(token));
            lexer.Advance();
        } else if (token.IsSymbol("<")) {
            lexer.Advance();
            if (!lexer.Fill(1)) {
                return;
            }
            if (lexer.Token(0).type == HtmlLexTokenType::TextRun) {
                ParseElement(handler);
            }
        } else if (token.IsSymbol("</")) {
            lexer.Advance();
            if (!lexer.Fill(1)) {
                handler.Text("</");
                return;
            }
            bool closes = closesCurrent(lexer.Token(0).text);
            lexer.Advance();
            if (lexer.Fill(1) && lexer.Token(0).IsSymbol(">")) {
                lexer.Advance();
            }
            if (closes) {
                if (depth == outerDepth) {
                    return;
                }
                --depth;
                handler.Close();
            }
        } else {
            lexer.Advance();
        }
    }
}

void HtmlParser::ParseElement(HtmlHandler& handler) {
    if (depth == openTags.size()) openTags.emplace_back();
    std::string& tag = openTags[depth];
    tag = lexer.Token(0).text;
    lexer.Advance();
    pendingCount = 0;

    bool open = true;
    while (lexer.Fill(1)) {
        // The token's text may move while more tokens are filled in: it is read afterwards.
        const HtmlLexTokenView& token = lexer.Token(0);
        if (token.type == HtmlLexTokenType::TextRun) {
            if (lexer.Fill(2) && lexer.Token(1).IsSymbol("=")) {
                if (lexer.Fill(3) && lexer.Token(2).type == HtmlLexTokenType::QuotedString) {
                    AddAttribute(token.text, &lexer.Token(2).text);
                    lexer.Advance();
                    lexer.Advance();
                    lexer.Advance();
                    continue;
                }
                AddAttribute(token.text, nullptr);
                lexer.Advance();
                lexer.Advance();
                continue;
            }
            AddAttribute(token.text, nullptr);
            lexer.Advance();
        } else if (token.IsSymbol(">")) {
            lexer.Advance();
            break;
        } else if (token.IsSymbol("/>")) {
            lexer.Advance();
            open = false;
            break;
        } else {
            lexer.Advance();
        }
    }
    open = open && !IsVoidElement(tag);

    // Views are taken only now: `pending` may have moved its strings while it grew.
    attributes.clear();
    for (size_t i = 0; i < pendingCount; ++i) {
        const PendingAttribute& attribute = pending[i];
        attributes.push_back(
            {attribute.name, attribute.hasValue ? std::optional<std::string_view>(attribute.value) : std::nullopt});
    }
    handler.Element(tag, attributes, open);
    if (open) ++depth;
}

void HtmlParser::AddAttribute(std::string_view name, const std::string_view* value) {
    if (pendingCount == pending.size()) pending.emplace_back();
    PendingAttribute& attribute = pending[pendingCount++];
    attribute.name = name;
    attribute.hasValue = value != nullptr;
    if (value != nullptr)
        attribute.value = value->find('&') == std::string_view::npos ? *value : HttpUtils::HtmlDecode(*value);
}

// Text without an "&" holds no character reference and decodes to itself.
std::string_view HtmlParser::TextOf(const HtmlLexTokenView& token) {
    if (token.raw || token.text.find('&') == std::string_view::npos) {
        return token.text;
    }
    decoded = HttpUtils::HtmlDecode(token.text);
    return decoded;
}

}  // namespace Velmor::Framework::Serialization::Html
