#include "framework/core/StringConverter.hpp"

#include <array>
#include <cstdint>

namespace Velmor::Framework::Text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char16_t kHighSurrogateFirst = 0xD800;
constexpr char16_t kLowSurrogateFirst = 0xDC00;
constexpr char16_t kLowSurrogateLast = 0xDFFF;

constexpr bool IsSurrogate(char32_t cp) { return cp >= kHighSurrogateFirst && cp <= kLowSurrogateLast; }
constexpr bool IsHighSurrogate(char32_t unit) { return unit >= kHighSurrogateFirst && unit < kLowSurrogateFirst; }
constexpr bool IsLowSurrogate(char32_t unit) { return unit >= kLowSurrogateFirst && unit <= kLowSurrogateLast; }

// ---- UTF-8 decoding automaton ---------------------------------------------------------------
// A byte falls in one of twelve classes; a state names what the sequence still needs. The
// automaton accepts exactly the well-formed sequences of Unicode's table of UTF-8 bytes, and
// rejects at the first byte that cannot continue one (that byte goes down with the sequence).

enum ByteClass : uint8_t {
    kAscii,       // 00..7F
    kCont80,      // 80..8F
    kCont90,      // 90..9F
    kContA0,      // A0..BF
    kNeverValid,  // C0, C1, F5..FF
    kLead2,       // C2..DF
    kLeadE0,      // E0: second byte A0..BF (no overlong forms)
    kLead3,       // E1..EC, EE, EF
    kLeadED,      // ED: second byte 80..9F (no surrogates)
    kLeadF0,      // F0: second byte 90..BF (no overlong forms)
    kLead4,       // F1..F3
    kLeadF4,      // F4: second byte 80..8F (nothing above U+10FFFF)
    kByteClassCount
};

enum State : uint8_t {
    kAccept,
    kReject,
    kNeed1,            // one continuation byte
    kNeed2,            // two continuation bytes
    kNeed3,            // three continuation bytes
    kNeedA0Then1,      // after E0
    kNeed80To9FThen1,  // after ED
    kNeed90Then2,      // after F0
    kNeed80To8FThen2,  // after F4
    kStateCount
};

constexpr std::array<uint8_t, 256> MakeByteClasses() {
    std::array<uint8_t, 256> classes{};
    for (int b = 0; b < 256; ++b) {
        ByteClass c = kNeverValid;
        if (b <= 0x7F) c = kAscii;
        else if (b <= 0x8F) c = kCont80;
        else if (b <= 0x9F) c = kCont90;
        else if (b <= 0xBF) c = kContA0;
        else if (b >= 0xC2 && b <= 0xDF) c = kLead2;
        else if (b == 0xE0) c = kLeadE0;
        else if (b == 0xED) c = kLeadED;
        else if (b >= 0xE1 && b <= 0xEF) c = kLead3;
        else if (b == 0xF0) c = kLeadF0;
        else if (b >= 0xF1 && b <= 0xF3) c = kLead4;
        else if (b == 0xF4) c = kLeadF4;
        classes[b] = c;
    }
    return classes;
}

constexpr std::array<uint8_t, 256> kByteClasses = MakeByteClasses();

// The payload bits of a first byte, by its class.
constexpr uint8_t kLeadMask[kByteClassCount] = {0x7F, 0, 0, 0, 0, 0x1F, 0x0F, 0x0F, 0x0F, 0x07, 0x07, 0x07};

// Next state by [state][class]; any pair not listed rejects.
constexpr std::array<std::array<uint8_t, kByteClassCount>, kStateCount> MakeTransitions() {
    std::array<std::array<uint8_t, kByteClassCount>, kStateCount> next{};
    for (auto& row : next) row.fill(kReject);
    auto& start = next[kAccept];
    start[kAscii] = kAccept;
    start[kLead2] = kNeed1;
    start[kLeadE0] = kNeedA0Then1;
    start[kLead3] = kNeed2;
    start[kLeadED] = kNeed80To9FThen1;
    start[kLeadF0] = kNeed90Then2;
    start[kLead4] = kNeed3;
    start[kLeadF4] = kNeed80To8FThen2;
    for (uint8_t cont : {kCont80, kCont90, kContA0}) {
        next[kNeed1][cont] = kAccept;
        next[kNeed2][cont] = kNeed1;
        next[kNeed3][cont] = kNeed2;
    }
    next[kNeedA0Then1][kContA0] = kNeed1;
    next[kNeed80To9FThen1][kCont80] = kNeed1;
    next[kNeed80To9FThen1][kCont90] = kNeed1;
    next[kNeed90Then2][kCont90] = kNeed2;
    next[kNeed90Then2][kContA0] = kNeed2;
    next[kNeed80To8FThen2][kCont80] = kNeed2;
    return next;
}

