// Fixture for the whole-body and pagemeta rows: answers every request on 127.0.0.1 with a
// body of the given size (or the bytes of the given file) and a Content-Length, one connection
// at a time, and prints its port first.
//   BodyServer BYTES
//   BodyServer --file PATH
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t sent = write(fd, data, length);
        if (sent <= 0) return false;
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

// Reads up to the blank line that ends the request head.
bool ReadHead(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        head.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool fromFile = argc == 3 && std::strcmp(argv[1], "--file") == 0;
    if (argc != 2 && !fromFile) return 2;
    std::vector<char> block(1 << 20, 'x');
    size_t bodySize = 0;
    if (fromFile) {
        std::ifstream in(argv[2], std::ios::binary);
        block.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        bodySize = block.size();
    } else {
        bodySize = std::strtoull(argv[1], nullptr, 10);
    }
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 1;
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(bodySize) +
        "\r\nConnection: close\r\n\r\n";
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        if (ReadHead(fd) && WriteAll(fd, head.data(), head.size())) {
            for (size_t left = bodySize; left > 0;) {
                const size_t piece = left < block.size() ? left : block.size();
                if (!WriteAll(fd, block.data() + (fromFile ? bodySize - left : 0), piece)) break;
                left -= piece;
            }
        }
        close(fd);
    }
}
