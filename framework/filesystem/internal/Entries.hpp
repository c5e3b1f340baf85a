#pragma once

#include <string>

#include "framework/filesystem/VFS.hpp"

namespace Velmor::Framework::Filesystem::internal {

// `directory` followed by the entry name `name` as one segment (nothing for an empty
// name). A name is never parsed: on this platform '\' is an ordinary byte of a file
// name, and splitting a listed name such as "..\..\x" would lead out of the directory.
VFSPath AppendName(VFSPath directory, const std::string& name);

// True when `left` and `right` name one entry of `vfs`: the same path, or two names of
// one existing file (equal device and non-zero file number). Copying a file onto itself
// opens the destination for writing first and would empty the source.
bool IsSameEntry(VFS& vfs, const VFSPath& left, const VFSPath& right);

}  // namespace Velmor::Framework::Filesystem::internal
