/*
 * Runs the WebSocket message types, the frame writer and the session's reading loop over in-memory
 * streams, with no socket involved. The writer tests compare bytes on the wire. The session tests
 * put a scripted input through RunSession, which joins a recording connection, a ScriptedStream
 * and a session, then compare the events the endpoint saw with the bytes written back. OnOpen runs
 * on a thread beside the reading loop, so the helpers lock what both may touch, and promises fix
 * the order where a test depends on it. Server output is compared byte for byte, while client
 * output is masked and so is parsed back into frames first.
 */
#include "framework/http/WebSocket.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/core/MemoryStream.hpp"
#include "framework/http/internal/WebSocketFrames.hpp"
#include "framework/http/internal/WebSocketSession.hpp"
#include "tests/http/support/WebSocketFrameBytes.hpp"

namespace {

using namespace Velmor::Framework;
using Http::CallbackWebSocketConnection;
using Http::WebSocketMessage;
using Http::internal::WebSocketFrameWriter;
using Http::internal::WebSocketRole;
using Http::internal::WebSocketSession;
using Velmor::Testing::MaskKey;
using Velmor::Testing::ReadWireFrames;
using Velmor::Testing::WireFrame;
using Velmor::Testing::WsFrame;

using SendFunction = std::function<void(WebSocketMessage&)>;
using PlainFunction = std::function<void()>;

// A fixed masking key, so the scripted client frames have the same bytes on each run. The writer
// under test draws its own keys and does not use this one.
const MaskKey kKey = {0x37, 0xFA, 0x21, 0x3D};

std::string Repeat(char c, size_t count) { return std::string(count, c); }

// A connection for one session: reads come from a fixed script, writes are recorded. By
// default it never reports its end, so the script's end shows as a short read, as an
// ordinary socket's does.
class ScriptedStream : public Streams::Stream {
public:
    // In the initializers `input` and `reportsEnd` name the parameters, which hide the members, so
    // the move empties the parameter and fills the member.
    explicit ScriptedStream(std::string input, bool reportsEnd = false)
        : input(std::move(input)), reportsEnd(reportsEnd) {}

