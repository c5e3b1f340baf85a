#pragma once

// A ServerContext over a memory stream that stands in for the connection: the stream
// starts with the request body, and the context's answer is appended after it.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "framework/core/MemoryStream.hpp"
#include "framework/http/ServerContext.hpp"

namespace Velmor::Testing {

constexpr const char* kFixedDate = "Mon, 21 Dec 2026 20:00:00 GMT";

struct MemoryExchange {
    // The context holds the request line's fields and a fixed "Date", so heads compare
    // byte for byte.
    explicit MemoryExchange(std::string method = "GET", std::string version = "HTTP/1.1",
                            std::string path = "/index.html", std::string requestBody = "")
        : connection(std::make_shared<Framework::Streams::MemoryStream>(/*writable=*/true)),
          ctx(connection, /*debug=*/false) {
        connection->GetBuffer().assign(requestBody.begin(), requestBody.end());
        bodySize = requestBody.size();
        ctx.method = std::move(method);
        ctx.version = std::move(version);
        ctx.originalPath = path;
        ctx.path = std::move(path);
        ctx.responseHeaders.SetValue("Date", std::string(kFixedDate));
    }
    // What the context wrote.
    std::string Written() const {
        const auto& bytes = connection->GetBuffer();
        if (bytes.size() <= bodySize) return "";
        return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(bodySize), bytes.end());
    }

    std::shared_ptr<Framework::Streams::MemoryStream> connection;
    Framework::Http::ServerContext ctx;
    size_t bodySize = 0;
};

}  // namespace Velmor::Testing
