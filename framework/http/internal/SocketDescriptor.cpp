/*
 * Gives the raw descriptor only while the stream is marked valid, else -1.
 */
#include "framework/http/internal/SocketDescriptor.hpp"

namespace Velmor::Framework::Http::internal {

int SocketDescriptor::Of(const Streams::NetworkStream& socket) { return socket.valid ? socket.sock : -1; }

}  // namespace Velmor::Framework::Http::internal
