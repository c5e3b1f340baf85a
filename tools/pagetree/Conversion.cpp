#include "tools/pagetree/Conversion.hpp"

#include <utility>

#include <malloc.h>

#include "framework/core/StreamReader.hpp"
#include "framework/core/StreamWriter.hpp"
#include "framework/serialization/HtmlParser.hpp"
#include "framework/serialization/Json.hpp"
#include "tools/pagetree/Html2JToken.hpp"

namespace Velmor::PageTree {

using namespace Framework;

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
