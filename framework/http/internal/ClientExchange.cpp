/*
 * Opens the connection for a client request and writes the request's head onto it. OpenTcp and
 * OpenLocal differ only in the socket they make; both pass it to OpenOver, which checks the
 * connection, sets its time-outs, adds TLS when the scheme asks for it and wraps the result.
 * WriteRequestHead builds the whole head in memory and refuses or encodes whatever could break a
 * line, so a rejected head sends nothing.
 */
#include "framework/http/internal/ClientExchange.hpp"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "framework/core/internal/Ascii.hpp"
#include "framework/http/ClientTLSStream.hpp"
#include "framework/http/NetworkStream.hpp"
#include "framework/http/internal/HttpLines.hpp"
#include "framework/http/internal/TimedConnection.hpp"

namespace Velmor::Framework::Http::internal {

namespace {

using Streams::Stream;

// Schemes are compared with their colon and in lowercase, so "HTTP:" matches neither test and
// opens no connection.
bool IsPlainScheme(const std::string& scheme) { return scheme == "http:" || scheme == "ws:"; }
bool IsTlsScheme(const std::string& scheme) { return scheme == "https:" || scheme == "wss:"; }

// Moves the root bundle out of `settings`, so one settings object serves a single call.
std::shared_ptr<Stream> SecureIfAsked(std::shared_ptr<Stream> socket, const Uri& uri, ConnectionSettings& settings) {
    if (!IsTlsScheme(uri.scheme)) return socket;
    std::string roots = std::move(settings.trustedRootCertBundle);
    if (settings.certificate) {
        return std::make_shared<Crypto::ClientTLSStream>(std::move(socket), !settings.ignoreSSLErrors, uri.host,
                                                         std::move(roots), *settings.certificate);
    }
    return std::make_shared<Crypto::ClientTLSStream>(std::move(socket), !settings.ignoreSSLErrors, uri.host,
                                                     std::move(roots));
}

// The socket's time-outs bound every wait from here on, the TLS handshake's first. A socket
// that did not connect fails here, named by `address`, rather than as a first write that
// says nothing of why.
std::shared_ptr<Stream> OpenOver(std::shared_ptr<Streams::NetworkStream> socket, const std::string& address,
                                 const Uri& uri, ConnectionSettings settings) {
    // Asked before CanWrite, so that a connect that ran out of time is reported as a time-out and
    // not as a general connection failure.
    if (socket->TimedOut()) internal::ThrowTimedOut();
    if (!socket->CanWrite())
        throw std::runtime_error("Could not connect to " + address + ": " + socket->ConnectError());
    socket->SetRecvTimeout(settings.idleTimeout);
    socket->SetSendTimeout(settings.idleTimeout);
    std::shared_ptr<Stream> connection;
    try {
        // The socket is copied, not moved, because the handler below and the final wrapper still
        // need it.
        connection = SecureIfAsked(socket, uri, settings);
    } catch (const std::exception&) {
        // A time-out during the handshake surfaces as some TLS error; the socket knows the real
        // cause, so that takes precedence.
        if (socket->TimedOut()) internal::ThrowTimedOut();
        throw;
    }
    return std::make_shared<internal::TimedConnection>(std::move(connection), std::move(socket));
}

// A line break inside a value would end its header early and let the remainder pass as a header of
// its own.
void RefuseHeadBreak(std::string_view text, const char* what) {
    if (internal::BreaksHeadLine(text)) throw std::runtime_error(std::string("CR, LF or NUL in the request ") + what);
}

// The request target with spaces and control bytes percent-encoded, so that none can end
// the request line early.
std::string EncodeTarget(const std::string& target) {
    constexpr std::string_view kHex = Framework::internal::kUpperHexDigits;
    std::string encoded;
    encoded.reserve(target.size());
    for (char c : target) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the comparison
        // below. As unsigned they pass through unchanged, and so does "%", which keeps existing
        // escapes from being encoded twice.
        auto byte = static_cast<uint8_t>(c);
        if (byte > 0x20 && byte != 0x7F) {
            encoded.push_back(c);
            continue;
        }
        encoded.push_back('%');
        // The high half of the byte comes first: a space (0x20) becomes "%20" and a line feed
        // (0x0A) "%0A".
        encoded.push_back(kHex[byte >> 4]);
        encoded.push_back(kHex[byte & 0x0F]);
    }
    return encoded;
}

}  // namespace

// Answers null for a scheme that is neither plain nor TLS, but throws when the connection itself
// fails, so callers have two outcomes to handle.
std::shared_ptr<Stream> OpenTcp(const Uri& uri, ConnectionSettings settings) {
    if (!IsPlainScheme(uri.scheme) && !IsTlsScheme(uri.scheme)) return nullptr;
    auto socket = std::make_shared<Streams::NetworkStream>(
        uri.host, uri.GetPort(), /*datagram=*/false, /*broadcast=*/false, /*flag=*/false, settings.connectTimeout);
    return OpenOver(std::move(socket), uri.host + ":" + std::to_string(uri.GetPort()), uri, std::move(settings));
}

// The path only picks the socket. The URL's scheme still decides on TLS, and its host is the name
// given to the TLS stream.
std::shared_ptr<Stream> OpenLocal(std::string unixPath, const Uri& uri, ConnectionSettings settings) {
    if (!IsPlainScheme(uri.scheme) && !IsTlsScheme(uri.scheme)) return nullptr;
    auto socket = std::make_shared<Streams::NetworkStream>(unixPath, /*listen=*/false);
    return OpenOver(std::move(socket), unixPath, uri, std::move(settings));
}

// The request line, "Host" and every header value in dictionary order, written in one piece.
void WriteRequestHead(Stream& strm, const std::string& method, const Uri& uri, const HttpDictionary& headers) {
    RefuseHeadBreak(method, "method");
    std::string hostPort = uri.HostPort();
    RefuseHeadBreak(hostPort, "host");
    std::string head = method + " " + EncodeTarget(uri.GetPathAndQuery()) + " HTTP/1.1\r\nHost: " + hostPort + "\r\n";
    for (const auto& [name, values] : headers.entries) {
        RefuseHeadBreak(name, "header name");
        // A name with several values gives one header line per value, and a name without values
        // gives none.
        for (const std::string& value : values) {
            RefuseHeadBreak(value, "header value");
            head += name;
            head += ": ";
            head += value;
            head += "\r\n";
        }
    }
    // The empty line that ends the head; without it the server would go on waiting for headers.
    head += "\r\n";
    internal::WriteText(strm, head);
}

}  // namespace Velmor::Framework::Http::internal
