#pragma once

#include <memory>
#include <string>

#include "framework/filesystem/VFS.hpp"

namespace Velmor::Framework::Filesystem {

// The filesystem interface over the operating system's own files. A path becomes a
// system path text (segments joined with '/', a leading '/' when absolute), which goes to
// std::filesystem or to the platform's file calls. The absolute root itself is not
// reachable: its text is empty, so Stat fails and EnumeratePaths yields nothing there. Operations
// that change the filesystem throw std::filesystem::filesystem_error when the system
// refuses; Stat answers false and OpenFile gives a stream that can neither read nor write
// instead. Stat describes an entry itself, not what a symbolic link leads to, so a link
// to a directory is not a directory to DirectoryExists and the recursive delete removes
// the link without entering it. No state and no lock: usable from any thread.
class LocalFilesystem : public VFS {
public:
    ~LocalFilesystem() override;

    // A FileStream opened on the system path with `mode` unchanged.
    std::shared_ptr<Streams::Stream> OpenFile(const VFSPath& path, const std::string& mode) override;
    // Creates the directory and every missing one above it; an existing one is no error.
    void CreateDirectory(const VFSPath& path) override;
    // Removes a file, a link or an empty directory; a missing entry is no error.
    void DeleteDirectory(const VFSPath& path) override;
    // A link at `link` holding the system path of `existing` as its target text.
    void CreateSymlink(const VFSPath& existing, const VFSPath& link) override;
    void CreateHardlink(const VFSPath& existing, const VFSPath& link) override;
    // The same operation as DeleteDirectory.
    void DeleteFile(const VFSPath& path) override;
    // The entries in the order the system lists them, "." and ".." left out; nothing for
    // a path that is not a directory. Each entry is the given path with the entry's name
    // as its last segment.
    VFSPathEnumerator EnumeratePaths(const VFSPath& path) override;
    // A rename; files and directories alike.
    void MoveFile(const VFSPath& source, const VFSPath& destination) override;
    void MoveDirectory(const VFSPath& source, const VFSPath& destination) override;
    VFSPath ReadLink(const VFSPath& path) override;
    // "/a/b" for the absolute path a, b; "a/b" for the relative one; "" for the root and
    // for the current directory. Empty segments are left out.
    std::string VFSPathToSystem(const VFSPath& path) override;
    // Split at '/' only (a '\' belongs to a name here); absolute when it starts with '/'.
    VFSPath SystemToVFSPath(const std::string& path) override;
    // Sets the modification and access times, to the second.
    void SetDate(const VFSPath& path, const Date::DateTime& lastWrite, const Date::DateTime& lastAccess) override;
    // The entry's own status; blocks are counted in 512-byte units of the size.
    [[nodiscard]] bool Stat(const VFSPath& path, StatData& data) override;
    // The fixed figures of the base.
    [[nodiscard]] bool StatVFS(const VFSPath& path, StatVFSData& data) override;
    // Sets the permission bits of `mode` (the type bits are ignored).
    void Chmod(const VFSPath& path, uint32_t mode) override;
    void Chown(const VFSPath& path, uint32_t userId, uint32_t groupId) override;
    // Creates the lock file exclusively, retrying every 100 ms up to ten times. Throws
    // std::runtime_error "Lock acquisition timed out for <path>" when the file stays,
    // and "Failed to acquire lock on <path>: <reason>" for any other failure.
    void Lock(const VFSPath& path) override;
    // Removes the lock file; never fails.
    void Unlock(const VFSPath& path) override;
    // Creates a FIFO with the permission bits of `mode`; answers 0.
    uint8_t CreateFIFO(const VFSPath& path, uint32_t mode) override;
    std::shared_ptr<FSWatcher> CreateWatcher(std::shared_ptr<VFS> vfs, const VFSPath& path) override;
};

// The process-wide local filesystem, from static initialisation to exit.
extern std::shared_ptr<VFS> LocalFS;

}  // namespace Velmor::Framework::Filesystem
