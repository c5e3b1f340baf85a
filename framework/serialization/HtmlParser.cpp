#include "framework/serialization/HtmlParser.hpp"

#include <vector>

#include "framework/core/HttpUtils.hpp"

namespace Velmor::Framework::Serialization::Html {

namespace {

using Http::HttpUtils;

constexpr std::string_view kRootTag = ":root";

std::shared_ptr<HtmlNode> MakeText(std::string text) {
    auto node = std::make_shared<HtmlNode>();
    node->tag = std::move(text);
    node->isText = true;
    return node;
}

// Text without an "&" holds no character reference and decodes to itself.
std::string Decode(const std::string& text) {
    if (text.find('&') == std::string::npos) {
        return text;
    }
    return HttpUtils::HtmlDecode(text);
}

// A text node of a text run: raw text as it stands, other text entity-decoded.
std::shared_ptr<HtmlNode> MakeText(const HtmlLexToken& token) {
    return MakeText(token.raw ? token.text : Decode(token.text));
}

}  // namespace

std::shared_ptr<HtmlNode> Parse(std::shared_ptr<TextStreams::TextReader> reader) {
    HtmlLexer lexer(std::move(reader), nullptr);
    auto root = std::make_shared<HtmlNode>();
    root->tag = kRootTag;
    HtmlParser(lexer).Parse(kRootTag, root, true);
    return root;
}

namespace internal {

// The children of the open elements, innermost last, gathered in one shared list: an element
// gets its children in one exactly sized vector when it closes, instead of growing one step
// by step. The open elements live on this explicit stack, not on the call stack.
class OpenElements {
public:
    explicit OpenElements(HtmlNode& outermost) : current(&outermost) {}

    HtmlNode& Current() const { return *current; }
    bool Empty() const { return open.empty(); }

    void AddChild(std::shared_ptr<HtmlNode> child) { pending.push_back(std::move(child)); }

    // Makes the element just added as a child the current one.
    void OpenLastChild() {
        open.push_back({current, pending.size()});
        current = pending.back().get();
    }

    void CloseCurrent() {
        Adopt(*current, open.back().firstChild);
        current = open.back().element;
        open.pop_back();
    }

    // Closes every element still open, then hands the outermost its new children.
    void CloseAll() {
        while (!open.empty()) CloseCurrent();
        Adopt(*current, 0);
    }

private:
    struct Frame {
        HtmlNode* element;  // the element that was current before
        size_t firstChild;  // where the children of the element opened then start in `pending`
    };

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

using internal::OpenElements;

void HtmlParser::Parse(std::string_view closeName, std::shared_ptr<HtmlNode>& parent, bool isRoot) {
    OpenElements elements(*parent);
    ParseContent(closeName, isRoot, elements);
    elements.CloseAll();
}

void HtmlParser::ParseContent(std::string_view closeName, bool isRoot, OpenElements& elements) {
    auto closesCurrent = [&](std::string_view name) {
        if (elements.Empty()) {
            return !isRoot && name == closeName;
        }
        return name == elements.Current().tag;
    };

    while (lexer.Fill(1)) {
        HtmlLexToken& token = lexer.Token(0);
        if (token.type == HtmlLexTokenType::TextRun) {
            elements.AddChild(MakeText(token));
            lexer.Advance();
        } else if (token.IsSymbol("<")) {
            lexer.Advance();
            if (!lexer.Fill(1)) {
                return;
            }
            if (lexer.Token(0).type == HtmlLexTokenType::TextRun && ParseElement(elements)) {
                elements.OpenLastChild();
            }
        } else if (token.IsSymbol("</")) {
            lexer.Advance();
            if (!lexer.Fill(1)) {
                elements.AddChild(MakeText(std::string("</")));
                return;
            }
            bool closes = closesCurrent(lexer.Token(0).text);
            lexer.Advance();
            if (lexer.Fill(1) && lexer.Token(0).IsSymbol(">")) {
                lexer.Advance();
            }
            if (closes) {
                if (elements.Empty()) {
                    return;
                }
                elements.CloseCurrent();
            }
        } else {
            lexer.Advance();
        }
    }
}

bool HtmlParser::ParseElement(OpenElements& elements) {
    auto node = std::make_shared<HtmlNode>();
    node->tag = lexer.Token(0).text;
    lexer.Advance();
    HtmlNode* element = node.get();
    elements.AddChild(std::move(node));

    while (lexer.Fill(1)) {
        HtmlLexToken& token = lexer.Token(0);
        if (token.type == HtmlLexTokenType::TextRun) {
            if (lexer.Fill(2) && lexer.Token(1).IsSymbol("=")) {
                if (lexer.Fill(3) && lexer.Token(2).type == HtmlLexTokenType::QuotedString) {
                    element->attributes.insert_or_assign(token.text, Decode(lexer.Token(2).text));
                    lexer.Advance();
                    lexer.Advance();
                    lexer.Advance();
                    continue;
                }
                element->attributes.insert_or_assign(token.text, std::nullopt);
                lexer.Advance();
                lexer.Advance();
                continue;
            }
            element->attributes.insert_or_assign(token.text, std::nullopt);
            lexer.Advance();
        } else if (token.IsSymbol(">")) {
            lexer.Advance();
            break;
        } else if (token.IsSymbol("/>")) {
            lexer.Advance();
            return false;
        } else {
            lexer.Advance();
        }
    }
    return !html_nodes_with_no_body.contains(element->tag);
}

}  // namespace Velmor::Framework::Serialization::Html
