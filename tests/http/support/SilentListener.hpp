#pragma once

// A listener on 127.0.0.1 whose accept queue is full: the system drops further SYNs, so a
// connect to it waits for an answer that never comes, as one to a host gone silent would.

#include <chrono>
#include <memory>
#include <vector>

#include "framework/http/NetworkStream.hpp"

namespace Velmor::Testing {

class SilentListener {
public:
    // Queues connections until one of them times out after `probeTimeout`.
    explicit SilentListener(std::chrono::milliseconds probeTimeout = std::chrono::milliseconds(200))
        : listener(static_cast<uint16_t>(0), 0) {
        for (int i = 0; i < kMaxProbes && !full; ++i) {
            queued.push_back(
                std::make_unique<Framework::Streams::NetworkStream>("127.0.0.1", listener.GetPort(), /*datagram=*/false,
                                                                    /*broadcast=*/false, /*flag=*/false, probeTimeout));
            full = queued.back()->TimedOut();
        }
    }

    uint16_t Port() { return listener.GetPort(); }
    // Whether the queue filled, so that the next connect waits.
    bool Full() const { return full; }
    // The connections made while filling it, the one that timed out last.
    const std::vector<std::unique_ptr<Framework::Streams::NetworkStream>>& Queued() const { return queued; }

private:
    static constexpr int kMaxProbes = 16;

    Framework::Streams::TcpServer listener;
    std::vector<std::unique_ptr<Framework::Streams::NetworkStream>> queued;
    bool full = false;
};

}  // namespace Velmor::Testing
