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
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t size;
    };

    std::vector<Block> blocks;
    size_t current = 0;  // the block handed out next
    size_t offset = 0;   // within it
};

}  // namespace Velmor::PageTree
