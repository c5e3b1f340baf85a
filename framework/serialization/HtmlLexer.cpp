#include "framework/serialization/HtmlLexer.hpp"

#include <cstring>

namespace Velmor::Framework::Serialization::Html {

namespace {

constexpr int kEnd = -1;

// Bytes that end a word inside a tag; "/" is among them only because "/>" needs a look-ahead.
constexpr std::array<bool, 256> MakeWordStops() {
    std::array<bool, 256> stops{};
    for (unsigned char ch : {'\t', '\n', '\r', ' ', '"', '\'', '/', '<', '=', '>'}) {
        stops[ch] = true;
    }
    return stops;
}
constexpr std::array<bool, 256> kWordStops = MakeWordStops();

}  // namespace

HtmlLexer::HtmlLexer(std::shared_ptr<TextStreams::TextReader> textReader, std::vector<HtmlLexToken>* tokenList)
    : reader(std::move(textReader)), tokens(tokenList) {}

void HtmlLexer::Lex() {
    while (Fill(1)) {
        tokens->push_back(std::move(Token(0)));
        Advance();
    }
}

bool HtmlLexer::Produce(size_t count) {
    while (available < count) {
        if (!Step()) {
            return available >= count;
        }
    }
    return true;
}

bool HtmlLexer::Refill() {
    if (inputEnded) {
        return false;
    }
    window.clear();
    windowPos = 0;
    if (reader->ReadBlock(window, kReadBlockBytes)) {
        return true;
    }
    // A character read after the block read came back empty marks the reader as at its end,
    // as a byte-by-byte reader would have left it; should a byte turn up after all, it is input.
    int ch = reader->ReadChar();
    if (ch == kEnd) {
        inputEnded = true;
        return false;
    }
    window.push_back(static_cast<char>(ch));
    return true;
}

int HtmlLexer::Take() {
    if (windowPos == window.size() && !Refill()) {
        return kEnd;
    }
    return static_cast<unsigned char>(window[windowPos++]);
}

int HtmlLexer::Look() {
    if (windowPos == window.size() && !Refill()) {
        return kEnd;
    }
    return static_cast<unsigned char>(window[windowPos]);
}

void HtmlLexer::Emit(HtmlLexTokenType type, std::string_view text) {
    HtmlLexToken& slot = ring[(head + available) % kRingSize];
    slot.type = type;
    slot.raw = false;
    slot.text.clear();
    slot.text.append(text);
    ++available;
}

// Hands the collected text to a token by swapping buffers, so neither side reallocates once
// the ring's strings have grown.
void HtmlLexer::EmitBuffer(HtmlLexTokenType type, bool raw) {
    HtmlLexToken& slot = ring[(head + available) % kRingSize];
    slot.type = type;
    slot.raw = raw;
    slot.text.swap(buffer);
    buffer.clear();
    ++available;
}

void HtmlLexer::Flush() {
    if (buffer.empty()) {
        return;
    }
    EmitBuffer(HtmlLexTokenType::TextRun, /*raw=*/false);
    if (inTag && !inEndTag && tagName.empty()) {
        tagName = Token(available - 1).text;
    }
}

// Appends bytes up to (not including) `stop` or the end of the input.
void HtmlLexer::AppendUntil(char stop) {
    while (windowPos < window.size() || Refill()) {
        const char* begin = window.data() + windowPos;
        size_t length = window.size() - windowPos;
        const void* found = std::memchr(begin, stop, length);
        if (found != nullptr) {
            size_t span = static_cast<const char*>(found) - begin;
            buffer.append(begin, span);
            windowPos += span;
            return;
        }
        buffer.append(begin, length);
        windowPos = window.size();
    }
}

// Appends the rest of a word inside a tag, up to the next byte that needs a decision.
void HtmlLexer::AppendWord() {
    while (windowPos < window.size() || Refill()) {
        size_t start = windowPos;
        while (windowPos < window.size() && !kWordStops[static_cast<unsigned char>(window[windowPos])]) {
            ++windowPos;
        }
        buffer.append(window, start, windowPos - start);
        if (windowPos < window.size()) {
            return;
        }
    }
}

bool HtmlLexer::Step() {
    if (finished) {
        return false;
    }
    int ch = Take();
    if (ch == kEnd) {
        Flush();
        finished = true;
        return false;
    }
    int next = Look();
    if (!inTag) {
        if (ch == '<') {
            Flush();
            AfterLessThan(next);
        } else {
            buffer.push_back(static_cast<char>(ch));
            AppendUntil('<');
        }
        return true;
    }
    switch (ch) {
        case '\t':
        case '\n':
        case '\r':
        case ' ':
            Flush();
            break;
        case '"':
        case '\'':
            Flush();
            ReadQuoted(static_cast<char>(ch));
            break;
        case '/':
            if (next == '>') {
                Flush();
                Take();
                inTag = false;
                Emit(HtmlLexTokenType::Symbol, "/>");
            } else {
                buffer.push_back('/');
            }
            break;
        case '<':
            Flush();
            AfterLessThan(next);
            break;
        case '=':
            Flush();
            Emit(HtmlLexTokenType::Symbol, "=");
            break;
        case '>': {
            Flush();
            bool closesStartTag = !inEndTag;
            inTag = false;
            Emit(HtmlLexTokenType::Symbol, ">");
            if (closesStartTag && (tagName == "script" || tagName == "style")) {
                ReadRawText();
            }
            break;
        }
        default:
            buffer.push_back(static_cast<char>(ch));
            AppendWord();
            break;
    }
    return true;
}

void HtmlLexer::AfterLessThan(int next) {
    if (next == '!') {
        Take();
        if (Look() == '-') {
            Take();
            if (Look() == '-') {
                Take();
                SkipComment();
                return;
            }
        }
        SkipDeclaration();
        return;
    }
    inTag = true;
    if (next == '/') {
        Take();
        inEndTag = true;
        Emit(HtmlLexTokenType::Symbol, "</");
        return;
    }
    inEndTag = false;
    Emit(HtmlLexTokenType::Symbol, "<");
    tagName.clear();
}

void HtmlLexer::ReadQuoted(char quote) {
    AppendUntil(quote);
    Take();  // the closing quote, or nothing at the end of the input
    EmitBuffer(HtmlLexTokenType::QuotedString, /*raw=*/false);
}

void HtmlLexer::SkipComment() {
    // Ends once the last three bytes taken are "-->"; the dashes of "<!--" do not count.
    int last = kEnd;
    int beforeLast = kEnd;
    for (int ch = Take(); ch != kEnd; ch = Take()) {
        if (ch == '>' && last == '-' && beforeLast == '-') {
            return;
        }
        beforeLast = last;
        last = ch;
    }
}

void HtmlLexer::SkipDeclaration() {
    for (int ch = Take(); ch != kEnd && ch != '>'; ch = Take()) {
    }
}

void HtmlLexer::ReadRawText() {
    tagName.clear();
    tagName.push_back('_');
    for (;;) {
        AppendUntil('<');
        if (Take() == kEnd) {
            break;
        }
        int next = Look();
        if (next == '/') {
            Take();
            EmitBuffer(HtmlLexTokenType::TextRun, /*raw=*/true);
            inTag = true;
            inEndTag = true;
            Emit(HtmlLexTokenType::Symbol, "</");
            return;
        }
        if (next == kEnd) {
            break;
        }
        buffer.push_back('<');
    }
    // Raw text that the input ends inside is dropped, and nothing more is read.
    buffer.clear();
    finished = true;
}

}  // namespace Velmor::Framework::Serialization::Html
