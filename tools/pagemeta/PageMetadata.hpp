#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/serialization/HtmlHandler.hpp"
#include "framework/serialization/HtmlNode.hpp"

namespace Velmor::PageMeta {

// Collects what pagemeta prints while a page is parsed with Html::Parse(reader, handler): the
// text of the first "title" element and the Open Graph properties, the same results as
// searching the tree Parse(reader) builds, without building it. Holds only those texts. The
// results are complete once Parse has returned. One thread at a time.
class PageMetadata final : public Framework::Serialization::Html::HtmlHandler {
public:
    // One Open Graph property: the "property" value and the "content" value.
    using Property = std::pair<std::string, std::string>;

    // The text of the first "title" element (all text below it, in document order), or
    // nothing when the page has none.
    const std::optional<std::string>& Title() const { return title; }
    // The "meta" elements whose "property" value begins with "og:" and that have a "content"
    // value, in document order.
    const std::vector<Property>& Properties() const { return properties; }

    void Text(std::string_view text) override {
        if (titleDepth != 0) *title += text;
    }

    void Element(std::string_view tag, const std::vector<Attribute>& attributes, bool open) override {
        if (titleDepth != 0) {
            titleDepth += open ? 1 : 0;
        } else if (tag == "title" && !title) {
            title.emplace();
            titleDepth = open ? 1 : 0;
        }
        if (tag == "meta") AddProperty(attributes);
    }

    void Close() override {
        if (titleDepth != 0) --titleDepth;
    }

private:
    // The value an element keeps for `name`: attribute names match ignoring case and the last
    // one written wins, with or without a value.
    static std::optional<std::string_view> ValueOf(const std::vector<Attribute>& attributes, std::string_view name) {
        std::optional<std::string_view> value;
        for (const Attribute& attribute : attributes) {
            if (Framework::Serialization::Html::CaseInsensitiveEqual{}(attribute.name, name)) value = attribute.value;
        }
        return value;
    }

    void AddProperty(const std::vector<Attribute>& attributes) {
        const std::optional<std::string_view> property = ValueOf(attributes, "property");
        const std::optional<std::string_view> content = ValueOf(attributes, "content");
        if (!property || !content || !property->starts_with("og:")) return;
        properties.emplace_back(std::string(*property), std::string(*content));
    }

    std::optional<std::string> title;
    // While the first title is being read: its element and the elements open inside it.
    size_t titleDepth = 0;
    std::vector<Property> properties;
};

}  // namespace Velmor::PageMeta