    bool EndOfStream() override { return reportsEnd && at >= input.size(); }
    // Hands out at most what is left: a read of 5 at position 2 of a 4-byte script returns 2, and
    // a read at the end returns 0. Because `at` never passes input.size(), the subtraction cannot
    // wrap. The position is not locked, so reading belongs to one thread, the one in the reading
    // loop.
    uint64_t Read(uint8_t* buffer, uint64_t length) override {
        uint64_t count = std::min<uint64_t>(length, input.size() - at);
        std::memcpy(buffer, input.data() + at, count);
        at += count;
        return count;
    }
    // Locked because the OnOpen thread can send while the reading loop writes a pong or a close.
    // It takes the full length each time, so a short write is not something these tests produce.
    uint64_t Write(const uint8_t* buffer, uint64_t length) override {
        std::lock_guard<std::mutex> lock(mutex);
        output.append(reinterpret_cast<const char*>(buffer), length);
        return length;
    }
    // Returns a copy made under the lock, so a later write cannot change what the caller is
    // comparing.
    std::string Output() {
        std::lock_guard<std::mutex> lock(mutex);
        return output;
    }
    size_t Consumed() const { return at; }

private:
    std::string input;
    bool reportsEnd;
    size_t at = 0;
    std::mutex mutex;
    std::string output;
};

// Records what a session tells its endpoint, one line per call.
class Recorder {
public:
    // OnReceive and OnClose add their lines here before they wait or run a hook, so the list shows
    // the order in which the session made its calls.
    void Add(std::string event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(event));
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

private:
    std::mutex mutex;
    std::vector<std::string> events;
};

// Copies of the three functions a session passes to OnOpen. They may outlive the session, and one
// test calls them after RunSession has returned.
struct Functions {
    SendFunction send;
    PlainFunction ping;
    PlainFunction close;
};

// Hooks a test may set; the recorder's lines are always written.
struct Hooks {
    // Runs on the OnOpen thread, beside the reading loop. The receive hook below holds up that
    // loop for as long as it runs, which some tests use to keep a session alive.
    std::function<void(Functions&)> onOpen;
    std::function<void(Functions&, WebSocketMessage&)> onReceive;
    std::function<void(Functions&)> onClose;
};

// Filled in once Run has returned, so output and events are final. The functions are copies and
// can still be called.
struct SessionResult {
    std::string output;
    std::vector<std::string> events;
    Functions functions;
    size_t consumed = 0;
};

// Runs one session over `input` to its end. `start` runs on the session's thread before the
// reading loop (default: for a server, mark the handshake written).
SessionResult RunSession(WebSocketRole role, std::string input, Hooks hooks = {},
                         std::function<void(ScriptedStream&, WebSocketSession&)> start = {}, bool reportsEnd = false) {
    // The callbacks capture by value, so what they share is held by shared_ptr. That also lets
    // them change it: a value captured directly would be const inside these lambdas.
    auto recorder = std::make_shared<Recorder>();
    auto functions = std::make_shared<Functions>();
    // OnOpen runs on its own thread; the other hooks use the functions only once it has them.
    auto stored = std::make_shared<std::promise<void>>();
    // A shared_future can be copied into both callbacks and waited on again for each message,
    // neither of which a plain future offers.
    std::shared_future<void> haveFunctions = stored->get_future().share();
    auto conn = std::make_shared<CallbackWebSocketConnection>(
        [=](SendFunction send, PlainFunction ping, PlainFunction close) {
            *functions = {send, ping, close};
            // Comes after the assignment, so whoever returns from the wait also sees the stored
            // functions without a lock. It comes before the hook, so OnReceive can go on while the
            // hook is still sending.
            stored->set_value();
            if (hooks.onOpen) hooks.onOpen(*functions);
        },
        [=](WebSocketMessage& message) {
            // An empty text message is recorded as "text:", which keeps it apart from no message
            // at all.
            recorder->Add((message.isBinary ? "binary:" : "text:") + message.ToString());
            haveFunctions.wait();
            if (hooks.onReceive) hooks.onReceive(*functions, message);
        },
        [=](bool clean) {
            // The flag separates a session ended by a close frame from the peer ("close:clean")
            // from one that ran out of input or failed ("close:broken").
            recorder->Add(clean ? "close:clean" : "close:broken");
            haveFunctions.wait();
            if (hooks.onClose) hooks.onClose(*functions);
        });
    auto stream = std::make_shared<ScriptedStream>(std::move(input), reportsEnd);
    auto session = std::make_shared<WebSocketSession>(role, conn, stream);
    // The lambda borrows local variables by reference, so it must not be called after Run returns.
    // A given `start` replaces the default step: for a server it has to call MarkOpen itself.
    session->Run([&] {
        if (start) {
            start(*stream, *session);
        } else if (role == WebSocketRole::Server) {
            // Must come before ReadFrames. A send made in OnOpen waits for this mark, and an
            // OnReceive that in turn waits for that send would otherwise never return.
            session->MarkOpen();
        }
        session->ReadFrames();
    });
    // The functions can be read here without a lock, because OnClose has waited for them to be
    // stored before Run returns.
    return {stream->Output(), recorder->Events(), *functions, stream->Consumed()};
}

// ---- Messages and endpoints

TEST(WebSocketMessage, ConstructorsSetTheKind) {
    WebSocketMessage empty;
    EXPECT_TRUE(empty.data.empty());
    EXPECT_FALSE(empty.isBinary);

    WebSocketMessage text(std::string("hi"));
    EXPECT_FALSE(text.isBinary);
    EXPECT_EQ(text.data, (std::vector<uint8_t>{'h', 'i'}));

    WebSocketMessage fromVector(std::vector<uint8_t>{0, 1, 2});
    EXPECT_TRUE(fromVector.isBinary);
    EXPECT_EQ(fromVector.data, (std::vector<uint8_t>{0, 1, 2}));

    // The zero byte in the middle shows that the length decides and not a terminator. The expected
    // string needs its explicit 3 for the same reason: without it the literal would end after "a".
    // Frame literals with a \x00 in them carry a length for this too.
    const char raw[] = {'a', '\0', 'b'};
    WebSocketMessage fromPointer(raw, sizeof(raw));
    EXPECT_TRUE(fromPointer.isBinary);
    EXPECT_EQ(fromPointer.ToString(), std::string("a\0b", 3));
}

TEST(WebSocketMessage, SendWebSocketMessageMakesATextMessage) {
    // Starts out binary, so the check below fails unless the call really replaces it with a text
    // message.
    WebSocketMessage sent(std::vector<uint8_t>{9});
    Http::SendWebSocketMessage([&](WebSocketMessage& message) { sent = message; }, "hi");
    EXPECT_FALSE(sent.isBinary);
    EXPECT_EQ(sent.ToString(), "hi");
    // The braces make an empty std::function, and calling that throws bad_function_call. The
    // helper is expected to let the exception through and not drop the message silently.
    EXPECT_THROW(Http::SendWebSocketMessage({}, "hi"), std::bad_function_call);
}

TEST(CallbackWebSocketConnection, ForwardsOrIgnores) {
    // Built without callbacks: the three calls below pass if they return without throwing.
    CallbackWebSocketConnection empty;
    WebSocketMessage message(std::string("x"));
    empty.OnOpen([](WebSocketMessage&) {}, [] {}, [] {});
    empty.OnReceive(message);
    empty.OnClose(/*clean=*/true);

    std::vector<std::string> calls;
    // Tests `send` before recording, so an empty function handed on by OnOpen shows up as a
    // different line in the comparison.
    CallbackWebSocketConnection forwarding(
        [&](SendFunction send, PlainFunction, PlainFunction) { calls.push_back(send ? "open" : "open without send"); },
        [&](WebSocketMessage& m) { calls.push_back("receive " + m.ToString()); },
        [&](bool clean) { calls.push_back(clean ? "close clean" : "close broken"); });
    forwarding.OnOpen([](WebSocketMessage&) {}, [] {}, [] {});
    forwarding.OnReceive(message);
    forwarding.OnClose(/*clean=*/false);
    EXPECT_EQ(calls, (std::vector<std::string>{"open", "receive x", "close broken"}));
}

// ---- Writing frames

std::string Written(bool masked, const std::function<void(WebSocketFrameWriter&, Streams::Stream&)>& write) {
    // Each call gets a new writer and a new stream, so no case can depend on the bytes or state of
    // another.
    Streams::MemoryStream stream(/*writable=*/true);
    WebSocketFrameWriter writer(masked);
    write(writer, stream);
    return std::string(stream.GetBuffer().begin(), stream.GetBuffer().end());
}

std::string WrittenMessage(bool masked, const WebSocketMessage& message) {
    return Written(masked, [&](WebSocketFrameWriter& w, Streams::Stream& s) { w.WriteMessage(s, message); });
}

// A pong stays one frame whatever its length, so this helper reaches the longer length forms that
// messages, cut at 4096 bytes, do not.
std::string WrittenPong(size_t length) {
    std::vector<uint8_t> payload(length, 'p');
    return Written(/*masked=*/false, [&](WebSocketFrameWriter& w, Streams::Stream& s) { w.WritePong(s, payload); });
}

// In the expected bytes the first one holds the final bit 0x80 and the opcode, the second the
// length or a marker for a longer form. For 126 bytes that is 0x7e, then 00 7e. A text of 10000
// bytes becomes 4096 + 4096 + 1808: first byte 0x01 (text, not final), then 0x00 (continuation),
// then 0x80 (final continuation), with 1808 written as 07 10.
TEST(WebSocketFrameWriter, ServerFramesAreExactBytes) {
    struct Case {
        const char* name;
        std::string written;
        std::string expected;
    };
    // 4096 bytes is the largest message payload expected in one frame; one byte more gives a
    // second frame with a payload of 1.
    const std::string x4096 = Repeat('x', 4096);
    const std::vector<Case> cases = {
        {"text of 5 bytes", WrittenMessage(/*masked=*/false, WebSocketMessage(std::string("hello"))), "\x81\x05hello"},
        {"empty message writes nothing", WrittenMessage(/*masked=*/false, WebSocketMessage(std::vector<uint8_t>{})),
         ""},
        {"125 bytes in the 7 bits", WrittenMessage(/*masked=*/false, WebSocketMessage(Repeat('a', 125))),
         "\x81\x7d" + Repeat('a', 125)},
        {"126 bytes in 16 bits", WrittenMessage(/*masked=*/false, WebSocketMessage(Repeat('a', 126))),
         std::string("\x81\x7e\x00\x7e", 4) + Repeat('a', 126)},
        {"binary of 4096 bytes is one frame",
         WrittenMessage(/*masked=*/false, WebSocketMessage(x4096.data(), x4096.size())),
         std::string("\x82\x7e\x10\x00", 4) + x4096},
        {"binary of 4097 bytes is two frames",
         WrittenMessage(/*masked=*/false, WebSocketMessage(std::vector<uint8_t>(4097, 'x'))),
         std::string("\x02\x7e\x10\x00", 4) + x4096 + "\x80\x01x"},
        {"text of 10000 bytes is three frames", WrittenMessage(/*masked=*/false, WebSocketMessage(Repeat('x', 10000))),
         std::string("\x01\x7e\x10\x00", 4) + x4096 + std::string("\x00\x7e\x10\x00", 4) + x4096 + "\x80\x7e\x07\x10" +
             Repeat('x', 1808)},
        {"ping", Written(/*masked=*/false, [](WebSocketFrameWriter& w, Streams::Stream& s) { w.WritePing(s); }),
         "\x89\x04ping"},
        {"close", Written(/*masked=*/false, [](WebSocketFrameWriter& w, Streams::Stream& s) { w.WriteClose(s); }),
         std::string("\x88\x00", 2)},
        {"pong of 3 bytes", WrittenPong(3), "\x8a\x03ppp"},
        {"pong of 200 bytes", WrittenPong(200), std::string("\x8a\x7e\x00\xc8", 4) + Repeat('p', 200)},
        {"pong of 65534 bytes", WrittenPong(65534), "\x8a\x7e\xff\xfe" + Repeat('p', 65534)},
        {"pong of 65535 bytes", WrittenPong(65535),
         std::string("\x8a\x7f\x00\x00\x00\x00\x00\x00\xff\xff", 10) + Repeat('p', 65535)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.written.size(), c.expected.size());
        // EXPECT_TRUE does not print its operands, which keeps strings of some 65,000 bytes out of
        // the log. The size check above gives the first hint when a case fails.
        EXPECT_TRUE(c.written == c.expected);
    }
}

TEST(WebSocketFrameWriter, ClientFramesAreMaskedWithAKeyEach) {
    WebSocketMessage message(Repeat('x', 10000));
    std::vector<WireFrame> frames = ReadWireFrames(WrittenMessage(/*masked=*/true, message));
    // Has to be an ASSERT: the loop uses the frame index on arrays of three entries.
    ASSERT_EQ(frames.size(), 3u);
    const uint8_t byte0s[] = {0x01, 0x00, 0x80};
    const size_t lengths[] = {4096, 4096, 1808};
    // A set drops duplicates, so its size reaches 3 only if no two frames share a key.
    std::set<MaskKey> keys;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].byte0, byte0s[i]);
        EXPECT_TRUE(frames[i].masked);
        EXPECT_EQ(frames[i].payload, Repeat('x', lengths[i]));
        keys.insert(frames[i].key);
    }
    EXPECT_EQ(keys.size(), 3u) << "each frame draws its own key";
    EXPECT_EQ(message.ToString(), Repeat('x', 10000)) << "the caller's message is left as it was";

    std::string five = WrittenMessage(/*masked=*/true, WebSocketMessage(std::string("hello")));
    // Two header bytes, four key bytes and five payload bytes. The second header byte is 0x85, the
    // mask bit 0x80 plus the length 5.
    ASSERT_EQ(five.size(), 2u + 4u + 5u);
    EXPECT_EQ(five.substr(0, 2), "\x81\x85");
    // Offset 6 skips header and key, so this looks at the payload as it lies on the wire, still
    // masked. ReadWireFrames then takes the mask off again.
    EXPECT_NE(five.substr(6), "hello");
    EXPECT_EQ(ReadWireFrames(five)[0].payload, "hello");

    std::string pong = Written(/*masked=*/true, [](WebSocketFrameWriter& w, Streams::Stream& s) {
        w.WritePong(s, std::vector<uint8_t>(200, 'p'));
    });
    // 0xfe is the mask bit plus the 16-bit marker 126, and 00 c8 is 200. The key comes after the
    // length, so these four bytes are the same on each run.
    EXPECT_EQ(pong.substr(0, 4), std::string("\x8a\xfe\x00\xc8", 4));
    // Only the first two bytes can be compared, since the key that follows changes. Even an empty
    // close carries the mask bit, and so a key.
    EXPECT_EQ(
        Written(/*masked=*/true, [](WebSocketFrameWriter& w, Streams::Stream& s) { w.WriteClose(s); }).substr(0, 2),
        "\x88\x80");
    EXPECT_EQ(
        Written(/*masked=*/true, [](WebSocketFrameWriter& w, Streams::Stream& s) { w.WritePing(s); }).substr(0, 2),
        "\x89\x84");
}

