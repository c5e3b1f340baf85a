#include "tools/pagetree/Conversion.hpp"

#include <utility>

#include <malloc.h>

#include "framework/core/StreamReader.hpp"
#include "framework/core/StreamWriter.hpp"
#include "framework/serialization/HtmlParser.hpp"
#include "framework/serialization/Json.hpp"
#include "tools/pagetree/Html2JToken.hpp"

namespace Velmor::PageTree {

namespace {

// The stage builds and frees a few hundred thousand small objects in one pass. With the C
// library's fast bins, freeing a large block while many small ones sit in them gathers them
// all first, and over a run that costs about a third of the time; without fast bins the
// small blocks still come from the per-thread cache.
void TuneAllocatorForOnePass() {
#ifdef M_MXFAST
    mallopt(M_MXFAST, 0);
#endif
}

}  // namespace

void ConvertDocument(std::shared_ptr<Framework::Streams::Stream> source,
                     std::shared_ptr<Framework::Streams::Stream> destination,
                     const std::function<bool()>& sourceIntact) {
    using namespace Framework;
    TuneAllocatorForOnePass();
    TextStreams::StreamWriter writer(std::move(destination));
    auto reader = std::make_shared<TextStreams::StreamReader>(std::move(source));
    std::shared_ptr<Serialization::Html::HtmlNode> root = Serialization::Html::Parse(reader);
    if (!sourceIntact()) {
        return;
    }
    // The tree is handed over, so it is gone before the document text is built.
    Serialization::Json::JToken document = Html2JToken(std::move(root));
    writer.WriteLine(Serialization::Json::Json::Encode(document, true));
}

}  // namespace Velmor::PageTree
