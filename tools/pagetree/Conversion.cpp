#include "tools/pagetree/Conversion.hpp"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include "framework/core/StreamReader.hpp"
#include "framework/core/StreamWriter.hpp"
#include "framework/serialization/HtmlParser.hpp"
#include "framework/serialization/Json.hpp"
#include "tools/pagetree/Html2JToken.hpp"

namespace Velmor::PageTree {

using namespace Framework;

namespace {

// The trees of a large page take tens of megabytes of small blocks, and the system maps
// memory on first touch one 4 KB page at a time: a fault every few dozen blocks, which costs
// about as much as building them. So the heap is grown once, ahead of the work, and offered to
// the system for huge pages, where it maps 2 MB per fault. Systems without them ignore the
// offer. Sanitizer builds keep their own allocator and are left alone.
constexpr size_t kHeapReserve = 256 * 1024 * 1024;
// One block below the mapping threshold set here, so it comes from the heap, and larger than
// the heap has spare at start, so the heap grows by it and the reserve above.
constexpr size_t kHeapProbe = 1024 * 1024;

void ReserveHugePageHeap() {
#if !defined(__SANITIZE_ADDRESS__) && defined(MADV_HUGEPAGE) && defined(M_TOP_PAD)
    mallopt(M_MMAP_THRESHOLD, 2 * kHeapProbe);
    mallopt(M_TOP_PAD, kHeapReserve);
    mallopt(M_TRIM_THRESHOLD, 2 * kHeapReserve);
    void* probe = std::malloc(kHeapProbe);
    if (probe == nullptr) return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = (reinterpret_cast<uintptr_t>(probe) + page - 1) & ~(page - 1);
    const auto end = reinterpret_cast<uintptr_t>(sbrk(0));
    std::free(probe);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}

// The stage builds and frees a few hundred thousand small objects in one pass. With the C
// library's fast bins, freeing a large block while many small ones sit in them gathers them
// all first, and over a run that costs about a third of the time; without fast bins the
// small blocks still come from the per-thread cache.
void TuneAllocatorForOnePass() {
#ifdef M_MXFAST
    mallopt(M_MXFAST, 0);
#endif
    ReserveHugePageHeap();
}

}  // namespace

Serialization::Json::JToken ConvertDocument(std::shared_ptr<Streams::Stream> source,
                                            std::shared_ptr<Streams::Stream> destination,
                                            const std::function<bool()>& sourceIntact) {
    TuneAllocatorForOnePass();
    TextStreams::StreamWriter writer(std::move(destination));
    auto reader = std::make_shared<TextStreams::StreamReader>(std::move(source));
    std::shared_ptr<Serialization::Html::HtmlNode> root = Serialization::Html::Parse(reader);
    if (!sourceIntact()) {
        return {};
    }
    // The tree is handed over, so it is gone before the document text is built.
    Serialization::Json::JToken document = Html2JToken(std::move(root));
    // The same bytes as one WriteLine of the whole text, without holding that text.
    Serialization::Json::Json::EncodeTo(document, true, [&writer](std::string_view piece) {
        writer.WriteData(piece.data(), piece.size());
    });
    writer.WriteLine();
    return document;
}

}  // namespace Velmor::PageTree
