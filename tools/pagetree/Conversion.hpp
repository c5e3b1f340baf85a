#pragma once

#include <functional>
#include <memory>

#include "framework/core/Stream.hpp"

namespace Velmor::PageTree {

// The conversion stage: reads the whole source, parses it as HTML and writes the node tree
// as one indented JSON document (the encoding of Html2JToken's value) followed by "\r\n".
// `sourceIntact` is asked once the source has been read to its end; when it answers false (a
// read failed), nothing is parsed or written, so a failed run leaves no document of a
// truncated page. Failures of either stream are left to the caller, which inspects the
// streams afterwards; exceptions from the streams pass through. Holds the page's bytes, never
// its node tree or the document: the document is written in pieces as the page is parsed.
void ConvertDocument(std::shared_ptr<Framework::Streams::Stream> source,
                     std::shared_ptr<Framework::Streams::Stream> destination,
                     const std::function<bool()>& sourceIntact);

}  // namespace Velmor::PageTree
