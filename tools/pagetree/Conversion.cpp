#include "tools/pagetree/Conversion.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/StreamWriter.hpp"
#include "framework/serialization/HtmlParser.hpp"
#include "framework/serialization/JsonWriter.hpp"
#include "tools/pagetree/DocumentWriter.hpp"
#include "tools/pagetree/WholeSource.hpp"

namespace Velmor::PageTree {

using namespace Framework;

void ConvertDocument(std::shared_ptr<Streams::Stream> source, std::shared_ptr<Streams::Stream> destination,
                     const std::function<bool()>& sourceIntact) {
    // The page is held whole, as bytes, until it has been read to its end and found intact;
    // only then is it parsed, and the document written as the parser goes. Neither the node
    // tree nor the document is ever held: the document can be far larger than the page (its
    // indentation grows with the depth of every line).
    auto page = std::make_shared<WholeSource>(*source);
    source.reset();
    if (!sourceIntact()) {
        return;
    }
    TextStreams::StreamWriter writer(std::move(destination));
    const Serialization::Json::Json::Sink sink = [&writer](std::string_view piece) {
        writer.WriteData(piece.data(), piece.size());
    };
    Serialization::Json::JsonWriter json(/*indent=*/true, sink);
    DocumentWriter document(json);
    Serialization::Html::Parse(std::move(page), document);
    json.Finish();
    // The same bytes as one WriteLine of the whole text.
    writer.WriteLine();
}

}  // namespace Velmor::PageTree
