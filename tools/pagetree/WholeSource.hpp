#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/Stream.hpp"
#include "framework/core/TextReader.hpp"

namespace Velmor::PageTree {

// The bytes of a source, read to its end at construction and then handed out as text, so that
// a failed read is known before any of them is used. Held in blocks of the size they were read
// in, never copied into one growing buffer; each block is freed once it has been handed out.
// Exceptions of the source pass through the constructor. One thread at a time.
class WholeSource final : public Framework::TextStreams::TextReader {
public:
    explicit WholeSource(Framework::Streams::Stream& source);

    bool ReadBlock(std::string& text, uint64_t length) override;

private:
    // Gives a block back the way it was taken: to the heap, or unmapped when it was mapped.
    struct BlockRelease {
        bool mapped = false;
        void operator()(char* bytes) const;
    };
    using Bytes = std::unique_ptr<char[], BlockRelease>;

    struct Block {
        Bytes bytes;
        size_t size;
    };

    static Bytes TakeBlock(bool large);

    std::vector<Block> blocks;
    size_t current = 0;  // the block handed out next
    size_t offset = 0;   // within it
};

}  // namespace Velmor::PageTree
