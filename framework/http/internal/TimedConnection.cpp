#include "framework/http/internal/TimedConnection.hpp"

#include <stdexcept>
#include <utility>

namespace Velmor::Framework::Http::internal {

void ThrowTimedOut() { throw std::runtime_error("Connection timed out"); }

TimedConnection::TimedConnection(std::shared_ptr<Streams::Stream> connection,
                                 std::shared_ptr<Streams::NetworkStream> socket)
    : ForwardingStream(std::move(connection)), socket(std::move(socket)) {}

namespace {

// Runs one read or write of the connection. A TLS stream reports a socket that gave up as
// a failed record, with the library's text for it; the time-out says better what happened.
template <typename Transfer>
uint64_t Checked(Streams::NetworkStream& socket, Transfer transfer) {
    uint64_t count;
    try {
        count = transfer();
    } catch (const std::exception&) {
        if (socket.TimedOut()) ThrowTimedOut();
        throw;
    }
    if (count == 0 && socket.TimedOut()) ThrowTimedOut();
    return count;
}

}  // namespace

uint64_t TimedConnection::Read(uint8_t* buffer, uint64_t length) {
    return Checked(*socket, [&] { return inner->Read(buffer, length); });
}

uint64_t TimedConnection::Write(const uint8_t* buffer, uint64_t length) {
    return Checked(*socket, [&] { return inner->Write(buffer, length); });
}

}  // namespace Velmor::Framework::Http::internal
