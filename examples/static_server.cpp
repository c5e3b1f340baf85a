// Serves the files under a folder, read-only, answering byte ranges:
//   static_server ROOT [PORT]      (port 8080 by default, on every IPv4 interface)
// A request path that leads outside ROOT, through ".." or a symbolic link, is refused.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "framework/core/BitConverter.hpp"
#include "framework/core/FileStream.hpp"
#include "framework/core/HttpUtils.hpp"
#include "framework/filesystem/VFSPath.hpp"
#include "framework/http/HttpServer.hpp"
#include "framework/runtime/VF_EventLoop.hpp"
#include "framework/runtime/VF_Init.hpp"

using namespace Velmor::Framework;
namespace fs = std::filesystem;

class StaticFiles : public Http::IHttpServer {
public:
    explicit StaticFiles(const fs::path& folder) : root(fs::canonical(folder)) {}

    bool Handle(Http::ServerContext& ctx) override {
        if (ctx.method != "GET" && ctx.method != "HEAD") {
            ctx.WithStatusCode(Http::StatusCode::MethodNotAllowed).WithSingleHeader("Allow", "GET, HEAD");
            return false;
        }
        std::string requestPath = Http::HttpUtils::UrlPathDecode(ctx.path);
        fs::path file = Resolve(requestPath);
        // The index file is resolved on its own: it may be a link that leads outside.
        if (!file.empty() && fs::is_directory(file)) file = Resolve(requestPath + "/index.html");
        if (file.empty()) {
            ctx.WithStatusCode(Http::StatusCode::Forbidden);
            return false;
        }
        std::error_code error;
        if (!fs::is_regular_file(file, error)) return false;  // the server's 404 page
        ctx.WithMimeType(Http::HttpUtils::GetMimeTypePath(Filesystem::VFSPath(file.string())))
            .WithSingleHeader("Accept-Ranges", "bytes");
        auto stream = std::make_shared<Streams::FileStream>(file, "rb");
        if (!stream->CanRead()) {
            ctx.WithStatusCode(Http::StatusCode::Forbidden);
            return false;
        }
        fs::file_size(file) == 0 ? ctx.SendText("") : ctx.SendStream(stream);  // SendStream answers "Range" itself
        return true;
    }

private:
    // The real path a decoded request path names, or nothing when it lies outside the root.
    fs::path Resolve(const std::string& requestPath) const {
        if (requestPath.find('\0') != std::string::npos) return {};
        fs::path path = root;
        for (const std::string& segment : Filesystem::VFSPath::SplitPath(requestPath)) path /= segment;
        std::error_code error;
        fs::path real = fs::weakly_canonical(path, error);
        if (error) return {};
        auto [rootEnd, unused] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
        return rootEnd == root.end() ? real : fs::path();
    }
    fs::path root;
};

int main(int argc, char** argv) {
    uint64_t port = 8080;
    bool badPort = argc > 2 && (!Serialization::BitConverter::TryParseUnsigned(argv[2], port, 10) || port > UINT16_MAX);
    if (argc < 2 || !fs::is_directory(argv[1]) || badPort) {
        std::fprintf(stderr, "usage: static_server ROOT [PORT]\n");
        return 2;
    }
    VF_Init();  // before the server: its listener accepts only while the runtime is running
    auto files = std::make_shared<StaticFiles>(argv[1]);
    Http::HttpServer server(static_cast<uint16_t>(port), files, /*print=*/true, /*last=*/false);
    try {
        server.StartAccepting();
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "%s\n", error.what());  // a busy port, say
        return 1;
    }
    VF_RunEventLoop();  // until Ctrl-C
}