constexpr auto kTransitions = MakeTransitions();

// Hands each code point of UTF-8 `source` to `emit`.
template <typename Emit>
void DecodeUTF8(std::string_view source, Emit emit) {
    uint8_t state = kAccept;
    char32_t partial = 0;
    for (const char ch : source) {
        const auto byte = static_cast<uint8_t>(ch);
        const uint8_t cls = kByteClasses[byte];
        partial = state == kAccept ? (byte & kLeadMask[cls]) : (((partial << 6) | (byte & 0x3F)) & 0x1FFFFF);
        state = kTransitions[state][cls];
        if (state == kAccept) {
            emit(partial);
        } else if (state == kReject) {
            emit(kReplacement);
            state = kAccept;
        }
    }
    if (state != kAccept) emit(kReplacement);
}

// Hands each code point of UTF-16 `source` to `emit`; unpaired surrogates become U+FFFD.
template <typename Emit>
void DecodeUTF16(std::u16string_view source, Emit emit) {
    bool pending = false;
    char32_t highBits = 0;
    for (const char16_t unit : source) {
        if (pending && IsLowSurrogate(unit)) {
            emit(0x10000 + (highBits << 10) + (unit - kLowSurrogateFirst));
            pending = false;
            continue;
        }
        if (pending) emit(kReplacement);
        pending = IsHighSurrogate(unit);
        if (pending) highBits = unit & 0x3FF;
        else emit(IsLowSurrogate(unit) ? kReplacement : char32_t{unit});
    }
    if (pending) emit(kReplacement);
}

void AppendUTF8(std::string& destination, char32_t cp) {
    if (IsSurrogate(cp) || cp > kMaxCodePoint) cp = kReplacement;
    if (cp <= 0x7F) {
        destination.push_back(static_cast<char>(cp));
    } else if (cp <= 0x7FF) {
        destination.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        destination.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp <= 0xFFFF) {
        destination.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        destination.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        destination.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        destination.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        destination.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        destination.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        destination.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void AppendUTF16(std::u16string& destination, char32_t cp) {
    if (IsSurrogate(cp) || cp > kMaxCodePoint) {
        destination.push_back(static_cast<char16_t>(kReplacement));
    } else if (cp <= 0xFFFF) {
        destination.push_back(static_cast<char16_t>(cp));
    } else {
        destination.push_back(static_cast<char16_t>(kHighSurrogateFirst + ((cp - 0x10000) >> 10)));
        destination.push_back(static_cast<char16_t>(kLowSurrogateFirst | (cp & 0x3FF)));
    }
}

}  // namespace

void StringConverter::UTF8::FromUTF16(std::string& destination, std::u16string_view source) {
    DecodeUTF16(source, [&destination](char32_t cp) { AppendUTF8(destination, cp); });
}

void StringConverter::UTF8::FromUTF32(std::string& destination, std::u32string_view source) {
    for (const char32_t cp : source) AppendUTF8(destination, cp);
}

void StringConverter::UTF16::FromUTF8(std::u16string& destination, std::string_view source) {
    DecodeUTF8(source, [&destination](char32_t cp) { AppendUTF16(destination, cp); });
}

void StringConverter::UTF16::FromUTF32(std::u16string& destination, std::u32string_view source) {
    for (const char32_t cp : source) AppendUTF16(destination, cp);
}

void StringConverter::UTF32::FromUTF8(std::u32string& destination, std::string_view source) {
    DecodeUTF8(source, [&destination](char32_t cp) { destination.push_back(cp); });
}

void StringConverter::UTF32::FromUTF16(std::u32string& destination, std::u16string_view source) {
    DecodeUTF16(source, [&destination](char32_t cp) { destination.push_back(cp); });
}

}  // namespace Velmor::Framework::Text
