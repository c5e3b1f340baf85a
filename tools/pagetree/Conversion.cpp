#include "tools/pagetree/Conversion.hpp"

namespace Velmor::PageTree {

namespace {
constexpr uint64_t kCopyBufferSize = 64 * 1024;
}  // namespace

// Until the HTML stage exists the document is the source itself, byte for byte.
void ConvertDocument(std::shared_ptr<Framework::Streams::Stream> source,
                     std::shared_ptr<Framework::Streams::Stream> destination) {
    source->CopyTo(std::move(destination), kCopyBufferSize);
}

}  // namespace Velmor::PageTree
