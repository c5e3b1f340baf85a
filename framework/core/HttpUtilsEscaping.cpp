// URL and HTML escaping of HttpUtils.

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/BitConverter.hpp"
#include "framework/core/HttpUtils.hpp"
#include "framework/core/StringConverter.hpp"
#include "framework/core/internal/Ascii.hpp"

namespace Velmor::Framework::Http {

namespace {

using Framework::internal::IsAsciiLetter;
using Framework::internal::IsDecimalDigit;
using Framework::internal::IsHexDigit;

struct EntityRow {
    const char* name;
    const char* replacement;
};

constexpr EntityRow kEntityRows[] = {
#include "framework/core/internal/HtmlEntityData.inc"
};

// The named references by name (without "&" and ";"). Every reference in every decoded text
// is looked up here, so the table is flat: open addressing over a power-of-two array with a
// short multiplicative hash, no string hash and no prime modulo per lookup. The names and
// replacements are the static texts of the rows.
class EntityTable {
public:
    // The vector takes its full size here and is not resized afterwards, so slot references and
    // the pointers Find hands out stay valid as long as the table does.
    EntityTable() : slots(kSlots) {
        for (const EntityRow& row : kEntityRows) {
            Slot& slot = slots[IndexOf(row.name)];
            if (slot.name.empty()) slot = {row.name, row.replacement};  // the first row of a name holds
        }
    }

    // The replacement of `name`, or null when it names no reference.
    const std::string_view* Find(std::string_view name) const {
        // IndexOf stops either at the name or at a free slot, so one test of the slot's name tells
        // a hit from a miss. An empty name marks a free slot and therefore cannot serve as a key.
        const Slot& slot = slots[IndexOf(name)];
        return slot.name.empty() ? nullptr : &slot.replacement;
    }

private:
    struct Slot {
        std::string_view name;
        std::string_view replacement;
    };

    // At most half full, so probe runs stay short.
    static constexpr size_t kSlots = std::bit_ceil(2 * std::size(kEntityRows));

    // This is 64-bit FNV-1a. The cast makes the result the same whether char is signed or not, and
    // the final shift folds high bits into the low ones, which are what the slot mask keeps.
    static size_t Hash(std::string_view name) {
        uint64_t hash = 0xcbf29ce484222325ULL;
        for (const char ch : name) hash = (hash ^ static_cast<uint8_t>(ch)) * 0x100000001b3ULL;
        return static_cast<size_t>(hash ^ (hash >> 29));
    }

    // The index of the slot holding `name`, or of the empty slot where it would go.
    size_t IndexOf(std::string_view name) const {
        // Linear probing that wraps through the mask. The loop has no bound of its own: it ends
        // because at least half of the slots stay empty, so filling the table further would risk
        // an endless search for an absent name.
        for (size_t index = Hash(name);; ++index) {
            const Slot& slot = slots[index & (kSlots - 1)];
            if (slot.name.empty() || slot.name == name) return index & (kSlots - 1);
        }
    }