// ---- Reading frames (server side: what it writes back is unmasked and exact)

std::string Masked(uint8_t byte0, const std::string& payload) { return WsFrame(byte0, payload, kKey); }

// Builds an unmasked header in the 64-bit form: marker 127, then the length with its highest byte
// first. 16 MiB, for example, becomes 00 00 00 00 01 00 00 00. It lets a case announce a huge
// payload without supplying one.
std::string LongHeader(uint8_t byte0, uint64_t length) {
    std::string head = {char(byte0), char(127)};
    for (int shift = 56; shift >= 0; shift -= 8) head.push_back(char(length >> shift));
    return head;
}

// Each case is one whole session. An input that ends without a close frame gives "close:broken"
// with nothing written for it, so output in the table is always an answer to a frame. The "never
// read" frames prove that the loop has stopped: if read, they would add a text event.
TEST(WebSocketSession, ReadingLoopTable) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> events;
        std::string output;
        bool reportsEnd = false;
    };
    const std::string closeFrame("\x88\x00", 2);
    // A close payload begins with a status code, high byte first: 03 f1 is 1009, and 03 ea below
    // is 1002. The plain close frame above has no payload and so no code.
    const std::string tooBig("\x88\x02\x03\xf1", 4);
    const std::string protocolError("\x88\x02\x03\xea", 4);
    // The size cases also fix when the check is made. A payload cut short ends the session without
    // a word, yet a lone header announcing 16 MiB is answered with 1002, so the length must be
    // refused before the payload is read. The control limit lies between 256 bytes, answered, and
    // 257, refused.
    const std::vector<Case> cases = {
        {"masked text", Masked(0x81, "hello"), {"text:hello", "close:broken"}, ""},
        {"unmasked binary is accepted", WsFrame(0x82, "abc"), {"binary:abc", "close:broken"}, ""},
        {"empty text message", Masked(0x81, ""), {"text:", "close:broken"}, ""},
        {"16-bit length", Masked(0x82, Repeat('b', 300)), {"binary:" + Repeat('b', 300), "close:broken"}, ""},
        {"64-bit length", Masked(0x82, Repeat('c', 70000)), {"binary:" + Repeat('c', 70000), "close:broken"}, ""},
        {"fragments joined around a ping",
         Masked(0x01, "abc") + Masked(0x89, "xyz") + Masked(0x00, "def") + Masked(0x80, "ghi"),
         {"text:abcdefghi", "close:broken"},
         "\x8a\x03xyz"},
        {"pong is dropped", Masked(0x8a, "zz") + Masked(0x81, "a"), {"text:a", "close:broken"}, ""},
        {"a new message drops an unfinished one",
         Masked(0x01, "ab") + Masked(0x81, "cd"),
         {"text:cd", "close:broken"},
         ""},
        {"ping of 200 bytes answered in the 16-bit form",
         Masked(0x89, Repeat('q', 200)),
         {"close:broken"},
         std::string("\x8a\x7e\x00\xc8", 4) + Repeat('q', 200)},
        {"close is answered and ends the loop",
         Masked(0x88, "") + Masked(0x81, "never read"),
         {"close:clean"},
         closeFrame},
        {"close with a payload", Masked(0x88, "\x03\xe8") + Masked(0x81, "never read"), {"close:clean"}, closeFrame},
        {"undefined opcode fails the connection",
         Masked(0x83, "") + Masked(0x81, "never read"),
         {"close:broken"},
         closeFrame},
        {"continuation without a message fails", Masked(0x80, "x"), {"close:broken"}, closeFrame},
        {"frame beyond the size limit fails unread with 1009",
         LongHeader(0x82, 0x7fffffffffffffffULL) + "abc",
         {"close:broken"},
         tooBig},
        {"ping at the control limit is answered",
         Masked(0x89, Repeat('p', 256)),
         {"close:broken"},
         std::string("\x8a\x7e\x01\x00", 4) + Repeat('p', 256)},
        {"ping beyond the control limit fails unread with 1002",
         Masked(0x89, Repeat('p', 257)),
         {"close:broken"},
         protocolError},
        {"pong beyond the control limit fails unread with 1002",
         LongHeader(0x8a, 16 * 1024 * 1024),
         {"close:broken"},
         protocolError},
        {"payload cut short", std::string("\x81\x05he"), {"close:broken"}, ""},
        {"extended length cut short", std::string("\x81\x7e\x00", 3), {"close:broken"}, ""},
        {"key cut short", std::string("\x81\x85\x01\x02", 4), {"close:broken"}, ""},
        {"header cut short", std::string("\x81"), {"close:broken"}, ""},
        {"nothing at all", "", {"close:broken"}, ""},
        {"end reported between frames", Masked(0x81, "a"), {"text:a", "close:broken"}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionResult result = RunSession(WebSocketRole::Server, c.input, {}, {}, c.reportsEnd);
        EXPECT_EQ(result.events, c.events);
        EXPECT_TRUE(result.output == c.output) << "wrote " << result.output.size() << " bytes";
    }
}

