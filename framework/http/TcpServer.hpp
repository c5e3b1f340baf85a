#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>

struct sockaddr;
struct sockaddr_storage;

namespace Velmor::Framework::Streams {

class NetworkStream;

// A listening socket whose GetStream accepts the next connection. Set-up failures
// leave it invalid and print one line to standard output. Not thread-safe.
class TcpServer {
public:
    // IPv4 listener on all interfaces; port 0 listens on 127.0.0.1 at a port the system picks.
    TcpServer(uint16_t port, int backlog);
    explicit TcpServer(int backlog);
    TcpServer(std::string ip, uint16_t port, int backlog);
    // Local-domain listener at `path` (cut to 107 bytes).
    TcpServer(std::string path, int backlog);
    // Wraps an existing listening handle. Constrained to a real bool so that TcpServer(0, 10)
    // means port 0 with a backlog of 10.
    template <std::same_as<bool> Owns>
    TcpServer(int sock, Owns owns) : sock(sock), owns(owns), valid(sock >= 0) {}
    ~TcpServer();

    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // Accepts the next connection: owned and valid, with the peer's address; null on failure.
    std::shared_ptr<NetworkStream> GetStream(std::string& ip, uint16_t& port);
    uint16_t GetPort();
    bool IsValid();
    // Why a listener made here is not valid: the address and the system's reason (such as
    // "0.0.0.0:8080: Address already in use"); the empty text while it is valid, and for a
    // wrapped handle.
    const std::string& Failure() const { return failure; }
    // Makes every GetStream, those blocked in another thread included, answer null from now
    // on; the handle stays open until Close. Safe beside GetStream on other threads.
    void StopAccepting();
    // Closes the handle, owned or not.
    void Close();

private:
    void Listen(int backlog, bool printFailure, const std::string& address);

    int sock = -1;
    bool owns = true;
    bool valid = false;
    std::string failure;
};

// Stores `port` in an IPv4 address; other families are left as they are.
void SetPortA(sockaddr* address, uint16_t port);
// Zeroes `storage`; a dotted IPv4 text fills it (port 0) and answers true.
[[nodiscard]] bool IPParse(std::string text, sockaddr_storage* storage);
// The dotted text of an IPv4 address; the empty text for any other family.
std::string StringifyIP(sockaddr* address);

}  // namespace Velmor::Framework::Streams
