#pragma once

#include "framework/http/NetworkStream.hpp"

namespace Velmor::Framework::Http::internal {

// The descriptor under a socket stream, for the server code that waits on many sockets at
// once in one poller. The stream keeps owning it: the caller only waits on it and must stop
// doing so before the stream is closed.
class SocketDescriptor {
public:
    // -1 once the stream is invalid.
    static int Of(const Streams::NetworkStream& socket);
};

}  // namespace Velmor::Framework::Http::internal
