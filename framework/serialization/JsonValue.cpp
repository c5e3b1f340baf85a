#include "framework/serialization/JsonValue.hpp"

#include <utility>

namespace Velmor::Framework::Serialization::Json {

namespace {

static_assert(sizeof(JToken) <= 5 * sizeof(void*), "an object's map lives behind a pointer, so a value stays small");

// Copying and destroying a tree walk it with an explicit work list instead of the call stack:
// a value nested a million levels deep (hostile JSON, generated HTML) must neither copy nor
// destroy by recursing once per level.

JToken& ValueOf(JToken& element) { return element; }
JToken& ValueOf(JObject::Map::value_type& member) { return member.second; }

bool HasChildren(const JToken& value) {
    if (const auto* array = std::get_if<JArray>(&value)) return array->Count() != 0;
    if (const auto* object = std::get_if<JObject>(&value)) return !object->GetMap().empty();
    return false;
}

template <typename Children>
void MoveOutNested(Children& children, std::vector<JToken>& pending) {
    for (auto& child : children) {
        JToken& value = ValueOf(child);
        if (HasChildren(value)) pending.push_back(std::move(value));
    }
}

// Leaves `children` holding no container that still has children of its own, so that their
// destructors, which run when the caller's container goes, each end after one flat pass. The
// work list allocates only once a child with children of its own turns up.
template <typename Children>
void Dismantle(Children& children) {
    std::vector<JToken> pending;
    MoveOutNested(children, pending);
    while (!pending.empty()) {
        JToken current = std::move(pending.back());
        pending.pop_back();
        if (auto* array = std::get_if<JArray>(&current)) {
            MoveOutNested(array->GetVector(), pending);
        } else {
            MoveOutNested(std::get<JObject>(current).GetMap(), pending);
        }
    }
}

// A container already placed in the copy whose children are still to be copied from `source`.
struct CopyTask {
    JToken* target;
    const JToken* source;
};

// A scalar or an empty container is copied outright; a container with children comes out
// empty and is queued for them, so that an empty object's copy allocates no map either.
JToken ShallowCopy(const JToken& source, bool& queued) {
    const auto* array = std::get_if<JArray>(&source);
    const auto* object = std::get_if<JObject>(&source);
    queued = (array != nullptr && !array->GetVector().empty()) || (object != nullptr && !object->GetMap().empty());
    if (!queued) return source;
    if (array != nullptr) return JArray();
    return JObject();
}

void CopyChildren(JArray::Vector& target, const JArray::Vector& source, std::vector<CopyTask>& tasks) {
    // Reserved up front so that queued targets keep their addresses.
    target.reserve(source.size());
    for (const JToken& element : source) {
        bool queued = false;
        target.push_back(ShallowCopy(element, queued));
        if (queued) tasks.push_back({&target.back(), &element});
    }
}

void CopyChildren(JObject::Map& target, const JObject::Map& source, std::vector<CopyTask>& tasks) {
    for (const auto& [key, value] : source) {
        bool queued = false;
        auto it = target.emplace_hint(target.end(), key, ShallowCopy(value, queued));
        if (queued) tasks.push_back({&it->second, &value});
    }
}

template <typename Children>
void CopyTree(Children& target, const Children& source) {
    std::vector<CopyTask> tasks;
    CopyChildren(target, source, tasks);
    while (!tasks.empty()) {
        CopyTask task = tasks.back();
        tasks.pop_back();
        if (auto* array = std::get_if<JArray>(task.target)) {
            CopyChildren(array->GetVector(), std::get<JArray>(*task.source).GetVector(), tasks);
        } else {
            CopyChildren(std::get<JObject>(*task.target).GetMap(), std::get<JObject>(*task.source).GetMap(), tasks);
        }
    }
}

}  // namespace

// ---- JObject ----

JObject::JObject() = default;

JObject::JObject(std::initializer_list<JOItem> items) {
    for (const JOItem& item : items) GetMap().insert_or_assign(item.key, item.value);
}

JObject::JObject(const JObject& other) {
    if (!other.GetMap().empty()) CopyTree(GetMap(), other.GetMap());
}

JObject::JObject(JObject&& other) noexcept : members(std::move(other.members)) {}

JObject& JObject::operator=(const JObject& other) {
    if (this != &other) *this = JObject(other);
    return *this;
}

JObject& JObject::operator=(JObject&& other) noexcept {
    // Taking the members out first keeps this safe when `other` lives inside this object;
    // the old members go with `taken`.
    std::unique_ptr<Map> taken(std::move(other.members));
    members.swap(taken);
    return *this;
}

JObject::~JObject() {
    if (members) Dismantle(*members);
}

JObject::Map& JObject::GetMap() {
    if (!members) members = std::make_unique<Map>();
    return *members;
}

const JObject::Map& JObject::GetMap() const {
    static const Map empty;
    if (!members) return empty;
    return *members;
}

void JObject::SetValue(std::string key, JToken value) {
    if (std::holds_alternative<std::monostate>(value)) {
        Remove(key);
        return;
    }
    GetMap().insert_or_assign(std::move(key), std::move(value));
}

JToken JObject::GetValue(const std::string& key) const {
    const Map& map = GetMap();
    auto it = map.find(key);
    if (it == map.end()) return JToken();
    return it->second;
}

void JObject::Remove(const std::string& key) {
    if (members) members->erase(key);
}

// ---- JArray ----

JArray::JArray() = default;

JArray::JArray(std::initializer_list<JToken> items) : items(items) {}

JArray::JArray(const JArray& other) { CopyTree(items, other.items); }

JArray::JArray(JArray&& other) noexcept : items(std::move(other.items)) {}

JArray& JArray::operator=(const JArray& other) {
    if (this != &other) *this = JArray(other);
    return *this;
}

JArray& JArray::operator=(JArray&& other) noexcept {
    Vector taken(std::move(other.items));
    items.swap(taken);
    return *this;
}

JArray::~JArray() { Dismantle(items); }

void JArray::Add(JToken value) {
    if (std::holds_alternative<std::monostate>(value)) return;
    items.push_back(std::move(value));
}

JToken JArray::GetAt(uint64_t index) const {
    if (index >= items.size()) return JToken();
    return items[index];
}

void JArray::SetAt(uint64_t index, JToken value) {
    if (index >= items.size() || std::holds_alternative<std::monostate>(value)) return;
    items[index] = std::move(value);
}

void JArray::RemoveAt(uint64_t index) {
    if (index >= items.size()) return;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
}

void JArray::Clear() { items.clear(); }

}  // namespace Velmor::Framework::Serialization::Json
