#include "tools/pagetree/Conversion.hpp"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/MemoryStream.hpp"
#include "framework/core/StreamReader.hpp"
#include "framework/core/StreamWriter.hpp"
#include "framework/serialization/HtmlParser.hpp"
#include "framework/serialization/JsonWriter.hpp"
#include "tools/pagetree/DocumentWriter.hpp"

namespace Velmor::PageTree {

using namespace Framework;

namespace {

// The source is taken in blocks of this size; the memory it lands in grows by doubling.
constexpr size_t kReadBlockBytes = 1024 * 1024;

// Every byte of `source`, read until it gives no more.
std::shared_ptr<Streams::MemoryStream> ReadWhole(Streams::Stream& source) {
    auto whole = std::make_shared<Streams::MemoryStream>(false);
    std::vector<uint8_t>& bytes = whole->GetBuffer();
    for (;;) {
        const size_t used = bytes.size();
        bytes.resize(used + kReadBlockBytes);
        const uint64_t read = source.Read(bytes.data() + used, kReadBlockBytes);
        bytes.resize(used + read);
        if (read == 0) return whole;
    }
}

}  // namespace

void ConvertDocument(std::shared_ptr<Streams::Stream> source, std::shared_ptr<Streams::Stream> destination,
                     const std::function<bool()>& sourceIntact) {
    // The page is held whole, as bytes, until it has been read to its end and found intact;
    // only then is it parsed, and the document written as the parser goes. Neither the node
    // tree nor the document is ever held: the document can be far larger than the page (its
    // indentation grows with the depth of every line).
    std::shared_ptr<Streams::MemoryStream> page = ReadWhole(*source);
    source.reset();
    if (!sourceIntact()) {
        return;
    }
    TextStreams::StreamWriter writer(std::move(destination));
    const Serialization::Json::Json::Sink sink = [&writer](std::string_view piece) {
        writer.WriteData(piece.data(), piece.size());
    };
    Serialization::Json::JsonWriter json(true, sink);
    DocumentWriter document(json);
    Serialization::Html::Parse(std::make_shared<TextStreams::StreamReader>(std::move(page)), document);
    json.Finish();
    // The same bytes as one WriteLine of the whole text.
    writer.WriteLine();
}

}  // namespace Velmor::PageTree
