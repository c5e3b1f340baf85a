/*
 * Keeps lists of text values under names and converts them to and from numbers, dates and
 * booleans. Typed writers turn their argument into text and hand it to the string form, so
 * `entries` holds only strings. Readers go through Find, then First, which ignores further values,
 * or OnlyOne, which refuses them, and parse last. Writers may create a name; readers use find and
 * never do. Pointers from Find, First and OnlyOne refer into `entries`, so they must not be used
 * after their entry is changed or removed.
 */
#include "framework/http/HttpDictionary.hpp"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "framework/core/BitConverter.hpp"
#include "framework/core/HttpUtils.hpp"
#include "framework/core/internal/Ascii.hpp"
#include "framework/http/internal/HttpLines.hpp"

namespace Velmor::Framework::Http {

namespace {

// An exact match: "True" and "1" both count as false.
bool IsOnOrTrue(const std::string& value) { return value == "true" || value == "on"; }

// Whole-text conversions as std::stoll and std::stod read them (leading white space and a sign
// allowed), without their exceptions: outside text must not make failure the costly path.
bool ParseWholeInt(const std::string& text, int64_t& out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll reports overflow only through errno and never resets it, so an older error would
    // otherwise look like one.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    // Refuses text without digits, values out of range and leftovers: "12ab" stops after two
    // characters, not four. Comparing with size() also catches a zero byte inside the text. `out`
    // changes only on success.
    if (end == begin || errno == ERANGE || end != begin + text.size()) return false;
    out = value;
    return true;
}

bool ParseWholeDouble(const std::string& text, double& out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE || end != begin + text.size()) return false;
    out = value;
    return true;
}

// True when one item of the comma-separated list `text` matches `token`.
bool ListHoldsToken(std::string_view text, std::string_view token) {
    // The callback answers false at a match, and the negation turns that into true. Empty items
    // are passed over, so an empty token does not match the gap in "a,,b".
    return !internal::EachListItem(text, [token](std::string_view item) {
        return item.empty() || !HttpUtils::CaseInsensitiveCompare(item, token);
    });
}

}  // namespace

// Without caseSensitive, "Host" and "host" are equivalent, since neither sorts before the other.
// The flag must not change while a container is ordered by this, or lookups would miss existing
// keys.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    if (caseSensitive) return a < b;
    return Framework::internal::LessIgnoringAsciiCase(a, b);
}

void HttpDictionary::AddValue(std::string name, std::string value) {
    entries[std::move(name)].push_back(std::move(value));
}

void HttpDictionary::AddValue(std::string name, int64_t value) { AddValue(std::move(name), std::to_string(value)); }

// std::to_string writes six decimals: 0.5 is stored as "0.500000" and 0.0000001 as "0.000000".
void HttpDictionary::AddValue(std::string name, double value) { AddValue(std::move(name), std::to_string(value)); }

void HttpDictionary::AddValue(std::string name, const Date::DateTime& value) {
    AddValue(std::move(name), value.ToHttpDate());
}

void HttpDictionary::AddValue(std::string name, const std::vector<std::string>& values) {
    // The name is created even when `values` is empty.
    auto& list = entries[std::move(name)];
    list.insert(list.end(), values.begin(), values.end());
}

// Replaces the whole list. `value` is a copy of its own, so clearing the list cannot destroy it,
// even if the caller passed a stored value.
void HttpDictionary::SetValue(std::string name, std::string value) {
    auto& list = entries[std::move(name)];
    list.clear();
    list.push_back(std::move(value));
}

void HttpDictionary::SetValue(std::string name, int64_t value) { SetValue(std::move(name), std::to_string(value)); }

void HttpDictionary::SetValue(std::string name, double value) { SetValue(std::move(name), std::to_string(value)); }

void HttpDictionary::SetValue(std::string name, const Date::DateTime& value) {
    SetValue(std::move(name), value.ToHttpDate());
}

void HttpDictionary::SetValue(std::string name, std::vector<std::string> values) {
    entries[std::move(name)] = std::move(values);
}

void HttpDictionary::Clear() { entries.clear(); }

