// pagemeta SRC: prints the title and the Open Graph properties of one HTML page read from a
// file, an http:// or https:// URL, or standard input ("-").

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "framework/core/BufferedStream.hpp"
#include "framework/core/Console.hpp"
#include "framework/core/FileStream.hpp"
#include "framework/core/HttpUtils.hpp"
#include "framework/core/StreamReader.hpp"
#include "framework/http/HttpClient.hpp"
#include "framework/http/StatusCode.hpp"
#include "framework/serialization/HtmlParser.hpp"
#include "tools/internal/ToolLines.hpp"
#include "tools/pagemeta/PageMetadata.hpp"

namespace {

using Velmor::Framework::Console;
using Velmor::Framework::Http::HttpRequest;
using Velmor::Framework::Http::HttpResponse;
using Velmor::Framework::Http::HttpUtils;
using Velmor::Framework::Http::StatusCode;
using Velmor::Framework::Streams::BufferedStream;
using Velmor::Framework::Streams::FileStream;
using Velmor::Framework::Streams::Stream;
using Velmor::Framework::TextStreams::StreamReader;
using Velmor::PageMeta::PageMetadata;
using Velmor::Tools::internal::kOutputWriteError;
using Velmor::Tools::internal::PrintLine;
using Velmor::Tools::internal::ProgramName;

constexpr std::string_view kStandardInput = "-";
constexpr std::string_view kUrlPrefixes[] = {"http://", "https://"};
constexpr const char* kInputError = "ERROR: Input could not be read";
constexpr const char* kNotSuccess = "Response does not indicate success: ";

// The page reaches the parser in reads of at most 1 KiB; from a connection or a pipe each
// would be a system call of its own without a buffer in front.
constexpr uint64_t kReadBufferSize = 64 * 1024;
// The longest page fetched from a URL: far beyond any real page, while a server that never
// ends its answer cannot fill the machine's memory.
constexpr uint64_t kMaxPageLength = 256 * 1024 * 1024;

bool IsUrl(std::string_view source) {
    for (std::string_view prefix : kUrlPrefixes) {
        if (source.starts_with(prefix)) return true;
    }
    return false;
}

std::shared_ptr<Stream> OpenUrl(const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.method = "GET";
    HttpResponse response(request);
    if (response.statusCode < 200 || response.statusCode > 299) {
        throw std::runtime_error(kNotSuccess + std::to_string(response.statusCode) + " " +
                                 HttpUtils::StatusCodeString(static_cast<StatusCode>(response.statusCode)) + ".");
    }
    return response.ReadAsStream(kMaxPageLength);
}

// The page as a byte stream; null when a file cannot be opened. Throws for a URL whose
// answer is not a success, and passes on every failure of the HTTP client. For a file or
// standard input, `file` is set to the FILE read: a failed read (a directory, an I/O error)
// only sets its error flag, and shows as a page that ends early otherwise.
std::shared_ptr<Stream> OpenRead(const std::string& source, FILE*& file) {
    if (source == kStandardInput) {
        file = stdin;
        return std::make_shared<FileStream>(stdin, /*owns=*/false, "r", /*canSeek=*/true);
    }
    if (IsUrl(source)) return OpenUrl(source);
    file = std::fopen(source.c_str(), "r");
    if (file == nullptr) return nullptr;
    return std::make_shared<FileStream>(file, /*owns=*/true, "r", /*canSeek=*/true);
}

// Writes one result line of `label` and `value`; false when standard output did not take all of
// it. The line carries the page's own text, which must not drive a terminal.
bool PrintResultLine(std::string_view label, std::string_view value) {
    std::string line;
    line.reserve(label.size() + value.size() + 1);
    line += label;
    line += value;
    line += '\n';
    return Console::WriteLiteral(line);
}

// The title line first, whatever the order in the page, then the properties in page order.
bool PrintMetadata(const PageMetadata& metadata) {
    if (metadata.Title() && !PrintResultLine("Title: ", *metadata.Title())) return false;
    for (const auto& [property, content] : metadata.Properties()) {
        if (!PrintResultLine(property + ": ", content)) return false;
    }
    return true;
}

// The exit code of a run whose output was `written` or not; a failed write is no success.
int ReportOutput(bool written) {
    if (written) return 0;
    PrintLine(stderr, kOutputWriteError);
    return 1;
}

int Run(int argc, char** argv) {
    if (argc < 2) {
        PrintLine(stdout, "USAGE: " + ProgramName(argc, argv) + " SRC");
        PrintLine(stdout, "SRC: html file or url or - for stdin");
        return ReportOutput(!std::ferror(stdout));
    }
    // POSIX sockets need no start-up, and the socket streams send without SIGPIPE, so a
    // peer that goes away is an error like any other.
    FILE* file = nullptr;
    std::shared_ptr<Stream> page = OpenRead(argv[1], file);
    if (!page) {
        PrintLine(stderr, kInputError);
        return 1;
    }
    auto buffered = std::make_shared<BufferedStream>(page, kReadBufferSize);
    // Only the title and the properties are kept as the page streams past, never its tree.
    PageMetadata metadata;
    Velmor::Framework::Serialization::Html::Parse(std::make_shared<StreamReader>(buffered), metadata);
    // A source that failed to read must not pass for a short or empty page.
    if (file != nullptr && std::ferror(file)) {
        PrintLine(stderr, kInputError);
        return 1;
    }
    return ReportOutput(PrintMetadata(metadata));
}

}  // namespace

int main(int argc, char** argv) {
    // A failed request, a broken connection or TLS session, or a body cut short ends the run
    // with the failure's own message alone and exit code 1.
    return Velmor::Tools::internal::RunGuarded([&] { return Run(argc, argv); }, "");
}
