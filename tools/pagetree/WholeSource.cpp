/*
 * Reads a stream to its end into fixed-size blocks, then serves them in order, with `current` and
 * `offset` marking the next byte to hand out.
 */
#include "tools/pagetree/WholeSource.hpp"

#include <algorithm>

namespace Velmor::PageTree {

namespace {

constexpr size_t kBlockBytes = 1024 * 1024;

}  // namespace

WholeSource::WholeSource(Framework::Streams::Stream& source) {
    for (bool more = true; more;) {
        Block block{std::make_unique_for_overwrite<char[]>(kBlockBytes), 0};
        // A read may deliver less than asked, so only a read of 0 ends the source.
        while (block.size < kBlockBytes) {
            const uint64_t read =
                source.Read(reinterpret_cast<uint8_t*>(block.bytes.get()) + block.size, kBlockBytes - block.size);
            if (read == 0) {
                more = false;
                break;
            }
            block.size += read;
        }
        // Skipping an empty last block keeps every stored block at one byte or more.
        if (block.size != 0) blocks.push_back(std::move(block));
    }
}

bool WholeSource::ReadBlock(std::string& text, uint64_t length) {
    const size_t before = text.size();
    while (length != 0 && current < blocks.size()) {
        Block& block = blocks[current];
        const size_t count = std::min<uint64_t>(length, block.size - offset);
        text.append(block.bytes.get() + offset, count);
        offset += count;
        length -= count;
        if (offset == block.size) {
            block.bytes.reset();
            ++current;
            offset = 0;
        }
    }
    // False when nothing was appended: at the end, or for a `length` of 0.
    return text.size() != before;
}

}  // namespace Velmor::PageTree
