#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/Date.hpp"

namespace Velmor::Framework::Http {

// Orders dictionary names either byte-wise (caseSensitive true) or by their ASCII-lowercased
// bytes (false); bytes from 0x80 up compare as they are. A prefix orders before the longer text.
struct CaseInsensitiveLess {
    bool caseSensitive = false;

    explicit CaseInsensitiveLess(bool caseSensitive = false) : caseSensitive(caseSensitive) {}

    bool operator()(const std::string& a, const std::string& b) const;
};

// Integer types written as their decimal text; bool and character types are left out so that a
// call with them fails to compile instead of writing a surprising number.
template <typename T>
concept DecimalInteger =
    std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
    !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

// The multi-map of the HTTP layer: header blocks (names compared case-insensitively), decoded
// queries and form fields (case-sensitive). Each name holds an ordered list of text values,
// possibly empty. Iterating `entries` visits names in the comparator's order, never in insertion
// order. In a case-insensitive dictionary a name keeps the spelling of the write that created it.
// A plain value, copied deeply; not thread-safe (REQUIRES: external synchronization).
class HttpDictionary {
public:
    explicit HttpDictionary(bool caseSensitive) : entries(CaseInsensitiveLess(caseSensitive)) {}

    // Writers. AddValue appends to the name's list, creating the name when absent; SetValue makes
    // the list exactly the given value(s). Integers are written in decimal, doubles as "%f"
    // (six digits after the point), dates in the HTTP date form. A list argument may be empty:
    // the name then exists with no values.
    void AddValue(std::string name, std::string value);
    void AddValue(std::string name, int64_t value);
    void AddValue(std::string name, double value);
    void AddValue(std::string name, const Date::DateTime& value);
    void AddValue(std::string name, const std::vector<std::string>& values);
    template <DecimalInteger T>
    void AddValue(std::string name, T value) {
        AddValue(std::move(name), std::to_string(value));
    }

    void SetValue(std::string name, std::string value);
    void SetValue(std::string name, int64_t value);
    void SetValue(std::string name, double value);
    void SetValue(std::string name, const Date::DateTime& value);
    void SetValue(std::string name, std::vector<std::string> values);
    template <DecimalInteger T>
    void SetValue(std::string name, T value) {
        SetValue(std::move(name), std::to_string(value));
    }

    // Removes every name.
    void Clear();
    // keepName true: the name stays (or is created) with an empty list; false: it is removed.
    void Clear(const std::string& name, bool keepName);

    // Readers. Each returns true and writes `out` only on success; none creates a name.
    // "First" readers take the first value of the name; "OnlyOne" readers require exactly one.
    [[nodiscard]] bool TryGetFirst(const std::string& name, std::string& out) const;
    [[nodiscard]] bool TryGetOnlyOne(const std::string& name, std::string& out) const;
    // Strict decimal: no leading blank, optional sign, the whole text, in range.
    [[nodiscard]] bool TryGetFirstInt(const std::string& name, int64_t& out) const;
    // Decimal with leading white space and a sign allowed; the whole text, in range.
    [[nodiscard]] bool TryGetOnlyOneInt(const std::string& name, int64_t& out) const;
    // strtod forms (exponents, hexadecimal, inf, nan), leading white space allowed; the whole
    // text; overflow and underflow fail.
    [[nodiscard]] bool TryGetFirstDouble(const std::string& name, double& out) const;
    [[nodiscard]] bool TryGetOnlyOneDouble(const std::string& name, double& out) const;
    // The HTTP date form only.
    [[nodiscard]] bool TryGetFirstDate(const std::string& name, Date::DateTime& out) const;
    [[nodiscard]] bool TryGetOnlyOneDate(const std::string& name, Date::DateTime& out) const;
    // Sets `out` to false first. An absent name succeeds as false; a name with other than one
    // value fails; one value succeeds, and `out` is true for exactly "true" or "on".
    [[nodiscard]] bool TryGetOnlyOneBoolean(const std::string& name, bool& out) const;
    // True when the first value is exactly "true" or "on"; false otherwise, also when absent.
    bool GetFirstBoolean(const std::string& name) const;

    // True when one of the name's values equals `value` byte for byte.
    bool AnyEquals(const std::string& name, const std::string& value) const;
    // True when one comma-separated item of the name's values, stripped of spaces and tabs,
    // equals `value` with ASCII case ignored; the test for tokens of list-valued headers.
    bool AnyEqualsCSV(const std::string& name, const std::string& value) const;

    std::map<std::string, std::vector<std::string>, CaseInsensitiveLess> entries;

private:
    // The name's values, or null when the name is absent.
    const std::vector<std::string>* Find(const std::string& name) const;
    // The first value, or null when the name is absent or has no values.
    const std::string* First(const std::string& name) const;
    // The value when the name has exactly one, else null.
    const std::string* OnlyOne(const std::string& name) const;
};

}  // namespace Velmor::Framework::Http
