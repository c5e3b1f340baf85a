#pragma once

#include <memory>

#include "framework/core/Stream.hpp"

namespace Velmor::PageTree {

// The conversion stage: reads the whole source and writes the destination document.
// Failures of either stream are left to the caller, which inspects the streams afterwards;
// exceptions from the streams pass through.
void ConvertDocument(std::shared_ptr<Framework::Streams::Stream> source,
                     std::shared_ptr<Framework::Streams::Stream> destination);

}  // namespace Velmor::PageTree
