// The "hello" server that bench/server_compare.sh drives: HttpServer on the port given as the
// first argument, answering every request with "hello" until the process is killed.

#include <cstdlib>
#include <memory>

#include <unistd.h>

#include "framework/http/HttpServer.hpp"
#include "framework/runtime/VF_Init.hpp"

namespace {

class Hello : public Velmor::Framework::Http::IHttpServer {
public:
    bool Handle(Velmor::Framework::Http::ServerContext& ctx) override {
        ctx.WithMimeType("text/plain").SendText("hello");
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    using namespace Velmor::Framework;
    uint16_t port = argc > 1 ? static_cast<uint16_t>(std::atoi(argv[1])) : 8080;
    VF_SetIsRunning(true);
    Http::HttpServer server(port, std::make_shared<Hello>(), /*print=*/false, /*last=*/false);
    server.StartAccepting();
    for (;;) ::pause();
}