    std::vector<Slot> slots;
};

// Filled before main and only read afterwards, so lookups need no lock.
const EntityTable htmlencodings;

// U+FFFD in UTF-8, put in place of references that are well-shaped but name no usable character.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
constexpr uint64_t kMaxCodePoint = 0x10FFFF;
constexpr uint64_t kFirstSurrogate = 0xD800;
constexpr uint64_t kLastSurrogate = 0xDFFF;
// No named reference of HTML is longer; a longer name is text, not a reference.
constexpr size_t kMaxReferenceNameLength = 32;

bool IsLetterOrDigit(char ch) { return IsAsciiLetter(ch) || IsDecimalDigit(ch); }

// Only ASCII letters and digits count, so each byte of a multi-byte UTF-8 character is
// percent-escaped separately.
bool IsUnreserved(char ch) { return IsLetterOrDigit(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~'; }

void AppendPercentEscape(std::string& out, unsigned char byte) {
    out += '%';
    out += HttpUtils::NibbleToHex(static_cast<uint8_t>(byte >> 4));
    out += HttpUtils::NibbleToHex(static_cast<uint8_t>(byte & 0x0F));
}

// One pass over the text: a decoded byte is not looked at again, so "%2B" gives a plus sign even
// when plusIsSpace is set, and "%2541" gives "%41". The output is never longer than the input, so
// the reserve suffices.
std::string PercentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch == '+' && plusIsSpace) {
            out += ' ';
        } else if (ch == '%') {
            // An escape needs three bytes from the percent sign on. "%41" has them; with "%4" only
            // two are left, and decoding ends with what has been gathered so far.
            if (text.size() - i < 3) {
                break;
            }
            // The first digit supplies the high four bits: "%2F" gives (2 << 4) | 15 = 47, a
            // slash.
            out += static_cast<char>((HttpUtils::HexToNibble(text[i + 1]) << 4) | HttpUtils::HexToNibble(text[i + 2]));
            // Skips the two digits; the loop's own increment passes the percent sign.
            i += 2;
        } else {
            out += ch;
        }
    }
    return out;
}

// Length of the run at `from` of bytes for which `accept` holds.
template <typename Accept>
size_t RunLength(std::string_view text, size_t from, Accept accept) {
    size_t end = from;
    while (end < text.size() && accept(text[end])) {
        ++end;
    }
    return end - from;
}

void AppendCodePoint(std::string& out, std::string_view digits, int radix) {
    uint64_t value = 0;
    // The value is examined only once parsing has succeeded. Surrogates are refused because they
    // are halves of UTF-16 pairs, not characters, and the upper limit also makes the narrowing to
    // char32_t below lossless.
    if (!Serialization::BitConverter::TryParseUnsigned(digits, value, radix) || value > kMaxCodePoint ||
        (value >= kFirstSurrogate && value <= kLastSurrogate)) {
        out += kReplacementCharacter;
        return;
    }
    Text::StringConverter::UTF8::FromUTF32(out, std::u32string(1, static_cast<char32_t>(value)));
}

// Decodes the character reference starting at the "&" at `at` into `out` and returns the
// length it spans; 0 when the text there does not have the shape of a reference.
size_t DecodeReference(std::string_view text, size_t at, std::string& out) {
    // Each return of 0 comes before anything is appended to `out`, which the caller relies on when
    // it then writes the "&" itself. For "&#65;" at 0, pos reaches 2, digits is 2, end is 4 and
    // the result is 5.
    size_t pos = at + 1;
    if (pos < text.size() && text[pos] == '#') {
        ++pos;
        int radix = 10;
        if (pos < text.size() && (text[pos] == 'x' || text[pos] == 'X')) {
            radix = 16;
            ++pos;
        }
        size_t digits = radix == 16 ? RunLength(text, pos, IsHexDigit) : RunLength(text, pos, IsDecimalDigit);
        size_t end = pos + digits;
        if (end >= text.size() || text[end] != ';') {
            return 0;
        }
        AppendCodePoint(out, text.substr(pos, digits), radix);
        return end + 1 - at;
    }
    if (pos >= text.size() || !IsAsciiLetter(text[pos])) {
        return 0;
    }
    size_t name = RunLength(text, pos, IsLetterOrDigit);
    size_t end = pos + name;
    // The semicolon is required, so "&amp" without one remains text.
    if (name > kMaxReferenceNameLength || end >= text.size() || text[end] != ';') {
        return 0;
    }
    // A name of the right shape that is not in the table still counts as a reference: it is
    // consumed whole and replaced by U+FFFD.
    const std::string_view* replacement = htmlencodings.Find(text.substr(pos, name));
    out += replacement == nullptr ? kReplacementCharacter : *replacement;
    return end + 1 - at;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Both parts come from the input and are escaped here, so callers must pass them raw. Escaping the
// double quote keeps `href` from ending its attribute early.
void AppendLink(std::string& out, std::string_view href, std::string_view visible) {
    out += "<a href=\"";
    out += HttpUtils::HtmlEncode(href);
    out += "\">";
    out += HttpUtils::HtmlEncode(visible);
    out += "</a>";
}

bool IsTrailingPunctuation(char ch) { return std::string_view(".,;:!?'\"").find(ch) != std::string_view::npos; }

// Writes the gathered word, as a link if it starts with a known prefix, and empties it for the
// next one. An empty word writes nothing, so runs of separators are harmless.
void EndWord(std::string& out, std::string& word) {
    if (word.empty()) {
        return;
    }
    size_t kept = word.size();
    while (kept > 0 && IsTrailingPunctuation(word[kept - 1])) {
        --kept;
    }
    // Both views point into `word`, which must therefore stay unchanged until they have been
    // written out.
    std::string_view body = std::string_view(word).substr(0, kept);
    std::string_view trailing = std::string_view(word).substr(kept);
    static constexpr std::string_view kLinkPrefixes[] = {"http://", "https://", "ftp://", "ftps://", "magnet:"};
    static constexpr std::string_view kMailPrefix = "mailto:";
    static constexpr std::string_view kPhonePrefix = "tel:";
    bool linked = false;
    for (std::string_view prefix : kLinkPrefixes) {
        if (StartsWith(body, prefix)) {
            AppendLink(out, body, body);
            linked = true;
            break;
        }
    }
    if (!linked) {
        if (StartsWith(body, kMailPrefix)) {
            AppendLink(out, body, body.substr(kMailPrefix.size()));
        } else if (StartsWith(body, kPhonePrefix)) {
            AppendLink(out, body, body.substr(kPhonePrefix.size()));
        } else {
            out += HttpUtils::HtmlEncode(body);
        }
    }
    out += HttpUtils::HtmlEncode(trailing);
    word.clear();
}

}  // namespace

// Form style: a space becomes "+" and a real plus sign is escaped, so UrlDecode can tell them
// apart. The reserve is only a starting size, since an escape takes three bytes.
std::string HttpUtils::UrlEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char ch : text) {
        if (IsUnreserved(ch)) {
            out += static_cast<char>(ch);
        } else if (ch == ' ') {
            out += '+';
        } else {
            AppendPercentEscape(out, ch);
        }
    }
    return out;
}