TEST(WebSocketSession, MessageLimitCountsEveryFragment) {
    // The first fragment alone uses up the limit. An empty final fragment keeps the sum exactly
    // there and the message is delivered; a single further byte makes the session fail with 1009
    // and deliver nothing.
    const size_t limit = Http::kDefaultWebSocketMessageLimit;
    std::string atLimit = WsFrame(0x02, Repeat('m', limit));
    SessionResult fits = RunSession(WebSocketRole::Server, atLimit + WsFrame(0x80, ""));
    // An ASSERT, because the next line reads the first event. Only the size is compared, counting
    // the 7 characters of "binary:".
    ASSERT_EQ(fits.events.size(), 2u);
    EXPECT_EQ(fits.events[0].size(), std::string("binary:").size() + limit);

    SessionResult over = RunSession(WebSocketRole::Server, atLimit + WsFrame(0x80, "m"));
    EXPECT_EQ(over.events, std::vector<std::string>{"close:broken"});
    EXPECT_TRUE(over.output == std::string("\x88\x02\x03\xf1", 4));
}

TEST(WebSocketSession, ServerCloseFromTheApplicationIsReportedOnce) {
    Hooks hooks;
    // The application closes first and the client's close frame arrives afterwards. One close
    // frame in the output shows that the second is not answered again, and the ping after it gets
    // no pong.
    hooks.onReceive = [](Functions& f, WebSocketMessage&) { f.close(); };
    hooks.onClose = [](Functions& f) {
        // Everything after the close does nothing and does not fail.
        WebSocketMessage late(std::string("late"));
        // The function takes a non-const reference, so the message has to be a named object and
        // cannot be a temporary.
        f.send(late);
        f.ping();
        f.close();
    };
    SessionResult result =
        RunSession(WebSocketRole::Server, Masked(0x81, "bye") + Masked(0x88, "") + Masked(0x89, "after"), hooks);
    EXPECT_EQ(result.events, (std::vector<std::string>{"text:bye", "close:clean"}));
    EXPECT_TRUE(result.output == std::string("\x88\x00", 2));

    // Functions kept beyond the session do nothing either.
    WebSocketMessage late(std::string("late"));
    // RunSession has let go of its session, connection and stream by now, so these functions must
    // not rely on the caller to keep them alive.
    result.functions.send(late);
    result.functions.ping();
    result.functions.close();
}

