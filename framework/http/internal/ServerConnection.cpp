/*
 * Bounds the time a request head may take and sends the interim answer when the body is first
 * wanted. Guard builds the wrapper, Read waits in AwaitHeadBytes until EndHead is called, and
 * later reads go to the inner stream without that wait. Once timedOut is set it stays set, and the
 * connection then reads as ended, though writes still pass.
 */
#include "framework/http/internal/ServerConnection.hpp"

#include <algorithm>
#include <climits>
#include <string_view>
#include <utility>

#include "framework/http/internal/HttpLines.hpp"

namespace Velmor::Framework::Http::internal {

namespace {
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
}  // namespace

ServerConnection::ServerConnection(std::shared_ptr<Streams::Stream> inner, Streams::NetworkStream* socket,
                                   Clock::time_point headDeadline)
    : ForwardingStream(std::move(inner)), socket(socket), headDeadline(headDeadline) {}

std::shared_ptr<ServerConnection> ServerConnection::Guard(std::shared_ptr<Streams::Stream> connection,
                                                          const ConnectionTimeouts& timeouts,
                                                          Clock::time_point accepted) {
    auto* socket = dynamic_cast<Streams::NetworkStream*>(connection.get());
    if (socket != nullptr) socket->SetSendTimeout(timeouts.send);
    // The raw socket pointer stays valid because the wrapper holds the same object as its inner
    // stream.
    return std::make_shared<ServerConnection>(std::move(connection), socket, accepted + HeadTime(timeouts));
}

std::chrono::seconds ServerConnection::HeadTime(const ConnectionTimeouts& timeouts) {
    return std::chrono::seconds(std::max<int64_t>(timeouts.head.TotalSeconds(), 0));
}

void ServerConnection::EndHead(bool expectContinue, int64_t requestBytes) {
    inHead = false;
    continuePending = expectContinue;
    this->requestBytes = requestBytes;
}

bool ServerConnection::AwaitHeadBytes() {
    while (!timedOut) {
        // Rounded up, so that 0.4 ms left still waits 1 ms instead of counting as expired.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(headDeadline - Clock::now()).count();
        if (left <= 0) break;
        if (socket->DataAvailable(static_cast<int>(std::min<int64_t>(left, INT_MAX)))) return true;
        // A socket that failed reads as ended; waiting longer would find nothing.
        if (socket->EndOfStream()) return true;
    }
    timedOut = true;
    return false;
}

bool ServerConnection::EndOfStream() { return timedOut || inner->EndOfStream(); }

uint64_t ServerConnection::Read(uint8_t* buffer, uint64_t length) {
    if (timedOut) return 0;
    if (inHead && socket != nullptr && !readable && !AwaitHeadBytes()) return 0;
    // Good for one read only: the next read within the head waits against the deadline again.
    readable = false;
    if (continuePending) {
        // Cleared before the write, so the line is not sent twice even if the write throws.
        continuePending = false;
        WriteText(*inner, kContinue);
    }
    uint64_t got = inner->Read(buffer, length);
    // Counts head and body bytes alike, since ReceivedJustTheRequest compares the sum with the
    // size of the whole request.
    received += got;
    return got;
}

uint64_t ServerConnection::Write(const uint8_t* buffer, uint64_t length) {
    // The final answer has begun: the client must not be asked for the body any more.
    continuePending = false;
    return inner->Write(buffer, length);
}

bool ServerConnection::CanRead() { return !timedOut && inner->CanRead(); }

}  // namespace Velmor::Framework::Http::internal