// Slashes pass through, so a whole path can be given at once. A space is escaped unless keepSpaces
// is set, and does not become "+", which UrlPathDecode would leave as it is.
std::string HttpUtils::UrlPathEncode(std::string_view text, bool keepSpaces) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char ch : text) {
        if (IsUnreserved(ch) || ch == '/' || (ch == ' ' && keepSpaces)) {
            out += static_cast<char>(ch);
        } else {
            AppendPercentEscape(out, ch);
        }
    }
    return out;
}

std::string HttpUtils::UrlDecode(std::string_view text) { return PercentDecode(text, /*plusIsSpace=*/true); }

std::string HttpUtils::UrlPathDecode(std::string_view text) { return PercentDecode(text, /*plusIsSpace=*/false); }

// Does not recognise existing references: "&lt;" becomes "&amp;lt;", so text must be encoded only
// once. Both quote characters are replaced, which lets the result stand in an attribute quoted
// either way.
std::string HttpUtils::HtmlEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&apos;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += ch; break;
        }
    }
    return out;
}

// Copies the stretches between ampersands and decodes once only: "&amp;lt;" gives "&lt;", not "<".
std::string HttpUtils::HtmlDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, amp - pos));
        size_t consumed = DecodeReference(text, amp, out);
        // Not a reference, so the ampersand is plain text. Counting it as consumed moves the
        // search on; with 0 the loop would find the same one forever.
        if (consumed == 0) {
            out += '&';
            consumed = 1;
        }
        pos = amp + consumed;
    }
    return out;
}

std::string HttpUtils::HtmlP(std::string_view text) {
    std::string out;
    std::string word;
    for (char ch : text) {
        switch (ch) {
            case '\t':
                EndWord(out, word);
                out += "&nbsp;&nbsp;&nbsp;&nbsp;";
                break;
            case '\n':
                EndWord(out, word);
                out += "<br>";
                break;
            case '\r': EndWord(out, word); break;
            case ' ':
                EndWord(out, word);
                out += ' ';
                break;
            default: word += ch; break;
        }
    }
    EndWord(out, word);
    return out;
}

}  // namespace Velmor::Framework::Http
