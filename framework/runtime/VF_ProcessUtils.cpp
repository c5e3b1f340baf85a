#include "framework/runtime/VF_ProcessUtils.hpp"

#include <array>
#include <climits>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Velmor::Framework {

namespace {

struct SizeUnit {
    uint64_t size;
    const char* text;
};

// Smallest unit first; the first entry is the count itself.
constexpr std::array<SizeUnit, 6> kBinaryUnits = {{
    {1, " Bytes"},
    {1ULL << 10, " kiB"},
    {1ULL << 20, " MiB"},
    {1ULL << 30, " GiB"},
    {1ULL << 40, " TiB"},
    {1ULL << 50, " PiB"},
}};
constexpr std::array<SizeUnit, 6> kDecimalUnits = {{
    {1, " Bytes"},
    {1'000ULL, " kB"},
    {1'000'000ULL, " MB"},
    {1'000'000'000ULL, " GB"},
    {1'000'000'000'000ULL, " TB"},
    {1'000'000'000'000'000ULL, " PB"},
}};

// Linux's own bound on a path handed to the system, terminating zero included.
constexpr size_t kMaxExecutablePath = PATH_MAX;

}  // namespace

std::string VF_FileSize(uint64_t bytes, bool binary) {
    if (bytes == 1) return "1 Byte";
    const auto& units = binary ? kBinaryUnits : kDecimalUnits;
    const SizeUnit* unit = &units.front();
    for (const SizeUnit& candidate : units) {
        if (bytes < candidate.size) break;
        unit = &candidate;
    }
    return std::to_string(bytes / unit->size) + unit->text;
}

std::string VF_GetExecutableName() {
    std::string path(kMaxExecutablePath, '\0');
    ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink cuts a long target silently; a result that fills the buffer may be cut.
    if (length <= 0 || static_cast<size_t>(length) >= path.size()) return "";
    path.resize(static_cast<size_t>(length));
    return path;
}

// A plain socket of the system's own: the runtime sits below the networking layer.
void VF_ConnectToSelf(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Whether anybody listened is nobody's business here: the connect only wakes an accept.
    [[maybe_unused]] int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::close(fd);
}

}  // namespace Velmor::Framework
