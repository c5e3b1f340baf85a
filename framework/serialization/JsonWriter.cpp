#include "framework/serialization/Json.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include "framework/core/HttpUtils.hpp"

namespace Velmor::Framework::Serialization::Json {

namespace {

using Http::HttpUtils;

// What follows the backslash for each byte that a string may not hold as it stands: the
// letter of a short escape, 'u' for the \u00XX form, 0 for a byte written unchanged.
constexpr std::array<char, 256> MakeEscapeTable() {
    std::array<char, 256> table{};
    for (int byte = 0; byte < 0x20; ++byte) table[byte] = 'u';
    table[0x7F] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['/'] = '/';
    table['\\'] = '\\';
    return table;
}

constexpr std::array<char, 256> kEscapes = MakeEscapeTable();

// Wide enough for "%f" of the largest double: 309 digits, sign, point and six decimals.
constexpr size_t kNumberBufferSize = 400;
constexpr int kDoubleDecimals = 6;

void WriteString(std::string& out, std::string_view text) {
    out.push_back('"');
    const char* data = text.data();
    size_t runStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<uint8_t>(data[i]);
        const char escape = kEscapes[byte];
        if (escape == 0) continue;
        out.append(data + runStart, i - runStart);
        runStart = i + 1;
        out.push_back('\\');
        out.push_back(escape);
        if (escape == 'u') {
            out.append("00");
            out.push_back(HttpUtils::NibbleToHex(static_cast<uint8_t>(byte >> 4)));
            out.push_back(HttpUtils::NibbleToHex(byte));
        }
    }
    out.append(data + runStart, text.size() - runStart);
    out.push_back('"');
}

void WriteInteger(std::string& out, long long value) {
    char buffer[kNumberBufferSize];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// The "%f" text with trailing zeros and then a bare point dropped; texts without a point
// (infinities, NaN) stay as they are.
void WriteDouble(std::string& out, double value) {
    char buffer[kNumberBufferSize];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, kDoubleDecimals);
    std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    if (text.find('.') != std::string_view::npos) {
        text.remove_suffix(text.size() - 1 - text.find_last_not_of('0'));
        if (text.back() == '.') text.remove_suffix(1);
    }
    out.append(text);
}

// Writes one value into a single buffer. Containers are walked with an explicit stack of open
// levels, and indentation is the depth of that stack, so the cost is linear in the output and
// independent of nesting depth.
class Writer {
public:
    Writer(std::string& out, bool indent) : out(out), indent(indent) {}

    void Write(const JToken& root) {
        WriteValue(root);
        while (!open.empty()) Advance();
    }

private:
    struct Level {
        bool isObject;
        bool first;
        JArray::Vector::const_iterator element;
        JArray::Vector::const_iterator elementsEnd;
        JObject::Map::const_iterator member;
        JObject::Map::const_iterator membersEnd;

        bool Done() const { return isObject ? member == membersEnd : element == elementsEnd; }
    };

    // Writes the next member or element of the innermost open level, or closes the level.
    void Advance() {
        Level& level = open.back();
        if (level.Done()) {
            const char closing = level.isObject ? '}' : ']';
            open.pop_back();
            NewLine();
            out.push_back(closing);
            return;
        }
        if (!level.first) out.push_back(',');
        level.first = false;
        NewLine();
        const JToken* value;
        if (level.isObject) {
            WriteString(out, level.member->first);
            out.append(indent ? ": " : ":");
            value = &level.member->second;
            ++level.member;
        } else {
            value = &*level.element;
            ++level.element;
        }
        WriteValue(*value);  // may open a level: `level` is not used after this
    }

    void WriteValue(const JToken& value) {
        switch (value.index()) {
            case 0: return;
            case 1: out.append("null"); return;
            case 2: out.append(*std::get_if<bool>(&value) ? "true" : "false"); return;
            case 3: WriteInteger(out, *std::get_if<long long>(&value)); return;
            case 4: WriteDouble(out, *std::get_if<double>(&value)); return;
            case 5: WriteString(out, *std::get_if<std::string>(&value)); return;
            case 6: {
                const JArray::Vector& items = std::get_if<JArray>(&value)->GetVector();
                out.push_back('[');
                open.push_back({false, true, items.begin(), items.end(), {}, {}});
                return;
            }
            default: {
                const JObject::Map& members = std::get_if<JObject>(&value)->GetMap();
                out.push_back('{');
                open.push_back({true, true, {}, {}, members.begin(), members.end()});
                return;
            }
        }
    }

    // In the indented form: a line feed and one tab per open level.
    void NewLine() {
        if (!indent) return;
        out.push_back('\n');
        out.append(open.size(), '\t');
    }

    std::string& out;
    const bool indent;
    std::vector<Level> open;
};

}  // namespace

std::string Json::Encode(const JToken& value, bool indent) {
    std::string out;
    Writer(out, indent).Write(value);
    return out;
}

std::string Json::tab(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    out.push_back('\t');
    for (char ch : text) {
        out.push_back(ch);
        if (ch == '\n') out.push_back('\t');
    }
    return out;
}

}  // namespace Velmor::Framework::Serialization::Json
