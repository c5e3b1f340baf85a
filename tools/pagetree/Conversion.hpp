#pragma once

#include <functional>
#include <memory>

#include "framework/core/Stream.hpp"
#include "framework/serialization/JsonValue.hpp"

namespace Velmor::PageTree {

// The conversion stage: reads the whole source, parses it as HTML and writes the node tree
// as one indented JSON document followed by "\r\n". `sourceIntact` is asked once the source
// has been read; when it answers false (a read failed), nothing is written, so a failed run
// leaves no document of a truncated page. Failures of either stream are left to the caller,
// which inspects the streams afterwards; exceptions from the streams pass through.
//
// The document is written in pieces as it is encoded, never held whole as text. The JSON
// value is returned rather than freed here, so the caller chooses when (and whether, when the
// process is about to end anyway) to pay for taking it apart; no value when nothing was written.
Framework::Serialization::Json::JToken ConvertDocument(std::shared_ptr<Framework::Streams::Stream> source,
                                                       std::shared_ptr<Framework::Streams::Stream> destination,
                                                       const std::function<bool()>& sourceIntact);

}  // namespace Velmor::PageTree
