#include "framework/filesystem/VFS.hpp"

#include <optional>

#include "framework/filesystem/FSWatcher.hpp"
#include "framework/filesystem/internal/Entries.hpp"

namespace Velmor::Framework::Filesystem {

namespace {

// The buffer of the default MoveFile's stream copy.
constexpr uint64_t kMoveCopyBufferSize = 1024;

constexpr uint64_t kDefaultVFSBlockSize = 512;
constexpr uint64_t kDefaultVFSCount = 10'000'000'000'000;
constexpr uint64_t kDefaultVFSId = 85138;
constexpr uint64_t kDefaultVFSMaxNameLength = 255;

// What CreateFIFO answers when it created nothing.
constexpr uint8_t kFIFONotCreated = 255;

// The entry's type code, or nothing when Stat fails.
std::optional<uint32_t> EntryType(VFS& vfs, const VFSPath& path) {
    StatData data;
    if (!vfs.Stat(path, data)) return std::nullopt;
    // The mask strips the permission bits: mode 0x41ED gives 0x4000, a directory, and 0x81A4 gives
    // 0x8000, a regular file.
    return data.mode & kStatTypeMask;
}

// Compares the whole code, not single bits: a block device (0x6000) contains the directory bit
// (0x4000) and would pass a bit test for a directory.
bool EntryTypeIs(VFS& vfs, const VFSPath& path, uint32_t type) {
    std::optional<uint32_t> found = EntryType(vfs, path);
    return found && *found == type;
}

}  // namespace

// The header declares the destructor pure virtual, but destroying a derived object still calls it,
// so it needs a definition.
VFS::~VFS() = default;

void VFS::CreateDirectory(const VFSPath&) {}
void VFS::DeleteDirectory(const VFSPath&) {}
void VFS::CreateSymlink(const VFSPath&, const VFSPath&) {}
void VFS::CreateHardlink(const VFSPath&, const VFSPath&) {}
void VFS::DeleteFile(const VFSPath&) {}

void VFS::DeleteDirectoryRecurse(const VFSPath& path) {
    if (!DirectoryExists(path)) return;
    // DirectoryExists answers from Stat of the entry itself, so a link to a directory is
    // removed as a file and the walk never leaves the tree through it.
    for (const VFSPath& entry : EnumeratePaths(path)) {
        if (DirectoryExists(entry)) {
            DeleteDirectoryRecurse(entry);
        } else {
            DeleteFile(entry);
        }
    }
    // Comes after the loop because the entries have to go first. The loop's own enumerator has
    // been destroyed by now as well.
    DeleteDirectory(path);
}

void VFS::MoveFile(const VFSPath& source, const VFSPath& destination) {
    // Opening the destination for writing would empty a source that it names.
    if (internal::IsSameEntry(*this, source, destination)) return;
    {
        // The source is opened and checked first, so an unreadable one returns before "wb" can
        // create or empty the destination. The inner block drops both stream references before
        // DeleteFile runs.
        std::shared_ptr<Streams::Stream> from = OpenFile(source, "rb");
        if (!from->CanRead()) return;
        std::shared_ptr<Streams::Stream> to = OpenFile(destination, "wb");
        if (!to->CanWrite()) return;
        from->CopyTo(to, kMoveCopyBufferSize);
    }
    DeleteFile(source);
}

void VFS::MoveDirectory(const VFSPath& source, const VFSPath& destination) {
    for (const VFSPath& entry : EnumeratePaths(source)) {
        // Only the last segment carries over: entry /a/b.txt moved from /a to /c becomes /c/b.txt.
        VFSPath target = internal::AppendName(destination, entry.GetFileName());
        if (DirectoryExists(entry)) {
            // The nested call finishes with its own DeleteDirectory, so a subdirectory is dealt
            // with before its parent.
            MoveDirectory(entry, target);
        } else {
            MoveFile(entry, target);
        }
    }
    DeleteDirectory(source);
}

VFSPath VFS::ReadLink(const VFSPath&) { return VFSPath(); }

void VFS::SetDate(const VFSPath&, const Date::DateTime&, const Date::DateTime&) {}

// The path plays no part in the answer. Free and available equal the total, so a caller computes
// zero used space, and 512 * 10^13 = 5.12 * 10^15 bytes still fits in 64 bits.
bool VFS::StatVFS(const VFSPath&, StatVFSData& data) {
    data.blockSize = kDefaultVFSBlockSize;
    data.fragmentSize = kDefaultVFSBlockSize;
    data.blocks = kDefaultVFSCount;
    data.blocksFree = kDefaultVFSCount;
    data.blocksAvailable = kDefaultVFSCount;
    data.totalInodes = kDefaultVFSCount;
    data.freeInodes = kDefaultVFSCount;
    data.availableInodes = kDefaultVFSCount;
    data.fsId = kDefaultVFSId;
    data.flags = 0;
    data.maxNameLength = kDefaultVFSMaxNameLength;
    return true;
}

void VFS::Chmod(const VFSPath&, uint32_t) {}
void VFS::Chown(const VFSPath&, uint32_t, uint32_t) {}
void VFS::Lock(const VFSPath&) {}
void VFS::Unlock(const VFSPath&) {}

uint8_t VFS::CreateFIFO(const VFSPath&, uint32_t) { return kFIFONotCreated; }

void VFS::Close() {}

std::shared_ptr<FSWatcher> VFS::CreateWatcher(std::shared_ptr<VFS> vfs, const VFSPath& path) {
    return std::make_shared<FSWatcher>(std::move(vfs), path);
}

bool VFS::DirectoryExists(const VFSPath& path) { return EntryTypeIs(*this, path, kStatTypeDirectory); }

// Not the negation of DirectoryExists: when Stat fails, both answer false.
bool VFS::FileExists(const VFSPath& path) {
    std::optional<uint32_t> type = EntryType(*this, path);
    return type && *type != kStatTypeDirectory;
}

bool VFS::RegularFileExists(const VFSPath& path) { return EntryTypeIs(*this, path, kStatTypeRegularFile); }

bool VFS::SymlinkExists(const VFSPath& path) { return EntryTypeIs(*this, path, kStatTypeSymlink); }

bool VFS::CharacterDeviceExists(const VFSPath& path) { return EntryTypeIs(*this, path, kStatTypeCharacterDevice); }

bool VFS::BlockDeviceExists(const VFSPath& path) { return EntryTypeIs(*this, path, kStatTypeBlockDevice); }

bool VFS::FIFOFileExists(const VFSPath& path) { return EntryTypeIs(*this, path, kStatTypeFIFO); }

bool VFS::SocketFileExists(const VFSPath& path) { return EntryTypeIs(*this, path, kStatTypeSocket); }

bool VFS::SpecialFileExists(const VFSPath& path) {
    std::optional<uint32_t> type = EntryType(*this, path);
    // The optional is tested first, since reading an empty one is undefined behaviour.
    return type && *type != kStatTypeDirectory && *type != kStatTypeRegularFile;
}

void VFS::GetDate(const VFSPath& path, Date::DateTime& lastWrite, Date::DateTime& lastAccess) {
    // Stat fills a local record, so a failing call cannot leave half-written dates with the
    // caller.
    StatData data;
    if (!Stat(path, data)) return;
    lastWrite = data.lastModified;
    lastAccess = data.lastAccess;
}

}  // namespace Velmor::Framework::Filesystem
