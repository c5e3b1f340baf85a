/*
 * Puts time limits on one client connection. Until EndHead, reads wait against one fixed deadline,
 * and missing it looks like the end of the stream; after it, body reads are held to an idle limit
 * and a minimum rate, and missing either throws. Read serves prepended bytes before the inner
 * stream's and counts both in received, which the rate test uses. Body reads and writes try the
 * socket for what it can do at once and leave the serving cap just for the wait.
 */
#include "framework/http/internal/ServerConnection.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "framework/http/internal/ConnectionPool.hpp"
#include "framework/http/internal/HttpLines.hpp"
#include "framework/http/internal/TimedConnection.hpp"

namespace Velmor::Framework::Http::internal {

namespace {
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// The wait until `until`, in whole milliseconds for poll; 0 once it has passed.
int MillisecondsUntil(ServerConnection::Clock::time_point until) {
    // Rounding up keeps a remainder under a millisecond from becoming 0, which AwaitHeadBytes
    // takes as the deadline having passed.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - ServerConnection::Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}
}  // namespace

ServerConnection::ServerConnection(std::shared_ptr<Streams::Stream> inner, Streams::NetworkStream* socket,
                                   const ConnectionTimeouts& timeouts, Clock::time_point accepted)
    : ForwardingStream(std::move(inner)), socket(socket), bodyIdle(Limit(timeouts.body)) {
    // Counted from accepted, so time spent before this object existed is used up too; a limit of 0
    // sets no deadline.
    if (auto head = Limit(timeouts.head); head.count() != 0) headDeadline = accepted + head;
    if (timeouts.minBodyRate > 0) {
        // At 500 bytes a second and a bodyIdle of 10000 ms, a span must bring 5000 bytes.
        bodyBytesPerSpan = static_cast<uint64_t>(timeouts.minBodyRate) * static_cast<uint64_t>(bodyIdle.count()) / 1000;
    }
}

std::shared_ptr<ServerConnection> ServerConnection::Guard(std::shared_ptr<Streams::Stream> connection,
                                                          const ConnectionTimeouts& timeouts,
                                                          Clock::time_point accepted) {
    // Taken before the move below; inner then keeps the socket alive for this raw pointer.
    auto* socket = dynamic_cast<Streams::NetworkStream*>(connection.get());
    if (socket != nullptr) socket->SetSendTimeout(Limit(timeouts.send));
    return std::make_shared<ServerConnection>(std::move(connection), socket, timeouts, accepted);
}

std::chrono::milliseconds ServerConnection::Limit(const Date::TimeSpan& timeout) {
    return std::chrono::seconds(std::max<int64_t>(timeout.TotalSeconds(), 0));
}

void ServerConnection::Prepend(std::string bytes) {
    prefix = std::move(bytes);
    prefixTaken = 0;
}

void ServerConnection::EndHead(bool expectContinue, int64_t requestBytes) {
    inHead = false;
    continuePending = expectContinue;
    this->requestBytes = requestBytes;
    // Both clocks start afresh and the count below leaves out the bytes read so far, so that
    // neither a slow nor a large head affects the body's limits.
    lastBodyBytes = spanStart = Clock::now();
    receivedAtSpanStart = received;
}

bool ServerConnection::AwaitHeadBytes() {
    while (!timedOut) {
        if (headDeadline == Clock::time_point::max()) {
            if (socket->DataAvailable(-1)) return true;
        } else {
            // Worked out anew from the fixed deadline, so bytes that trickle in do not extend it.
            int wait = MillisecondsUntil(headDeadline);
            if (wait == 0) break;
            if (socket->DataAvailable(wait)) return true;
        }
        // A socket that failed reads as ended; waiting longer would find nothing.
        if (socket->EndOfStream()) return true;
    }
    timedOut = true;
    return false;
}

bool ServerConnection::AwaitBodyBytes() {
    if (bodyIdle.count() == 0) return true;
    while (!timedOut) {
        Clock::time_point now = Clock::now();
        if (now - lastBodyBytes >= bodyIdle) break;
        if (now - spanStart >= bodyIdle) {
            // A client sending a byte now and then passes the idle test above but fails here once
            // a span is over.
            if (received - receivedAtSpanStart < bodyBytesPerSpan) break;
            spanStart = now;
            receivedAtSpanStart = received;
        }
        // Sleeps until whichever test falls due first: with the span begun at 0 s, the last byte
        // at 3 s and a bodyIdle of 10 s, that is at 10 s.
        if (socket->DataAvailable(MillisecondsUntil(std::min(lastBodyBytes, spanStart) + bodyIdle))) return true;
    }
    timedOut = true;
    return false;
}

bool ServerConnection::EndOfStream() { return timedOut || (prefixTaken == prefix.size() && inner->EndOfStream()); }

uint64_t ServerConnection::TakePrefix(uint8_t* buffer, uint64_t length) {
    uint64_t count = std::min<uint64_t>(length, prefix.size() - prefixTaken);
    std::memcpy(buffer, prefix.data() + prefixTaken, count);
    prefixTaken += count;
    received += count;
    if (prefixTaken == prefix.size()) {
        prefix = std::string();
        prefixTaken = 0;
    }
    return count;
}

uint64_t ServerConnection::ReadBody(uint8_t* buffer, uint64_t length) {
    std::optional<uint64_t> got = socket->ReadNow(buffer, length);
    if (!got) {
        // Waiting for the client is no reason to keep others from being served.
        LeaveServingCap outside;
        if (!AwaitBodyBytes()) ThrowTimedOut();
        got = inner->Read(buffer, length);
    }
    if (*got != 0) lastBodyBytes = Clock::now();
    return *got;
}

uint64_t ServerConnection::Read(uint8_t* buffer, uint64_t length) {
    if (timedOut || length == 0) return 0;
    // Sent by the first read that wants bytes, and once, as exchange clears the flag; a body
    // nobody reads is not asked for.
    if (continuePending.exchange(false)) WriteText(*inner, kContinue);
    if (prefixTaken < prefix.size()) return TakePrefix(buffer, length);
    if (inHead && socket != nullptr && !AwaitHeadBytes()) return 0;
    uint64_t got = InBody() ? ReadBody(buffer, length) : inner->Read(buffer, length);
    received += got;
    return got;
}

uint64_t ServerConnection::Write(const uint8_t* buffer, uint64_t length) {
    // The final answer has begun: the client must not be asked for the body any more.
    continuePending = false;
    if (socket == nullptr || length == 0) return inner->Write(buffer, length);
    std::optional<uint64_t> moved = socket->WriteNow(buffer, length);
    if (moved && (*moved == length || *moved == 0)) return *moved;
    uint64_t done = moved.value_or(0);
    // A client that takes the response slowly does not keep others from being served.
    LeaveServingCap outside;
    // If 600 of 1000 bytes went out at once, inner gets the other 400 from offset 600 and the sum
    // is returned.
    return done + inner->Write(buffer + done, length - done);
}

bool ServerConnection::CanRead() { return !timedOut && inner->CanRead(); }

}  // namespace Velmor::Framework::Http::internal
