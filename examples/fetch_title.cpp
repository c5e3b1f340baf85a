// Fetches a web page and prints the text of its title:
//
//   fetch_title https://example.org/
//
// Redirects are followed, and HTTPS servers are checked against the framework's built-in
// root certificates.

#include <cstdio>
#include <exception>
#include <memory>

#include "framework/core/Console.hpp"
#include "framework/core/StreamReader.hpp"
#include "framework/http/HttpClient.hpp"
#include "framework/runtime/VF_Init.hpp"
#include "framework/serialization/HtmlParser.hpp"

using namespace Velmor::Framework;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fetch_title URL\n");
        return 2;
    }
    VF_Init();
    try {
        Http::HttpRequest request;
        request.url = argv[1];
        Http::HttpResponse response(request);
        if (response.statusCode < 200 || response.statusCode > 299) {
            std::fprintf(stderr, "The server answered %d\n", response.statusCode);
            return 1;
        }
        // The parser reads the body as it arrives; the page is never held as one text.
        auto page = Serialization::Html::Parse(std::make_shared<TextStreams::StreamReader>(response.ReadAsStream()));
        auto titles = page->FindNodes("title");
        if (titles.empty()) {
            std::fprintf(stderr, "The page has no title\n");
            return 1;
        }
        // Page text is shown as it is: an escape sequence in it cannot drive the terminal.
        if (!Console::WriteLiteral(titles.front()->InnerText() + "\n")) return 1;
        return 0;
    } catch (const std::exception& error) {
        // A refused connection, a failed TLS check, a body cut short.
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
