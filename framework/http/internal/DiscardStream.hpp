#pragma once

#include <cstdint>

#include "framework/core/Stream.hpp"

namespace Velmor::Framework::Http::internal {

// A stream that takes every write and keeps nothing: the body of a HEAD response, or a
// form part nobody asked for.
class DiscardStream : public Streams::Stream {
public:
    uint64_t Write(const uint8_t* /*buffer*/, uint64_t length) override { return length; }
    bool CanWrite() override { return true; }
};

}  // namespace Velmor::Framework::Http::internal
