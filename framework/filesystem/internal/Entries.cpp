/*
 * Helps filesystem operations build the path of a listed entry and notice when two paths lead to
 * one file.
 */
#include "framework/filesystem/internal/Entries.hpp"

#include <utility>

namespace Velmor::Framework::Filesystem::internal {

VFSPath AppendName(VFSPath directory, const std::string& name) {
    if (!name.empty()) directory.parts.push_back(name);
    return directory;
}

bool IsSameEntry(VFS& vfs, const VFSPath& left, const VFSPath& right) {
    // Equal paths match without a Stat call, so this also holds for an entry that does not exist.
    if (left == right) return true;
    StatData leftData;
    StatData rightData;
    if (!vfs.Stat(left, leftData) || !vfs.Stat(right, rightData)) return false;
    // A filesystem without file numbers reports 0 for every entry.
    return leftData.inode != 0 && leftData.inode == rightData.inode && leftData.device == rightData.device;
}

}  // namespace Velmor::Framework::Filesystem::internal
