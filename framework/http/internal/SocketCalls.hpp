#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>

#include "framework/http/NetworkStream.hpp"

namespace Velmor::Framework::Http::internal {

// Prints `prefix` and the system's text for errno as one line, flushed.
void PrintErrno(FILE* destination, const char* prefix);
// A local-domain address for `path`, cut to the room sockaddr_un has.
sockaddr_un UnixAddress(const std::string& path);
// Removes a socket file left at the address by an earlier run; anything else stays.
void RemoveStaleSocket(const sockaddr_un& address);
// The port of an IPv4 address; 0 for other families.
uint16_t PeerPort(const sockaddr_storage& address);
// The local port a handle is bound to; 0 when unknown or not IPv4.
uint16_t LocalPort(int sock);
// Accepts one connection from a listening handle into a new owned stream, with the peer's
// address; null on failure.
std::shared_ptr<Streams::NetworkStream> AcceptFrom(int sock, std::string& ip, uint16_t& port);

}  // namespace Velmor::Framework::Http::internal
