#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/MemoryStream.hpp"
#include "framework/core/StreamReader.hpp"
#include "framework/core/TextReader.hpp"
#include "framework/serialization/HtmlNode.hpp"

namespace Velmor::Tests {

// A text reader over the bytes of `text`.
inline std::shared_ptr<Framework::TextStreams::TextReader> ReaderOver(std::string_view text) {
    auto stream = std::make_shared<Framework::Streams::MemoryStream>(/*writable=*/true);
    stream->GetBuffer().assign(text.begin(), text.end());
    return std::make_shared<Framework::TextStreams::StreamReader>(stream);
}

// Hands out its text one byte per block, so that every byte read crosses a block boundary.
class OneByteReader : public Framework::TextStreams::TextReader {
public:
    explicit OneByteReader(std::string text) : text(std::move(text)) {}
    bool ReadBlock(std::string& out, uint64_t length) override {
        if (length == 0 || position == text.size()) return false;
        out += text[position++];
        return true;
    }

private:
    std::string text;
    size_t position = 0;
};

// A one-line picture of a tree: a text node as its text in quotes; an element as its tag,
// its attributes sorted by name in brackets (name=value, or the name alone without a value)
// and its children in parentheses. For example  :root(p[class=x]("Hi") br).
inline void DescribeTree(const Framework::Serialization::Html::HtmlNode& root, std::string& out) {
    using Framework::Serialization::Html::HtmlNode;
    struct Frame {
        const HtmlNode* node;
        size_t next;
    };
    auto start = [&out](const HtmlNode& node) {
        if (node.isText) {
            out += '"' + node.tag + '"';
            return false;
        }
        out += node.tag;
        if (!node.attributes.empty()) {
            std::vector<std::string> attributes;
            for (const auto& [name, value] : node.attributes) attributes.push_back(value ? name + "=" + *value : name);
            std::sort(attributes.begin(), attributes.end());
            out += '[';
            for (size_t i = 0; i < attributes.size(); ++i) out += (i ? "," : "") + attributes[i];
            out += ']';
        }
        if (node.children.empty()) return false;
        out += '(';
        return true;
    };
    std::vector<Frame> open;
    if (start(root)) open.push_back({&root, 0});
    while (!open.empty()) {
        Frame& frame = open.back();
        if (frame.next == frame.node->children.size()) {
            out += ')';
            open.pop_back();
            continue;
        }
        if (frame.next != 0) out += ' ';
        const HtmlNode& child = *frame.node->children[frame.next++];
        if (start(child)) open.push_back({&child, 0});
    }
}

inline std::string DescribeTree(const Framework::Serialization::Html::HtmlNode& root) {
    std::string out;
    DescribeTree(root, out);
    return out;
}

}  // namespace Velmor::Tests
