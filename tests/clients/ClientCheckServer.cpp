// The server that real clients (a headless browser, Node's ws) are checked against:
//   client_check_server PAGES_DIR
// Listens on 127.0.0.1 with an ephemeral port and prints "PORT n" once it accepts. The page
// it serves runs its checks in the browser and posts each result to /result, which is
// printed as one "CHECK {json}" line for the script that drives the run.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/HttpUtils.hpp"
#include "framework/core/MemoryStream.hpp"
#include "framework/http/Crypto.hpp"
#include "framework/http/HttpServer.hpp"
#include "framework/http/ServerSentEvents.hpp"
#include "framework/http/WebSocket.hpp"
#include "framework/runtime/VF_EventLoop.hpp"
#include "framework/runtime/VF_Init.hpp"
#include "framework/serialization/Json.hpp"

using namespace Velmor::Framework;
using Serialization::Json::JArray;
using Serialization::Json::JObject;
using Serialization::Json::Json;

namespace {

// The event stream: the first connection gets this many events, then the server ends it.
constexpr int kFirstStreamEvents = 10;
// How long the broadcast of the reconnected stream waits for its subscriber.
constexpr auto kSubscriberWait = std::chrono::seconds(20);
// The page of many resources: this many of each kind (scripts, style sheets, images).
constexpr int kResourcesPerKind = 10;
// The body that range requests are cut from: the bytes 0 to 99.
constexpr int kRangeBodyLength = 100;

// The smallest GIF: one transparent pixel.
const std::vector<uint8_t> kPixelGif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04,
                                        0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01,
                                        0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};

std::mutex outputMutex;

void PrintLine(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
    return Http::HttpUtils::BytesToHex(Crypto::Sha256::ComputeHash(bytes.data(), bytes.size(), /*is224=*/false));
}

JObject FieldsToJson(const Http::HttpDictionary& fields) {
    JObject object;
    for (const auto& [name, values] : fields.entries) {
        JArray list;
        for (const auto& value : values) list.Add(value);
        object.SetValue(name, std::move(list));
    }
    return object;
}

void SendJson(Http::ServerContext& ctx, const JObject& object) {
    ctx.WithMimeType("application/json").SendText(Json::Encode(object, /*indent=*/false));
}

// Sends every message back as it came.
class Echo : public Http::WebSocketConnection {
public:
    // OnOpen runs on a thread of its own, beside the thread that calls OnReceive.
    void OnOpen(std::function<void(Http::WebSocketMessage&)> sendFunction, std::function<void()>,
                std::function<void()>) override {
        std::lock_guard lock(mutex);
        send = std::move(sendFunction);
        opened.notify_all();
    }

    void OnReceive(Http::WebSocketMessage& message) override {
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return bool(send); });
        Http::WebSocketMessage reply = message;
        send(reply);
    }

    void OnClose(bool) override {}

private:
    std::mutex mutex;
    std::condition_variable opened;
    std::function<void(Http::WebSocketMessage&)> send;
};

class CheckServer : public Http::IHttpServer {
public:
    explicit CheckServer(const std::string& pagesDir)
        : checksPage(ReadFile(pagesDir + "/checks.html")), checksScript(ReadFile(pagesDir + "/checks.js")) {}

    bool Handle(Http::ServerContext& ctx) override {
        const std::string& path = ctx.path;
        if (path == "/" || path == "/checks.html") return SendPage(ctx, "text/html; charset=utf-8", checksPage);
        if (path == "/checks.js") return SendPage(ctx, "text/javascript; charset=utf-8", checksScript);
        if (path == "/result" && ctx.method == "POST") return PrintResult(ctx);
        if (path == "/events") return ServeEvents(ctx);
        if (path == "/events/reconnected" && ctx.method == "POST") return BroadcastReconnect(ctx);
        if (path == "/ws") return ServeWebSocket(ctx);
        if (path == "/upload" && ctx.method == "POST") return ServeUpload(ctx);
        if (path == "/form" && ctx.method == "POST") return ServeForm(ctx);
        if (path == "/range") return ServeRange(ctx);
        if (path == "/many.html") return SendPage(ctx, "text/html; charset=utf-8", ManyResourcesPage());
        if (path.rfind("/r/", 0) == 0) return ServeResource(ctx, path.substr(3));
        return false;
    }

private:
    static bool SendPage(Http::ServerContext& ctx, const std::string& type, const std::string& body) {
        ctx.WithMimeType(type).WithSingleHeader("Cache-Control", "no-store").SendText(body);
        return true;
    }

    // One line per result, whatever the page put in it.
    static bool PrintResult(Http::ServerContext& ctx) {
        std::string body = ctx.ReadString();
        for (char& c : body)
            if (c == '\r' || c == '\n') c = ' ';
        PrintLine("CHECK " + body);
        ctx.SendText("ok");
        return true;
    }

    // A first connection gets ten events with ids and is then ended by the server; the
    // client's reconnect (which carries "Last-Event-ID") subscribes to the broadcast.
    bool ServeEvents(Http::ServerContext& ctx) {
        std::string lastEventId;
        if (!ctx.requestHeaders.TryGetFirst("Last-Event-ID", lastEventId)) return SendFirstEvents(ctx);
        {
            std::lock_guard lock(eventsMutex);
            reconnectLastEventId = lastEventId;
        }
        ctx.SendServerSentEvents(events);
        return true;
    }

