#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/core/Date.hpp"
#include "framework/core/Stream.hpp"
#include "framework/filesystem/VFSPath.hpp"
#include "framework/filesystem/VFSPathEnumerator.hpp"

namespace Velmor::Framework::Filesystem {

class FSWatcher;

// Entry types: `StatData::mode` masked with kStatTypeMask, with the POSIX codes.
inline constexpr uint32_t kStatTypeMask = 0xF000;
inline constexpr uint32_t kStatTypeFIFO = 0x1000;
inline constexpr uint32_t kStatTypeCharacterDevice = 0x2000;
inline constexpr uint32_t kStatTypeDirectory = 0x4000;
inline constexpr uint32_t kStatTypeBlockDevice = 0x6000;
inline constexpr uint32_t kStatTypeRegularFile = 0x8000;
inline constexpr uint32_t kStatTypeSymlink = 0xA000;
inline constexpr uint32_t kStatTypeSocket = 0xC000;

// What VFS::Stat reports about one entry. The bits of `mode` below 0x1000 are the
// permission bits as the filesystem reports them.
struct StatData {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint32_t mode = 0;
    uint64_t hardLinks = 0;
    uint32_t userId = 0;
    uint32_t groupId = 0;
    uint64_t deviceId = 0;
    uint64_t size = 0;
    uint64_t blockSize = 0;
    uint64_t blocks = 0;
    Date::DateTime lastAccess;
    Date::DateTime lastModified;
    Date::DateTime lastStatus;
};

// What VFS::StatVFS reports about a filesystem, in the order of the POSIX statvfs record.
struct StatVFSData {
    uint64_t blockSize = 0;
    uint64_t fragmentSize = 0;
    uint64_t blocks = 0;
    uint64_t blocksFree = 0;
    uint64_t blocksAvailable = 0;
    uint64_t totalInodes = 0;
    uint64_t freeInodes = 0;
    uint64_t availableInodes = 0;
    uint64_t fsId = 0;
    uint64_t flags = 0;
    uint64_t maxNameLength = 0;
};

// The abstract filesystem: operations on VFSPath values that a concrete filesystem
// overrides. Always held through std::shared_ptr<VFS>. Where the base gives a default it
// does nothing, answers a fixed value, or is built from the other virtual operations
// (recursive delete, moving by copying), so a filesystem that supports little overrides
// little. The base reports no failures of its own: the defaults let every exception of the
// operations they call pass, and a composite operation that fails half way is not undone.
// The base holds no state and takes no lock; any locking is the concrete filesystem's.
class VFS {
public:
    // A stream on the file, never null: a file that cannot be opened in `mode` ("rb",
    // "wb", ... as FileStream takes them) gives a stream that can neither read nor write.
    virtual std::shared_ptr<Streams::Stream> OpenFile(const VFSPath& path, const std::string& mode) = 0;
    virtual void CreateDirectory(const VFSPath& path);
    virtual void DeleteDirectory(const VFSPath& path);
    // `existing` is the entry the new link at `link` will reach.
    virtual void CreateSymlink(const VFSPath& existing, const VFSPath& link);
    virtual void CreateHardlink(const VFSPath& existing, const VFSPath& link);
    virtual void DeleteFile(const VFSPath& path);
    // Removes a directory and everything below it, entry by entry; a path that is not a
    // directory is left alone. Entries that are not directories, links to directories
    // included, are removed with DeleteFile and never entered.
    virtual void DeleteDirectoryRecurse(const VFSPath& path);
    // The entries of a directory as full paths (the directory's path and the entry's
    // name); nothing for a path that is not a directory.
    virtual VFSPathEnumerator EnumeratePaths(const VFSPath& path) = 0;
    // Copies the file to `destination`, then deletes the source. Nothing is created or
    // removed when the source cannot be read, and the source stays when the destination
    // cannot be written or names the source itself.
    virtual void MoveFile(const VFSPath& source, const VFSPath& destination);
    // Moves every entry of `source` into `destination` (which must be writable as it
    // stands: no directory is created), then deletes `source`.
    virtual void MoveDirectory(const VFSPath& source, const VFSPath& destination);
    // The target of a symbolic link; the default answers the absolute root.
    virtual VFSPath ReadLink(const VFSPath& path);
    // Conversions between a path and the filesystem's own text form.
    virtual std::string VFSPathToSystem(const VFSPath& path) = 0;
    virtual VFSPath SystemToVFSPath(const std::string& path) = 0;
    virtual void SetDate(const VFSPath& path, const Date::DateTime& lastWrite, const Date::DateTime& lastAccess);
    // True with `data` filled when the entry exists; on false `data` is not to be trusted.
    [[nodiscard]] virtual bool Stat(const VFSPath& path, StatData& data) = 0;
    // The default fills fixed figures (512-byte blocks, 10^13 of everything, fsId 85138,
    // names up to 255 bytes) and answers true.
    [[nodiscard]] virtual bool StatVFS(const VFSPath& path, StatVFSData& data);
    virtual void Chmod(const VFSPath& path, uint32_t mode);
    virtual void Chown(const VFSPath& path, uint32_t userId, uint32_t groupId);
    // An advisory lock between processes and threads that agree on `path`.
    virtual void Lock(const VFSPath& path);
    virtual void Unlock(const VFSPath& path);
    // The default creates nothing and answers 255.
    virtual uint8_t CreateFIFO(const VFSPath& path, uint32_t mode);
    virtual ~VFS() = 0;
    virtual void Close();
    // A watcher on `path` of `vfs` (which should be this filesystem). The default is a
    // plain FSWatcher that can be switched but never reports a change.
    virtual std::shared_ptr<FSWatcher> CreateWatcher(std::shared_ptr<VFS> vfs, const VFSPath& path);

    // Type queries built on Stat; false when Stat fails.
    bool DirectoryExists(const VFSPath& path);
    // Any existing entry that is not a directory.
    bool FileExists(const VFSPath& path);
    bool RegularFileExists(const VFSPath& path);
    bool SymlinkExists(const VFSPath& path);
    bool CharacterDeviceExists(const VFSPath& path);
    bool BlockDeviceExists(const VFSPath& path);
    bool FIFOFileExists(const VFSPath& path);
    bool SocketFileExists(const VFSPath& path);
    // Any existing entry that is neither a directory nor a regular file.
    bool SpecialFileExists(const VFSPath& path);
    // The last write and access dates; both left as they were when Stat fails.
    void GetDate(const VFSPath& path, Date::DateTime& lastWrite, Date::DateTime& lastAccess);
};

}  // namespace Velmor::Framework::Filesystem
