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

}  // namespace

std::shared_ptr<HtmlNode> Parse(std::shared_ptr<TextStreams::TextReader> reader) {
    HtmlLexer lexer(std::move(reader), nullptr);
    auto root = std::make_shared<HtmlNode>();
    root->tag = kRootTag;
    HtmlParser(lexer).Parse(kRootTag, root, true);
    return root;
}

// Elements are appended to their parent as soon as they start; the tree is the same as
// appending them once their content is complete, and the open elements live on an explicit
// stack instead of the call stack.
void HtmlParser::Parse(std::string_view closeName, std::shared_ptr<HtmlNode>& parent, bool isRoot) {
    std::vector<HtmlNode*> open;
    HtmlNode* current = parent.get();
    auto closesCurrent = [&](std::string_view name) {
        if (open.empty()) {
            return !isRoot && name == closeName;
        }
        return name == open.back()->tag;
    };

    while (lexer.Fill(1)) {
        HtmlLexToken& token = lexer.Token(0);
        if (token.type == HtmlLexTokenType::TextRun) {
            current->children.push_back(MakeText(token.raw ? token.text : HttpUtils::HtmlDecode(token.text)));
            lexer.Advance();
        } else if (token.IsSymbol("<")) {
            lexer.Advance();
            if (!lexer.Fill(1)) {
                return;
            }
            if (lexer.Token(0).type == HtmlLexTokenType::TextRun) {
                if (HtmlNode* opened = ParseElement(*current)) {
                    open.push_back(opened);
                    current = opened;
                }
            }
        } else if (token.IsSymbol("</")) {
            lexer.Advance();
            if (!lexer.Fill(1)) {
                current->children.push_back(MakeText("</"));
                return;
            }
            bool closes = closesCurrent(lexer.Token(0).text);
            lexer.Advance();
            if (lexer.Fill(1) && lexer.Token(0).IsSymbol(">")) {
                lexer.Advance();
            }
            if (closes) {
                if (open.empty()) {
                    return;
                }
                open.pop_back();
                current = open.empty() ? parent.get() : open.back();
            }
        } else {
            lexer.Advance();
        }
    }
}

HtmlNode* HtmlParser::ParseElement(HtmlNode& parent) {
    auto node = std::make_shared<HtmlNode>();
    node->tag = lexer.Token(0).text;
    lexer.Advance();
    HtmlNode* element = node.get();
    parent.children.push_back(std::move(node));

    while (lexer.Fill(1)) {
        HtmlLexToken& token = lexer.Token(0);
        if (token.type == HtmlLexTokenType::TextRun) {
            if (lexer.Fill(2) && lexer.Token(1).IsSymbol("=")) {
                if (lexer.Fill(3) && lexer.Token(2).type == HtmlLexTokenType::QuotedString) {
                    element->attributes.insert_or_assign(token.text, HttpUtils::HtmlDecode(lexer.Token(2).text));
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
            return nullptr;
        } else {
            lexer.Advance();
        }
    }
    if (html_nodes_with_no_body.contains(element->tag)) {
        return nullptr;
    }
    return element;
}

}  // namespace Velmor::Framework::Serialization::Html
