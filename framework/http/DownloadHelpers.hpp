#pragma once

#include <memory>
#include <string>

#include "framework/core/Stream.hpp"
#include "framework/filesystem/VFS.hpp"
#include "framework/filesystem/VFSPath.hpp"

namespace Velmor::Framework::Http {

// One GET exchange of the HTTP client (redirects followed, the server's certificate
// verified) whose body is delivered as a text, into a stream or into a file. Every failure
// throws: a final status outside 200 to 299 as std::runtime_error "Status code does not
// indicate success: " with the code and its reason phrase, and whatever the exchange or
// the destination raises. A text holds at most HttpRequest::kDefaultMaxStringBodyLength
// bytes; a longer body throws "Response body too large". The UnixSocket forms reach the server over the local-domain
// socket at `unixSocket` instead of TCP. Each call blocks its thread until done.

std::string DownloadToStringSimple(std::string url);
std::string DownloadUnixSocketToStringSimple(std::string unixSocket, std::string url);

// Copies the body into `strm` and flushes it; a null `strm` throws "strm is null" before
// anything is sent.
void DownloadToStreamSimple(std::string url, std::shared_ptr<Streams::Stream> strm);
void DownloadUnixSocketToStreamSimple(std::string unixSocket, std::string url, std::shared_ptr<Streams::Stream> strm);

// Writes the body to the file at `path`, created or truncated before the request is sent
// (so a failed download leaves it empty), on `vfs` or on the local filesystem. A null
// `vfs` throws "vfs is null"; a file that cannot be opened for writing, "strm is null".
void DownloadToFileSimple(std::string url, Filesystem::VFSPath path);
void DownloadToFileSimple(std::string url, std::shared_ptr<Filesystem::VFS> vfs, Filesystem::VFSPath path);
void DownloadUnixSocketToFileSimple(std::string unixSocket, std::string url, Filesystem::VFSPath path);
void DownloadUnixSocketToFileSimple(std::string unixSocket, std::string url, std::shared_ptr<Filesystem::VFS> vfs,
                                    Filesystem::VFSPath path);

}  // namespace Velmor::Framework::Http
