#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/serialization/HtmlNode.hpp"
#include "framework/serialization/JsonValue.hpp"

namespace Velmor::PageTree {

namespace internal {

using Framework::Serialization::Html::HtmlNode;
using Framework::Serialization::Json::JArray;
using Framework::Serialization::Json::JObject;
using Framework::Serialization::Json::JToken;

// `text` moved out when the node is ours alone, copied otherwise.
inline std::string TakeText(std::string& text, bool owned) { return owned ? std::move(text) : text; }

// Fills `object` with the members of `element` and returns its still empty "Children" array,
// which lives in a map node of `object` and so keeps its address. The three members are
// appended in their key order, so each insertion goes straight to the end of the map.
inline JArray& FillElementObject(HtmlNode& element, bool owned, JObject& object) {
    JObject attributes;
    JObject::Map& attributeMembers = attributes.GetMap();
    for (auto& [name, value] : element.attributes) {
        // The node's names differ already (even ignoring case), so each is a new member.
        attributeMembers.try_emplace(name, value ? JToken(TakeText(*value, owned)) : JToken(nullptr));
    }
    JObject::Map& members = object.GetMap();
    members.emplace_hint(members.end(), "Attributes", std::move(attributes));
    auto children = members.emplace_hint(members.end(), "Children", JArray());
    members.emplace_hint(members.end(), "Tag", TakeText(element.tag, owned));
    JArray& array = std::get<JArray>(children->second);
    array.GetVector().reserve(element.children.size());
    return array;
}

}  // namespace internal

// The JSON form of `node` and its whole subtree: a text node becomes its text; an element an
// object with "Attributes" (name to value, null for an attribute without one), "Children" (in
// document order) and "Tag". Works for trees of any depth without recursion.
//
// A tree handed over with std::move, and so owned by nobody else, is taken apart while it is
// converted: its texts move into the result and each node is freed once converted, so the
// tree and its JSON form are never both held in full. A tree (or subtree) that someone else
// still holds is only read.
inline Framework::Serialization::Json::JToken Html2JToken(
    std::shared_ptr<Framework::Serialization::Html::HtmlNode> node) {
    using namespace internal;
    const bool rootOwned = node.use_count() == 1;
    if (node->isText) {
        return JToken(TakeText(node->tag, rootOwned));
    }
    struct Frame {
        HtmlNode* element;
        JArray* children;
        size_t next;
        bool owned;  // nobody but this conversion holds the element
    };
    JToken result = JObject();
    std::vector<Frame> open;
    open.push_back({node.get(), &FillElementObject(*node, rootOwned, std::get<JObject>(result)), 0, rootOwned});
    while (!open.empty()) {
        Frame& frame = open.back();
        std::vector<std::shared_ptr<HtmlNode>>& children = frame.element->children;
        if (frame.next == children.size()) {
            if (frame.owned) {
                // Each child has been converted and emptied already; texts were released at once.
                children.clear();
            }
            open.pop_back();
            continue;
        }
        std::shared_ptr<HtmlNode>& slot = children[frame.next++];
        const bool childOwned = frame.owned && slot.use_count() == 1;
        std::vector<JToken>& converted = frame.children->GetVector();
        if (slot->isText) {
            converted.emplace_back(TakeText(slot->tag, childOwned));
            if (childOwned) {
                slot.reset();
            }
            continue;
        }
        JObject& object = std::get<JObject>(converted.emplace_back(JObject()));
        JArray& grandchildren = FillElementObject(*slot, childOwned, object);
        open.push_back({slot.get(), &grandchildren, 0, childOwned});
    }
    return result;
}

}  // namespace Velmor::PageTree
