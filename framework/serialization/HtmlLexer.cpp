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

// The most bytes one step of the main loop takes or looks at before it collects a run or
// skips a comment: "<!--" at the longest.
constexpr size_t kStepBytes = 4;
// A run of at most this many bytes that reaches the end of the window moves along with the
// unread bytes instead of into `spilled`.
constexpr size_t kKeptRunBytes = 4096;

}  // namespace

HtmlLexer::HtmlLexer(std::shared_ptr<TextStreams::TextReader> textReader, std::vector<HtmlLexToken>* tokenList)
    : reader(std::move(textReader)), tokens(tokenList) {}

void HtmlLexer::Lex() {
    while (Fill(1)) {
        const HtmlLexTokenView& token = Token(0);
        tokens->emplace_back(token.type, std::string(token.text)).raw = token.raw;
        Advance();
    }
}

bool HtmlLexer::Produce(size_t count) {
    while (available + kMaxStepTokens <= kRingSize) {
        if (!Step()) {
            return available >= count;
        }
    }
    return available >= count;
}

// Makes room for more input: tokens not yet consumed that view the window get copies of their
// text, and the window drops what nothing needs any more. A run being collected stays in
// the window while it is short; a longer one moves to `spilled`, so that no byte of a long
// run is moved more than once.
void HtmlLexer::Compact() {
    for (size_t i = 0; i < available; ++i) {
        Slot& slot = ring[(head + i) % kRingSize];
        if (!slot.inWindow) continue;
        slot.storage.assign(slot.token.text);
        slot.token.text = slot.storage;
        slot.inWindow = false;
    }
    size_t keep = windowPos;
    if (running) {
        if (windowPos - runStart > kKeptRunBytes) {
            spilled.append(window, runStart, windowPos - runStart);
            runStart = windowPos;
        }
        keep = runStart;
        runStart -= keep;
    }
    window.erase(0, keep);
    windowPos -= keep;
}

bool HtmlLexer::Refill() {
    if (inputEnded) {
        return false;
    }
    Compact();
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

// The short look-aheads of one step (at most kStepBytes) then never reach past the window, so
// positions taken within a step stay valid.
void HtmlLexer::EnsureAhead(size_t count) {
    while (window.size() - windowPos < count && Refill()) {
    }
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
    Slot& slot = ring[(head + available) % kRingSize];
    slot.token = {text, type, /*raw=*/false};
    slot.inWindow = false;
    ++available;
}

// Starts a text run at window position `at`, unless one is being collected already: the
// bytes of a run are contiguous in the input.
void HtmlLexer::StartRun(size_t at) {
    if (running) return;
    running = true;
    runStart = at;
}

// Ends the run being collected at window position `end` and emits it, as a view into the
// window when it lies there whole.
void HtmlLexer::EmitRun(HtmlLexTokenType type, bool raw, size_t end) {
    if (!spilled.empty()) {
        EmitSpilledRun(type, raw, end);
        return;
    }
    Slot& slot = ring[(head + available) % kRingSize];
    slot.token = {std::string_view(window.data() + runStart, end - runStart), type, raw};
    slot.inWindow = true;
    running = false;
    ++available;
}

// A run that began in an earlier window: its bytes are joined in `spilled`, which the token
// takes over by swapping buffers, so neither side reallocates once they have grown.
void HtmlLexer::EmitSpilledRun(HtmlLexTokenType type, bool raw, size_t end) {
    Slot& slot = ring[(head + available) % kRingSize];
    spilled.append(window, runStart, end - runStart);
    slot.storage.swap(spilled);
    spilled.clear();
    slot.token = {slot.storage, type, raw};
    slot.inWindow = false;
    running = false;
    ++available;
}

void HtmlLexer::Flush(size_t end) {
    if (!running) {
        return;
    }
    EmitRun(HtmlLexTokenType::TextRun, /*raw=*/false, end);
    if (inTag && !inEndTag && !tagNamed) {
        const std::string_view name = Token(available - 1).text;
        tagNamed = true;
        rawTag = name == "script" || name == "style";
    }
}

// Collects bytes up to (not including) `stop` or the end of the input.
void HtmlLexer::AppendUntil(char stop) {
    while (windowPos < window.size() || Refill()) {
        const char* begin = window.data() + windowPos;
        size_t length = window.size() - windowPos;
        const void* found = std::memchr(begin, stop, length);
        if (found != nullptr) {
            windowPos += static_cast<size_t>(static_cast<const char*>(found) - begin);
            return;
        }
        windowPos = window.size();
    }
}

// Collects the rest of a word inside a tag, up to the next byte that needs a decision.
void HtmlLexer::AppendWord() {
    while (windowPos < window.size() || Refill()) {
        while (windowPos < window.size() && !kWordStops[static_cast<unsigned char>(window[windowPos])]) {
            ++windowPos;
        }
        if (windowPos < window.size()) {
            return;
        }
    }
}

bool HtmlLexer::Step() {
    if (finished) {
        return false;
    }
    EnsureAhead(kStepBytes);
    // Where `ch` stands: a run being collected ends there unless `ch` continues it.
    const size_t at = windowPos;
    int ch = Take();
    if (ch == kEnd) {
        Flush(at);
        finished = true;
        return false;
    }
    int next = Look();
    if (!inTag) {
        if (ch == '<') {
            Flush(at);
            AfterLessThan(next);
        } else {
            StartRun(at);
            AppendUntil('<');
        }
        return true;
    }
    switch (ch) {
        case '\t':
        case '\n':
        case '\r':
        case ' ': Flush(at); break;
        case '"':
        case '\'':
            Flush(at);
            ReadQuoted(static_cast<char>(ch));
            break;
        case '/':
            if (next == '>') {
                Flush(at);
                Take();
                inTag = false;
                Emit(HtmlLexTokenType::Symbol, "/>");
            } else {
                StartRun(at);
            }
            break;
        case '<':
            Flush(at);
            AfterLessThan(next);
            break;
        case '=':
            Flush(at);
            Emit(HtmlLexTokenType::Symbol, "=");
            break;
        case '>': {
            Flush(at);
            bool closesStartTag = !inEndTag;
            inTag = false;
            Emit(HtmlLexTokenType::Symbol, ">");
            if (closesStartTag && rawTag) {
                ReadRawText();
            }
            break;
        }
        default:
            StartRun(at);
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
    tagNamed = false;
    rawTag = false;
}

void HtmlLexer::ReadQuoted(char quote) {
    StartRun(windowPos);
    AppendUntil(quote);
    EmitRun(HtmlLexTokenType::QuotedString, /*raw=*/false, windowPos);
    Take();  // the closing quote, or nothing at the end of the input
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
    rawTag = false;
    StartRun(windowPos);
    for (;;) {
        AppendUntil('<');
        // "<" and the byte after it in the window, so that `end` stays where it is.
        EnsureAhead(2);
        const size_t end = windowPos;
        if (Take() == kEnd) {
            break;
        }
        int next = Look();
        if (next == '/') {
            Take();
            EmitRun(HtmlLexTokenType::TextRun, /*raw=*/true, end);
            inTag = true;
            inEndTag = true;
            Emit(HtmlLexTokenType::Symbol, "</");
            return;
        }
        if (next == kEnd) {
            break;
        }
    }
    // Raw text that the input ends inside is dropped, and nothing more is read.
    running = false;
    spilled.clear();
    finished = true;
}

}  // namespace Velmor::Framework::Serialization::Html