// Lets the reading loop wait, in OnReceive, until OnOpen has done its sending, so that the
// session does not end before.
struct OpenDone {
    // Must be declared before `future`, whose initializer uses it: members are initialized in the
    // order of declaration. The value can be set only once, so each test makes its own OpenDone.
    std::promise<void> promise;
    std::shared_future<void> future = promise.get_future().share();
};

TEST(WebSocketSession, ServerWritesNothingBeforeItsHandshake) {
    auto done = std::make_shared<OpenDone>();
    Hooks hooks;
    hooks.onOpen = [done](Functions& f) {
        WebSocketMessage message(std::string("first"));
        // Called while the handshake may still be unwritten, so the send has to hold its frame
        // back until MarkOpen.
        f.send(message);
        f.ping();
        done->promise.set_value();
    };
    hooks.onReceive = [done](Functions&, WebSocketMessage&) { done->future.wait(); };
    // The session's thread writes the head itself, then lets the waiting sender go.
    SessionResult result =
        RunSession(WebSocketRole::Server, Masked(0x81, "go"), hooks, [](ScriptedStream& s, WebSocketSession& ws) {
            // Goes straight to the stream, past the session, as the handshake does. If MarkOpen
            // came first, a frame could get in ahead of "HEAD".
            s.Write(reinterpret_cast<const uint8_t*>("HEAD"), 4);
            ws.MarkOpen();
        });
    // The literal is split because a hex escape takes every hex digit that follows: in "\x05first"
    // the f would become part of the number.
    EXPECT_EQ(result.output,
              "HEAD\x81\x05"
              "first\x89\x04ping");
}