    static bool SendFirstEvents(Http::ServerContext& ctx) {
        ctx.WithMimeType("text/event-stream").WithSingleHeader("Cache-Control", "no-cache");
        std::shared_ptr<Streams::Stream> body = ctx.OpenResponseStream();
        if (!body) return true;
        std::string text = "retry: 200\r\n\r\n";
        for (int id = 1; id <= kFirstStreamEvents; ++id)
            text += "id: " + std::to_string(id) + "\r\ndata: event " + std::to_string(id) + "\r\n\r\n";
        body->WriteBlock(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        return true;
    }

    // Tells the reconnected subscriber which "Last-Event-ID" it came back with.
    bool BroadcastReconnect(Http::ServerContext& ctx) {
        std::string lastEventId;
        {
            std::lock_guard lock(eventsMutex);
            lastEventId = reconnectLastEventId;
        }
        if (!AwaitSubscriber()) {
            ctx.WithStatusCode(Http::StatusCode::ServiceUnavailable).SendText("no subscriber");
            return true;
        }
        events->SendId(std::to_string(kFirstStreamEvents + 1));
        events->SendData(lastEventId, "reconnected");
        events->SendEventRaw("");
        ctx.SendText("sent");
        return true;
    }

    // The reconnected stream subscribes just after its head goes out, so the page's request
    // may come first: look until it is there.
    bool AwaitSubscriber() {
        auto deadline = std::chrono::steady_clock::now() + kSubscriberWait;
        while (std::chrono::steady_clock::now() < deadline) {
            events->mutex.Lock();
            bool subscribed = !events->streams.empty();
            events->mutex.Unlock();
            if (subscribed) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    static bool ServeWebSocket(Http::ServerContext& ctx) {
        ctx.StartWebSocketSession(std::make_shared<Echo>());
        if (!ctx.sent) ctx.WithStatusCode(Http::StatusCode::BadRequest);
        return ctx.sent;
    }

    // Answers with the plain fields and, per file, its name, type, size and SHA-256.
    static bool ServeUpload(Http::ServerContext& ctx) {
        struct Upload {
            std::string field, filename, type;
            std::shared_ptr<Streams::MemoryStream> content;
        };
        std::vector<Upload> uploads;
        ctx.ParseFormData([&](std::string type, std::string filename, std::string field) {
            uploads.push_back({field, filename, type, std::make_shared<Streams::MemoryStream>(/*writable=*/true)});
            return std::static_pointer_cast<Streams::Stream>(uploads.back().content);
        });
        JArray files;
        for (const auto& upload : uploads) {
            const std::vector<uint8_t>& bytes = upload.content->GetBuffer();
            files.Add(JObject{{"field", upload.field},
                              {"filename", upload.filename},
                              {"type", upload.type},
                              {"size", static_cast<long long>(bytes.size())},
                              {"sha256", Sha256Hex(bytes)}});
        }
        SendJson(ctx, JObject{{"fields", FieldsToJson(ctx.formFields)}, {"files", std::move(files)}});
        return true;
    }

    // The server decodes a URL-encoded body into `formFields` before the handler runs.
    static bool ServeForm(Http::ServerContext& ctx) {
        JObject answer{{"fields", FieldsToJson(ctx.formFields)}};
        std::string type;
        if (ctx.requestHeaders.TryGetFirst("Content-Type", type)) answer.SetValue("contentType", type);
        SendJson(ctx, answer);
        return true;
    }

    static bool ServeRange(Http::ServerContext& ctx) {
        auto body = std::make_shared<Streams::MemoryStream>(/*writable=*/true);
        for (int i = 0; i < kRangeBodyLength; ++i) body->GetBuffer().push_back(static_cast<uint8_t>(i));
        ctx.WithMimeType("application/octet-stream").SendStream(body);
        return true;
    }

    static std::string ManyResourcesPage() {
        std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>many</title>\n";
        for (int i = 0; i < kResourcesPerKind; ++i) {
            std::string n = std::to_string(i);
            page += "<link rel=\"stylesheet\" href=\"/r/" + n + ".css\">\n";
            page += "<script src=\"/r/" + n + ".js\"></script>\n";
        }
        page += "</head><body>\n";
        for (int i = 0; i < kResourcesPerKind; ++i)
            page += "<img class=\"pixel\" src=\"/r/" + std::to_string(i) + ".gif\">\n";
        page += "</body></html>\n";
        return page;
    }

    // n.js marks itself loaded, n.css gives the element with id "c" + n a width of n + 1
    // pixels, n.gif is a pixel.
    static bool ServeResource(Http::ServerContext& ctx, const std::string& name) {
        size_t dot = name.find('.');
        if (dot == std::string::npos) return false;
        std::string n = name.substr(0, dot);
        std::string kind = name.substr(dot + 1);
        if (n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos) return false;
        if (kind == "js") return SendPage(ctx, "text/javascript", "(window.loadedScripts ||= []).push(" + n + ");\n");
        if (kind == "css")
            return SendPage(ctx, "text/css", ".w" + n + " { width: " + std::to_string(std::stoi(n) + 1) + "px; }\n");
        if (kind == "gif") {
            ctx.WithMimeType("image/gif").SendBytes(kPixelGif);
            return true;
        }
        return false;
    }

    std::string checksPage;
    std::string checksScript;
    std::shared_ptr<Http::ServerSentEvents> events = std::make_shared<Http::ServerSentEvents>();
    std::mutex eventsMutex;
    std::string reconnectLastEventId;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: client_check_server PAGES_DIR\n");
        return 2;
    }
    VF_Init();  // before the server: its listener accepts only while the runtime is running
    Http::HttpServer server(0, std::make_shared<CheckServer>(argv[1]), /*print=*/false, /*last=*/false);
    server.StartAccepting();
    PrintLine("PORT " + std::to_string(server.GetPort()));
    VF_RunEventLoop();  // until SIGINT or SIGTERM
}
