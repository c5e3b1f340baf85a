/*
 * Wraps the server's socket calls: building a local-domain address and clearing its old file,
 * accepting a peer, and reading ports out of addresses. A failed port lookup or accept comes back
 * as 0 or null, and both port functions share one conversion, so a family other than IPv4 gives
 * port 0 in either.
 */
#include "framework/http/internal/SocketCalls.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Velmor::Framework::Http::internal {

namespace {

// Room for the path in sockaddr_un, leaving its terminating zero.
constexpr size_t kMaxUnixPath = sizeof(sockaddr_un::sun_path) - 1;

}  // namespace

void PrintErrno(FILE* destination, const char* prefix) {
    std::fprintf(destination, "%s%s\n", prefix, std::strerror(errno));
    std::fflush(destination);
}

sockaddr_un UnixAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and at most kMaxUnixPath bytes are copied, so the path stays
    // terminated even when it is cut.
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), kMaxUnixPath));
    return address;
}

// A stale socket file from an earlier run would make bind fail; anything else at the path is
// someone's data and stays.
void RemoveStaleSocket(const sockaddr_un& address) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a socket stays.
    if (::lstat(address.sun_path, &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(address.sun_path);
}

uint16_t PeerPort(const sockaddr_storage& address) {
    if (address.ss_family != AF_INET) return 0;
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

uint16_t LocalPort(int sock) {
    if (sock < 0) return 0;
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return PeerPort(address);
}

std::shared_ptr<Streams::NetworkStream> AcceptFrom(int sock, std::string& ip, uint16_t& port) {
    if (sock < 0) return nullptr;
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    int accepted;
    // A signal that interrupts the wait is no failure, so accept runs again.
    do {
        accepted = ::accept4(sock, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR);
    if (accepted < 0) return nullptr;
    // ip and port change only once a connection exists.
    ip = Streams::StringifyIP(reinterpret_cast<sockaddr*>(&address));
    port = PeerPort(address);
    return std::make_shared<Streams::NetworkStream>(accepted, /*owns=*/true);
}

}  // namespace Velmor::Framework::Http::internal