TEST(WebSocketSession, RefusedHandshakeWritesNothingAndReportsNothing) {
    Hooks hooks;
    hooks.onOpen = [](Functions& f) {
        WebSocketMessage message(std::string("first"));
        f.send(message);
        f.ping();
        f.close();
    };
    auto recorder = std::make_shared<Recorder>();
    auto conn = std::make_shared<CallbackWebSocketConnection>(
        [&](SendFunction send, PlainFunction ping, PlainFunction close) {
            Functions f{send, ping, close};
            hooks.onOpen(f);
        },
        [&](WebSocketMessage&) { recorder->Add("receive"); }, [&](bool) { recorder->Add("close"); });
    auto stream = std::make_shared<ScriptedStream>(Masked(0x81, "unread"));
    auto session = std::make_shared<WebSocketSession>(WebSocketRole::Server, conn, stream);
    // RunSession does not fit here, since it reads frames after `start`. The body only marks the
    // handshake refused, so the script stays unread and OnReceive is not called. Even close() in
    // the OnOpen hook leads neither to a frame nor to OnClose.
    session->Run([&] { session->MarkRefused(); });
    EXPECT_EQ(stream->Output(), "");
    EXPECT_TRUE(recorder->Events().empty());
}

TEST(WebSocketSession, PongNeverFallsBetweenFragments) {
    auto done = std::make_shared<OpenDone>();
    Hooks hooks;
    hooks.onOpen = [done](Functions& f) {
        for (int i = 0; i < 4; ++i) {
            // 10000 bytes make three frames, so the four messages offer eight gaps into which a
            // pong could fall. The protocol would allow that; this session promises more.
            WebSocketMessage message(Repeat(char('a' + i), 10000));
            f.send(message);
        }
        done->promise.set_value();
    };
    hooks.onReceive = [done](Functions&, WebSocketMessage&) { done->future.wait(); };
    std::string pings;
    // The pings are read while the OnOpen thread is sending, which sets the two writers against
    // each other. The text message after them holds the loop until the sends are done.
    for (int i = 0; i < 50; ++i) pings += Masked(0x89, std::to_string(i));
    SessionResult result = RunSession(WebSocketRole::Server, pings + Masked(0x81, "end"), hooks);

    int pongs = 0, messages = 0;
    bool inMessage = false;
    for (const WireFrame& frame : ReadWireFrames(result.output)) {
        uint8_t opcode = frame.byte0 & 0x0F;
        if (opcode == 0x0A) {
            EXPECT_FALSE(inMessage) << "a pong between the frames of one message";
            ++pongs;
            continue;
        }
        // A continuation (opcode 0) may come only while a message is open, and a new message only
        // while none is. With first bytes 0x01, 0x00, 0x80 the flag goes true, true, false, and
        // the message is counted at the last.
        EXPECT_EQ(opcode == 0, inMessage) << "frame " << int(frame.byte0);
        inMessage = (frame.byte0 & 0x80) == 0;
        if (!inMessage) ++messages;
    }
    // The counts show that nothing was lost, which the order checks alone would not notice.
    EXPECT_EQ(pongs, 50);
    EXPECT_EQ(messages, 4);
}

