#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "framework/core/Stream.hpp"

namespace Velmor::Tests {

// A stream over fixed bytes that records every Read and Write it is asked for, so a test
// can check how an algorithm above it splits its work.
class RecordingStream : public Framework::Streams::Stream {
public:
    explicit RecordingStream(std::string data = {}) : data(std::move(data)) {}

    uint64_t Read(uint8_t* buffer, uint64_t length) override {
        readRequests.push_back(length);
        uint64_t count = std::min<uint64_t>(length, data.size() - readPosition);
        if (count != 0) std::memcpy(buffer, data.data() + readPosition, count);
        readPosition += count;
        return count;
    }

    uint64_t Write(const uint8_t* buffer, uint64_t length) override {
        writeRequests.push_back(length);
        uint64_t count = std::min(length, writeLimit);
        if (count != 0) written.append(reinterpret_cast<const char*>(buffer), count);
        return count;
    }

    bool EndOfStream() override { return writeRequests.size() >= endAfterWrites; }
    bool CanRead() override { return true; }
    bool CanWrite() override { return true; }
    void Flush() override { ++flushes; }
    void SetSendTimeout(uint64_t seconds) override { sendTimeout = seconds; }
    void SetRecvTimeout(uint64_t seconds) override { recvTimeout = seconds; }
    using Stream::SetRecvTimeout;
    using Stream::SetSendTimeout;

    std::string data;
    uint64_t readPosition = 0;
    std::vector<uint64_t> readRequests;
    std::vector<uint64_t> writeRequests;
    std::string written;
    uint64_t writeLimit = std::numeric_limits<uint64_t>::max();  // bytes taken per Write
    size_t endAfterWrites = std::numeric_limits<size_t>::max();  // EndOfStream once this many Writes came
    int flushes = 0;
    uint64_t sendTimeout = 99;
    uint64_t recvTimeout = 99;
};

}  // namespace Velmor::Tests
