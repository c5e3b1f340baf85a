/*
 * Opens listening sockets on IPv4 or local-domain addresses and accepts connections from them.
 * Each constructor here creates a socket, binds it and ends in Listen, stopping at the first step
 * that fails with the reason kept in the failure text. GetStream and GetPort then work on the
 * handle this leaves behind. StopAccepting only shuts the socket down, while Close gives up the
 * handle. The free functions at the end convert between IPv4 text and socket addresses, and the
 * constructor taking an IP text builds its address with two of them.
 */
#include "framework/http/TcpServer.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "framework/core/internal/PrintLine.hpp"
#include "framework/http/NetworkStream.hpp"
#include "framework/http/internal/SocketCalls.hpp"

namespace Velmor::Framework::Streams {

namespace {

using Framework::internal::PrintLine;
using Http::internal::AcceptFrom;
using Http::internal::LocalPort;
using Http::internal::PrintErrno;
using Http::internal::RemoveStaleSocket;
using Http::internal::UnixAddress;

// "address: reason" for the failure errno tells of.
std::string FailureOf(const std::string& address) { return address + ": " + std::strerror(errno); }

}  // namespace

TcpServer::TcpServer(uint16_t port, int backlog) {
    std::string where = (port != 0 ? "0.0.0.0:" : "127.0.0.1:") + std::to_string(port);
    sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        // The reason is taken from errno before anything is printed, because output calls may
        // overwrite errno.
        failure = FailureOf(where);
        PrintLine(stdout, "FAILED TO CREATE SOCKET FOR SOME REASON");
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (port != 0) {
        // Lets a restarted server bind its fixed port while connections of the previous run still
        // linger in the system. It has to be set before bind to have an effect there.
        int one = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
    } else {
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        failure = FailureOf(where);
        PrintErrno(stdout, "FAILED TO BIND: ");
        Close();
        return;
    }
    Listen(backlog, /*printFailure=*/true, where);
}

TcpServer::TcpServer(int backlog) : TcpServer(static_cast<uint16_t>(0), backlog) {}

TcpServer::TcpServer(std::string ip, uint16_t port, int backlog) {
    std::string where = ip + ":" + std::to_string(port);
    sockaddr_storage address;
    // A bad text returns before a socket exists, so sock stays -1 and there is nothing to close.
    if (!IPParse(ip, &address)) {
        failure = where + ": not a dotted IPv4 address";
        return;
    }
    // Must follow IPParse, which zeroes the port and sets the family that SetPortA checks.
    SetPortA(reinterpret_cast<sockaddr*>(&address), port);
    sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        failure = FailureOf(where);
        return;
    }
    if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(sockaddr_in)) != 0) {
        failure = FailureOf(where);
        PrintErrno(stdout, "FAILED TO BIND: ");
        Close();
        return;
    }
    Listen(backlog, /*printFailure=*/false, where);
}

TcpServer::TcpServer(std::string path, int backlog) {
    sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        failure = FailureOf(path);
        return;
    }
    sockaddr_un address = UnixAddress(path);
    // bind fails on a path that already exists, so a leftover socket has to go first.
    RemoveStaleSocket(address);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        failure = FailureOf(path);
        PrintErrno(stdout, "FAILED TO BIND: ");
        Close();
        return;
    }
    Listen(backlog, /*printFailure=*/true, path);
}

void TcpServer::Listen(int backlog, bool printFailure, const std::string& address) {
    if (::listen(sock, backlog) != 0) {
        failure = FailureOf(address);
        if (printFailure) PrintLine(stdout, "FAILED TO LISTEN FOR SOME REASON");
        Close();
        return;
    }
    // Reached only after socket, bind and listen have all succeeded.
    valid = true;
}

TcpServer::~TcpServer() {
    if (owns) Close();
}

std::shared_ptr<NetworkStream> TcpServer::GetStream(std::string& ip, uint16_t& port) {
    return AcceptFrom(sock, ip, port);
}

uint16_t TcpServer::GetPort() { return LocalPort(sock); }

// Shutting a listening socket down wakes the accepts blocked on it, and every later one
// fails at once, on both IPv4 and local-domain sockets.
void TcpServer::StopAccepting() {
    // Leaves sock unchanged, so a thread still inside GetStream cannot meet a handle number that
    // was closed and reused.
    if (sock >= 0) ::shutdown(sock, SHUT_RDWR);
}

bool TcpServer::IsValid() { return valid; }

void TcpServer::Close() {
    if (sock >= 0) ::close(sock);
    // Makes a repeated Close, such as the destructor's after a failed bind, do nothing instead of
    // closing a number the process has since reused.
    sock = -1;
    valid = false;
}

// ---- address helpers ----

void SetPortA(sockaddr* address, uint16_t port) {
    if (address->sa_family == AF_INET) reinterpret_cast<sockaddr_in*>(address)->sin_port = htons(port);
}

bool IPParse(std::string text, sockaddr_storage* storage) {
    std::memset(storage, 0, sizeof(*storage));
    auto* address = reinterpret_cast<sockaddr_in*>(storage);
    // inet_pton answers 1 only for a well-formed address; 0 means bad text and -1 an unsupported
    // family.
    if (::inet_pton(AF_INET, text.c_str(), &address->sin_addr) != 1) {
        std::memset(storage, 0, sizeof(*storage));
        return false;
    }
    address->sin_family = AF_INET;
    return true;
}

std::string StringifyIP(sockaddr* address) {
    if (address->sa_family != AF_INET) return "";
    const auto* bytes = reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in*>(address)->sin_addr);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}

}  // namespace Velmor::Framework::Streams