// ---- Client side of the same loop

TEST(WebSocketSession, ClientAnswersMasked) {
    // The input is unmasked, as frames from a server are. The answers carry keys that change, so
    // they are checked as parsed frames.
    SessionResult result = RunSession(WebSocketRole::Client, WsFrame(0x89, "abc") + WsFrame(0x88, ""));
    EXPECT_EQ(result.events, std::vector<std::string>{"close:clean"});
    std::vector<WireFrame> frames = ReadWireFrames(result.output);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].byte0, 0x8A);
    EXPECT_TRUE(frames[0].masked);
    EXPECT_EQ(frames[0].payload, "abc");
    EXPECT_EQ(frames[1].byte0, 0x88);
    EXPECT_TRUE(frames[1].masked);
    EXPECT_EQ(frames[1].payload, "");
}

TEST(WebSocketSession, ClientCloseSendsOneFrameAndWaitsForTheServer) {
    Hooks hooks;
    hooks.onReceive = [](Functions& f, WebSocketMessage&) {
        // The hook runs for both messages, so close() is called four times for one frame. The
        // second message still arrives, because a client that has closed reads on until the
        // server's close frame, which it does not answer again.
        f.close();
        f.close();
    };
    SessionResult result = RunSession(WebSocketRole::Client,
                                      WsFrame(0x81, "bye") + WsFrame(0x81, "still read") + WsFrame(0x88, ""), hooks);
    EXPECT_EQ(result.events, (std::vector<std::string>{"text:bye", "text:still read", "close:clean"}));
    std::vector<WireFrame> frames = ReadWireFrames(result.output);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].byte0, 0x88);
    EXPECT_TRUE(frames[0].masked);
}

TEST(WebSocketSession, ClientBrokenByTheServerIsReported) {
    // Opcode 0x0F is undefined. The client sends a close frame of its own, yet reports a broken
    // end because the server never sent one.
    SessionResult result = RunSession(WebSocketRole::Client, WsFrame(0x8F, ""));
    EXPECT_EQ(result.events, std::vector<std::string>{"close:broken"});
    std::vector<WireFrame> frames = ReadWireFrames(result.output);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].byte0, 0x88);
}

}  // namespace
