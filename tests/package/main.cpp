// Serves an HTML page on 127.0.0.1, fetches and parses it, serves what it found as JSON,
// then fetches and reads that JSON back. Prints the JSON and exits 0 when every step gave
// what it should; else one line on standard error and exit 1.

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <variant>

#include "framework/core/StreamReader.hpp"
#include "framework/http/HttpClient.hpp"
#include "framework/http/HttpServer.hpp"
#include "framework/runtime/VF_Init.hpp"
#include "framework/serialization/HtmlParser.hpp"
#include "framework/serialization/Json.hpp"

using namespace Velmor::Framework;
using Serialization::Json::JArray;
using Serialization::Json::JObject;
using Serialization::Json::Json;

// The checks in Run depend on this text: the escaped ampersand must come back as "Fish & chips",
// and there must be two links with "/haddock" second.
constexpr const char* kPage =
    "<!DOCTYPE html><html><head><title>Fish &amp; chips</title></head>"
    "<body><a href=\"/cod\">Cod</a> <a href=\"/haddock\">Haddock</a></body></html>";

// Run blocks in its fetches while Handle answers them on another thread, so `summary` is only
// touched under the mutex.
class Site : public Http::IHttpServer {
public:
    bool Handle(Http::ServerContext& ctx) override {
        if (ctx.path == "/page.html") {
            ctx.WithMimeType("text/html").SendText(kPage);
        } else if (ctx.path == "/summary.json") {
            std::lock_guard lock(mutex);
            ctx.WithMimeType("application/json").SendText(summary);
        } else {
            // False tells the server that this handler did not answer the path.
            return false;
        }
        return true;
    }

    void SetSummary(std::string json) {
        std::lock_guard lock(mutex);
        summary = std::move(json);
    }

private:
    std::mutex mutex;
    std::string summary;
};

// Constructing the response performs the request, so the status can be checked right away. The
// body goes to the parser as a stream, whereas FetchText takes it as a string, so both ways of
// reading are exercised.
std::shared_ptr<Serialization::Html::HtmlNode> FetchPage(const std::string& url) {
    Http::HttpRequest request;
    request.url = url;
    Http::HttpResponse response(request);
    if (response.statusCode != 200) throw std::runtime_error(url + " answered " + std::to_string(response.statusCode));
    return Serialization::Html::Parse(std::make_shared<TextStreams::StreamReader>(response.ReadAsStream()));
}

std::string FetchText(const std::string& url) {
    Http::HttpRequest request;
    request.url = url;
    Http::HttpResponse response(request);
    if (response.statusCode != 200) throw std::runtime_error(url + " answered " + std::to_string(response.statusCode));
    return response.ReadAsString();
}

void Check(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(std::string("wrong ") + what);
}

int Run() {
    VF_Init();  // the listener accepts only while the runtime is running
    auto site = std::make_shared<Site>();
    Http::HttpServer server(0, site, /*print=*/false, /*last=*/false);
    server.StartAccepting();
    std::string base = "http://127.0.0.1:" + std::to_string(server.GetPort());

    auto page = FetchPage(base + "/page.html");
    auto titles = page->FindNodes("title");
    Check(titles.size() == 1, "number of titles");
    JArray links;
    // An anchor without an href makes `at` throw, which fails the run; an href without a value
    // counts as an empty string.
    for (const auto& anchor : page->FindNodes("a")) links.Add(anchor->attributes.at("href").value_or(""));
    // Has to come before the second fetch, since /summary.json serves an empty text until then.
    site->SetSummary(Json::Encode(JObject{{"title", titles.front()->InnerText()}, {"links", links}}, /*indent=*/false));

    std::string text = FetchText(base + "/summary.json");
    // std::get throws when the decoded value is not an object, and main reports that like a failed
    // check.
    JObject summary = std::get<JObject>(Json::Decode(text));
    std::string title;
    Check(summary.TryGetValueAsType("title", title) && title == "Fish & chips", "title");
    JArray readLinks;
    Check(summary.TryGetValueAsType("links", readLinks) && readLinks.Count() == 2, "links");
    // Kept in a local because `link` points into it.
    Serialization::Json::JToken second = readLinks.GetAt(1);
    const std::string* link = std::get_if<std::string>(&second);
    Check(link != nullptr && *link == "/haddock", "second link");
    // Reached only once the checks have passed, so a failed run prints no JSON.
    std::printf("%s\n", text.c_str());
    return 0;
}

int main() {
    try {
        return Run();
    } catch (const std::exception& error) {
        // A failed title check, for example, prints "consumer: wrong title".
        std::fprintf(stderr, "consumer: %s\n", error.what());
        return 1;
    }
}