void HttpDictionary::Clear(const std::string& name, bool keepName) {
    if (keepName) {
        // Leaves the name present with no values, adding it if it was absent. Find then returns an
        // empty list, while First and OnlyOne return null as for a missing name.
        entries[name].clear();
    } else {
        entries.erase(name);
    }
}

const std::vector<std::string>* HttpDictionary::Find(const std::string& name) const {
    const auto it = entries.find(name);
    return it == entries.end() ? nullptr : &it->second;
}

const std::string* HttpDictionary::First(const std::string& name) const {
    const auto* values = Find(name);
    return (values == nullptr || values->empty()) ? nullptr : &values->front();
}

// Null for a missing name, an empty list or several values; callers cannot tell these apart.
const std::string* HttpDictionary::OnlyOne(const std::string& name) const {
    const auto* values = Find(name);
    return (values == nullptr || values->size() != 1) ? nullptr : &values->front();
}

bool HttpDictionary::TryGetFirst(const std::string& name, std::string& out) const {
    const std::string* value = First(name);
    if (value == nullptr) return false;
    out = *value;
    return true;
}

bool HttpDictionary::TryGetOnlyOne(const std::string& name, std::string& out) const {
    const std::string* value = OnlyOne(name);
    if (value == nullptr) return false;
    out = *value;
    return true;
}

bool HttpDictionary::TryGetFirstInt(const std::string& name, int64_t& out) const {
    const std::string* value = First(name);
    // Conversion is left to BitConverter here, so changes to ParseWholeInt affect only
    // TryGetOnlyOneInt.
    return value != nullptr && Serialization::BitConverter::TryParseSigned(*value, out, 10);
}

bool HttpDictionary::TryGetOnlyOneInt(const std::string& name, int64_t& out) const {
    const std::string* value = OnlyOne(name);
    return value != nullptr && ParseWholeInt(*value, out);
}

bool HttpDictionary::TryGetFirstDouble(const std::string& name, double& out) const {
    const std::string* value = First(name);
    return value != nullptr && ParseWholeDouble(*value, out);
}

bool HttpDictionary::TryGetOnlyOneDouble(const std::string& name, double& out) const {
    const std::string* value = OnlyOne(name);
    return value != nullptr && ParseWholeDouble(*value, out);
}

bool HttpDictionary::TryGetFirstDate(const std::string& name, Date::DateTime& out) const {
    const std::string* value = First(name);
    return value != nullptr && Date::DateTime::TryParseHttpDate(*value, out);
}

bool HttpDictionary::TryGetOnlyOneDate(const std::string& name, Date::DateTime& out) const {
    const std::string* value = OnlyOne(name);
    return value != nullptr && Date::DateTime::TryParseHttpDate(*value, out);
}

// A missing name is a valid false, so the call succeeds. Failure means the name is present with no
// value or several. One value other than "true" or "on" also succeeds, with `out` false.
bool HttpDictionary::TryGetOnlyOneBoolean(const std::string& name, bool& out) const {
    out = false;
    const auto* values = Find(name);
    if (values == nullptr) return true;
    if (values->size() != 1) return false;
    out = IsOnOrTrue(values->front());
    return true;
}

bool HttpDictionary::GetFirstBoolean(const std::string& name) const {
    const std::string* value = First(name);
    return value != nullptr && IsOnOrTrue(*value);
}

// Compares whole values with case: "br,gzip" does not equal "gzip", though AnyEqualsCSV finds it
// there.
bool HttpDictionary::AnyEquals(const std::string& name, const std::string& value) const {
    const auto* values = Find(name);
    if (values == nullptr) return false;
    for (const auto& candidate : *values) {
        if (candidate == value) return true;
    }
    return false;
}

// Searches the items of each stored value, so a list split over repeated values is covered too.
bool HttpDictionary::AnyEqualsCSV(const std::string& name, const std::string& value) const {
    const auto* values = Find(name);
    if (values == nullptr) return false;
    for (const auto& list : *values) {
        if (ListHoldsToken(list, value)) return true;
    }
    return false;
}

}  // namespace Velmor::Framework::Http
