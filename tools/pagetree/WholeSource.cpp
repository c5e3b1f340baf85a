#include "tools/pagetree/WholeSource.hpp"

#include <algorithm>
#include <new>

#include <sys/mman.h>

namespace Velmor::PageTree {

namespace {

constexpr size_t kBlockBytes = 1024 * 1024;

}  // namespace

void WholeSource::BlockRelease::operator()(char* bytes) const {
    if (mapped) {
        ::munmap(bytes, kBlockBytes);
    } else {
        delete[] bytes;
    }
}

// The first block comes from the heap, its pages taken one fault at a time as the read fills
// them, so a small page costs no more than its bytes. A source that fills it is a large one:
// every later block is mapped with all its pages in place, one call instead of a fault per
// page, which for a page of megabytes cost about as much as reading it.
WholeSource::Bytes WholeSource::TakeBlock(bool large) {
    if (!large) return Bytes(new char[kBlockBytes], BlockRelease{.mapped = false});
    void* bytes =
        ::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (bytes == MAP_FAILED) throw std::bad_alloc();
    return Bytes(static_cast<char*>(bytes), BlockRelease{.mapped = true});
}

WholeSource::WholeSource(Framework::Streams::Stream& source) {
    for (bool more = true; more;) {
        Block block{TakeBlock(/*large=*/!blocks.empty()), 0};
        while (block.size < kBlockBytes) {
            const uint64_t read =
                source.Read(reinterpret_cast<uint8_t*>(block.bytes.get()) + block.size, kBlockBytes - block.size);
            if (read == 0) {
                more = false;
                break;
            }
            block.size += read;
        }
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
