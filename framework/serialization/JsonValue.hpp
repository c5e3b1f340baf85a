#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace Velmor::Framework::Serialization::Json {

class JArray;
class JObject;
struct JOItem;

// One JSON value. The alternatives keep this index order, which the reader, the writer and
// callers test: 0 no value (an absent member or element; written as nothing), 1 null,
// 2 bool, 3 integer, 4 double, 5 string (UTF-8 bytes), 6 array, 7 object.
//
// The JSON types are plain values: copying one copies its whole tree, there is no sharing and
// no parent link. Build large trees by moving subtrees in (`array.Add(std::move(child))`,
// `object.SetValue(key, std::move(child))`); containers move in constant time. A tree of any
// depth is copied and destroyed without recursion, so deeply nested input cannot exhaust the
// stack. Not thread-safe: a value shared between threads needs external synchronisation.
using JToken = std::variant<std::monostate, std::nullptr_t, bool, long long, double, std::string, JArray, JObject>;

// A JSON object: unique, case-sensitive keys kept in ascending byte order whatever the order
// of insertion. No operation throws for a missing key.
class JObject {
public:
    using Map = std::map<std::string, JToken>;

    JObject();
    // The items in list order; a later duplicate key replaces the earlier value. Values that
    // hold no value (index 0) are stored as they are.
    JObject(std::initializer_list<JOItem> items);
    JObject(const JObject& other);
    JObject(JObject&& other) noexcept;
    JObject& operator=(const JObject& other);
    JObject& operator=(JObject&& other) noexcept;
    ~JObject();

    // Inserts or replaces the member; a value holding no value removes the key instead.
    void SetValue(std::string key, JToken value);
    // A copy of the member's value, or no value when the key is absent. Never inserts.
    JToken GetValue(const std::string& key) const;
    void Remove(const std::string& key);
    // True and `out` set when the member exists and holds exactly alternative T; otherwise
    // false with `out` untouched. No conversion between alternatives.
    template <typename T>
    [[nodiscard]] bool TryGetValueAsType(const std::string& key, T& out) const;

    // Direct access; members stored here may hold no value. The map of an object that has
    // never held a member comes into being at the first non-const access; until then the
    // const accessors show an empty map that is not this object's.
    Map& GetMap();
    const Map& GetMap() const;
    Map::iterator begin() { return GetMap().begin(); }
    Map::iterator end() { return GetMap().end(); }
    Map::const_iterator begin() const { return GetMap().begin(); }
    Map::const_iterator end() const { return GetMap().end(); }

private:
    // Held through a pointer, so that a JToken, sized by its largest alternative, stays at
    // five words instead of seven; an empty object allocates nothing.
    std::unique_ptr<Map> members;
};

// A JSON array in insertion order. Indexes out of range are ignored by writes and answered
// with no value by reads.
class JArray {
public:
    using Vector = std::vector<JToken>;

    JArray();
    // The elements in list order, those holding no value included.
    JArray(std::initializer_list<JToken> items);
    JArray(const JArray& other);
    JArray(JArray&& other) noexcept;
    JArray& operator=(const JArray& other);
    JArray& operator=(JArray&& other) noexcept;
    ~JArray();

    // Appends the value; a value holding no value is ignored.
    void Add(JToken value);
    // A copy of the element, or no value when `index` is not less than Count().
    JToken GetAt(uint64_t index) const;
    // Replaces the element when `index` is in range and `value` holds a value.
    void SetAt(uint64_t index, JToken value);
    // Removes the element when `index` is in range; later elements move down by one.
    void RemoveAt(uint64_t index);
    void Clear();
    uint64_t Count() const { return items.size(); }

    // Direct access; elements stored here may hold no value.
    Vector& GetVector() { return items; }
    const Vector& GetVector() const { return items; }
    Vector::iterator begin() { return items.begin(); }
    Vector::iterator end() { return items.end(); }
    Vector::const_iterator begin() const { return items.begin(); }
    Vector::const_iterator end() const { return items.end(); }

private:
    Vector items;
};

// A key and a value, for writing objects as lists: JObject{{"a", 1}, {"b", "x"}}.
struct JOItem {
    JOItem() = default;
    JOItem(std::string key, JToken value) : key(std::move(key)), value(std::move(value)) {}

    std::string key;
    JToken value;
};

static_assert(std::is_nothrow_move_constructible_v<JToken>, "containers must move, never copy, when they grow");

template <typename T>
bool JObject::TryGetValueAsType(const std::string& key, T& out) const {
    const Map& map = GetMap();
    auto it = map.find(key);
    if (it == map.end()) return false;
    const T* value = std::get_if<T>(&it->second);
    if (value == nullptr) return false;
    out = *value;
    return true;
}

}  // namespace Velmor::Framework::Serialization::Json
