/*
 * Turns parser events into JSON calls as they arrive, so an element's object stays open across
 * events. Element writes the attributes and opens the child array, and later events land in that
 * array until the matching Close ends it. The tag is written last, so the tags of open elements
 * wait on a stack.
 */
#include "tools/pagetree/DocumentWriter.hpp"

#include <algorithm>

#include "framework/serialization/HtmlNode.hpp"

namespace Velmor::PageTree {

namespace {

using Framework::Serialization::Html::CaseInsensitiveEqual;
using Framework::Serialization::Html::CaseInsensitiveLess;
using EncodedKey = Framework::Serialization::Json::JsonWriter::EncodedKey;

// Every element writes these three keys.
const EncodedKey kAttributesKey("Attributes");
const EncodedKey kChildrenKey("Children");
const EncodedKey kTagKey("Tag");

}  // namespace

void DocumentWriter::Text(std::string_view text) { json.String(text); }

void DocumentWriter::Element(std::string_view tag, const std::vector<Attribute>& attributes, bool open) {
    json.BeginObject();
    // With fewer than two attributes there is nothing to merge or sort.
    WriteAttributes(attributes.size() < 2 ? attributes : Merged(attributes));
    json.Key(kChildrenKey);
    json.BeginArray();
    if (!open) {
        // Such an element never enters openTags, so no Close may follow for it.
        WriteEnd(tag);
        return;
    }
    // Grows only at a new greatest depth; otherwise the assignment overwrites a string left by a
    // closed element.
    if (depth == openTags.size()) openTags.emplace_back();
    openTags[depth++] = tag;
}

// Needs an element still open: depth is unsigned and would wrap below zero.
void DocumentWriter::Close() { WriteEnd(openTags[--depth]); }

const std::vector<DocumentWriter::Attribute>& DocumentWriter::Merged(const std::vector<Attribute>& attributes) {
    // Positions sorted by name ignoring case, and by position among equal names, so that each
    // run of one name starts with its first spelling and ends with its last value.
    order.resize(attributes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&attributes](size_t a, size_t b) {
        if (CaseInsensitiveLess{}(attributes[a].name, attributes[b].name)) return true;
        if (CaseInsensitiveLess{}(attributes[b].name, attributes[a].name)) return false;
        return a < b;
    });
    merged.clear();
    for (size_t run = 0; run < order.size();) {
        size_t last = run;
        while (last + 1 < order.size() &&
               CaseInsensitiveEqual{}(attributes[order[run]].name, attributes[order[last + 1]].name)) {
            ++last;
        }
        // For B=1, a=2, b=3 the order is 1, 0, 2, giving a=2 and B=3; the bytewise sort below then
        // puts B first.
        merged.push_back({attributes[order[run]].name, attributes[order[last]].value});
        run = last + 1;
    }
    std::sort(merged.begin(), merged.end(), [](const Attribute& a, const Attribute& b) { return a.name < b.name; });
    return merged;
}

void DocumentWriter::WriteAttributes(const std::vector<Attribute>& attributes) {
    json.Key(kAttributesKey);
    json.BeginObject();
    for (const Attribute& attribute : attributes) {
        json.Key(attribute.name);
        if (attribute.value) {
            json.String(*attribute.value);
        } else {
            json.Null();
        }
    }
    json.EndObject();
}

void DocumentWriter::WriteEnd(std::string_view tag) {
    json.EndArray();
    json.Key(kTagKey);
    json.String(tag);
    json.EndObject();
}

}  // namespace Velmor::PageTree
