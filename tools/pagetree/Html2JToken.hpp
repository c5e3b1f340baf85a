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

// Fills `object` with the members of `element` and returns its still empty "Children" array,
// which lives in a map node of `object` and so keeps its address.
inline JArray& FillElementObject(const HtmlNode& element, JObject& object) {
    JObject attributes;
    for (const auto& [name, value] : element.attributes) {
        attributes.SetValue(name, value ? JToken(*value) : JToken(nullptr));
    }
    object.SetValue("Attributes", std::move(attributes));
    object.SetValue("Tag", JToken(element.tag));
    JArray& children = std::get<JArray>(object.GetMap()["Children"] = JArray());
    children.GetVector().reserve(element.children.size());
    return children;
}

}  // namespace internal

// The JSON form of `node` and its whole subtree: a text node becomes its text; an element an
// object with "Attributes" (name to value, null for an attribute without one), "Children" (in
// document order) and "Tag". Works for trees of any depth without recursion.
inline Framework::Serialization::Json::JToken Html2JToken(std::shared_ptr<Framework::Serialization::Html::HtmlNode> node) {
    using namespace internal;
    if (node->isText) {
        return JToken(node->tag);
    }
    JToken result = JObject();
    struct Frame {
        const HtmlNode* element;
        JArray* children;
        size_t next;
    };
    std::vector<Frame> open;
    open.push_back({node.get(), &FillElementObject(*node, std::get<JObject>(result)), 0});
    while (!open.empty()) {
        Frame& frame = open.back();
        if (frame.next == frame.element->children.size()) {
            open.pop_back();
            continue;
        }
        const HtmlNode& child = *frame.element->children[frame.next++];
        std::vector<JToken>& converted = frame.children->GetVector();
        if (child.isText) {
            converted.emplace_back(child.tag);
            continue;
        }
        JObject& object = std::get<JObject>(converted.emplace_back(JObject()));
        JArray& grandchildren = FillElementObject(child, object);
        open.push_back({&child, &grandchildren, 0});
    }
    return result;
}

}  // namespace Velmor::PageTree
