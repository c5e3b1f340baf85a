#pragma once

#include <string>
#include <string_view>

#include "framework/filesystem/VFSPath.hpp"

namespace Velmor::Framework::Http::internal {

// URL paths split at '/' alone, and a segment ending in ':' is a name like any other: the
// drive rule of file paths would turn "/a:" into "a:/", another resource.

// `path` printed as a URL path: "/" and the segments joined with '/', whatever its flag.
std::string UrlPathText(const Filesystem::VFSPath& path);

// `path` with empty and "." segments dropped and each ".." taking the segment before it
// (never above the root), printed as UrlPathText does; no trailing "/".
std::string NormaliseUrlPath(std::string_view path);

}  // namespace Velmor::Framework::Http::internal
