#include "framework/filesystem/LocalFilesystem.hpp"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/core/FileStream.hpp"
#include "framework/filesystem/FSWatcher.hpp"
#include "framework/filesystem/internal/Entries.hpp"

namespace Velmor::Framework::Filesystem {

namespace fs = std::filesystem;

std::shared_ptr<VFS> LocalFS = std::make_shared<LocalFilesystem>();

namespace {

constexpr int kLockAttempts = 10;
constexpr uint32_t kLockRetryDelayMs = 100;

// Stat counts blocks in these units, whatever the filesystem's own block size.
constexpr uint64_t kStatBlockSize = 512;

constexpr uint32_t kPermissionBits = 07777;

// Answer of CreateFIFO when the FIFO was made.
constexpr uint8_t kFIFOCreated = 0;

[[noreturn]] void ThrowSystemError(const char* what, const std::string& system, int error) {
    throw fs::filesystem_error(what, fs::path(system), std::error_code(error, std::generic_category()));
}

}  // namespace

LocalFilesystem::~LocalFilesystem() = default;

std::shared_ptr<Streams::Stream> LocalFilesystem::OpenFile(const VFSPath& path, const std::string& mode) {
    return std::make_shared<Streams::FileStream>(fs::path(VFSPathToSystem(path)), mode);
}

void LocalFilesystem::CreateDirectory(const VFSPath& path) { fs::create_directories(VFSPathToSystem(path)); }

void LocalFilesystem::DeleteDirectory(const VFSPath& path) { fs::remove(VFSPathToSystem(path)); }

void LocalFilesystem::CreateSymlink(const VFSPath& existing, const VFSPath& link) {
    // A POSIX link is the same whether its target is a directory or not.
    fs::create_symlink(VFSPathToSystem(existing), VFSPathToSystem(link));
}

void LocalFilesystem::CreateHardlink(const VFSPath& existing, const VFSPath& link) {
    fs::create_hard_link(VFSPathToSystem(existing), VFSPathToSystem(link));
}

void LocalFilesystem::DeleteFile(const VFSPath& path) { fs::remove(VFSPathToSystem(path)); }

VFSPathEnumerator LocalFilesystem::EnumeratePaths(const VFSPath& path) {
    std::string system = VFSPathToSystem(path);
    if (!fs::is_directory(fs::status(system))) return VFSPathEnumerator();
    auto listing = std::make_shared<fs::directory_iterator>(system);
    auto moveNext = [listing, path](VFSPath& out) {
        if (*listing == fs::directory_iterator()) return false;
        out = internal::AppendName(path, (*listing)->path().filename().string());
        ++*listing;
        return true;
    };
    // Assigning the end iterator closes the directory at once, while the last copy of the
    // producer may still hold the shared iterator object.
    auto destroy = [listing] { *listing = fs::directory_iterator(); };
    return VFSPathEnumerator(std::move(moveNext), std::move(destroy));
}

void LocalFilesystem::MoveFile(const VFSPath& source, const VFSPath& destination) {
    fs::rename(VFSPathToSystem(source), VFSPathToSystem(destination));
}

void LocalFilesystem::MoveDirectory(const VFSPath& source, const VFSPath& destination) {
    fs::rename(VFSPathToSystem(source), VFSPathToSystem(destination));
}

VFSPath LocalFilesystem::ReadLink(const VFSPath& path) {
    return SystemToVFSPath(fs::read_symlink(VFSPathToSystem(path)).string());
}

std::string LocalFilesystem::VFSPathToSystem(const VFSPath& path) {
    // The absolute root stays an empty text, on which every system call fails: a
    // default-constructed path handed to DeleteDirectoryRecurse must not reach "/".
    std::string text;
    for (const std::string& part : path.parts) {
        // "a//b" names "a/b" here, and an empty first segment must not turn a relative
        // path into an absolute one.
        if (part.empty()) continue;
        if (!path.relative || !text.empty()) text += '/';
        text += part;
    }
    return text;
}

VFSPath LocalFilesystem::SystemToVFSPath(const std::string& path) {
    // The rules of a URI path are those of a system path here: '/' alone separates, a
    // leading '/' makes it absolute, and no segment is a drive.
    return VFSPath::ParseUriPath(path);
}

void LocalFilesystem::SetDate(const VFSPath& path, const Date::DateTime& lastWrite, const Date::DateTime& lastAccess) {
    std::string system = VFSPathToSystem(path);
    const timespec times[2] = {{static_cast<time_t>(lastAccess.ToEpoch()), 0},
                               {static_cast<time_t>(lastWrite.ToEpoch()), 0}};
    if (::utimensat(AT_FDCWD, system.c_str(), times, 0) != 0) ThrowSystemError("cannot set dates", system, errno);
}

bool LocalFilesystem::Stat(const VFSPath& path, StatData& data) {
    std::string system = VFSPathToSystem(path);
    struct stat info {};
    if (::lstat(system.c_str(), &info) != 0) return false;
    data.device = info.st_dev;
    data.inode = info.st_ino;
    data.mode = info.st_mode;
    data.hardLinks = info.st_nlink;
    data.userId = info.st_uid;
    data.groupId = info.st_gid;
    data.deviceId = info.st_rdev;
    data.size = static_cast<uint64_t>(info.st_size);
    data.blockSize = kStatBlockSize;
    data.blocks = data.size / kStatBlockSize;
    data.lastAccess = Date::DateTime(info.st_atim.tv_sec);
    data.lastModified = Date::DateTime(info.st_mtim.tv_sec);
    data.lastStatus = Date::DateTime(info.st_ctim.tv_sec);
    return true;
}

bool LocalFilesystem::StatVFS(const VFSPath& path, StatVFSData& data) { return VFS::StatVFS(path, data); }

void LocalFilesystem::Chmod(const VFSPath& path, uint32_t mode) {
    std::string system = VFSPathToSystem(path);
    if (::chmod(system.c_str(), mode & kPermissionBits) != 0) ThrowSystemError("cannot set permissions", system, errno);
}

void LocalFilesystem::Chown(const VFSPath& path, uint32_t userId, uint32_t groupId) {
    std::string system = VFSPathToSystem(path);
    if (::chown(system.c_str(), userId, groupId) != 0) ThrowSystemError("cannot set owner", system, errno);
}

void LocalFilesystem::Lock(const VFSPath& path) {
    std::string system = VFSPathToSystem(path);
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        // O_EXCL is the one atomic step, and it refuses a symbolic link planted at the path.
        int fd = ::open(system.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return;
        }
        int error = errno;
        if (error != EEXIST) {
            throw std::runtime_error("Failed to acquire lock on " + system + ": " +
                                     std::generic_category().message(error));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryDelayMs));
    }
    throw std::runtime_error("Lock acquisition timed out for " + system);
}

void LocalFilesystem::Unlock(const VFSPath& path) {
    std::error_code ignored;
    fs::remove(VFSPathToSystem(path), ignored);
}

uint8_t LocalFilesystem::CreateFIFO(const VFSPath& path, uint32_t mode) {
    std::string system = VFSPathToSystem(path);
    if (::mkfifo(system.c_str(), mode & kPermissionBits) != 0) ThrowSystemError("cannot create FIFO", system, errno);
    return kFIFOCreated;
}

std::shared_ptr<FSWatcher> LocalFilesystem::CreateWatcher(std::shared_ptr<VFS> vfs, const VFSPath& path) {
    return VFS::CreateWatcher(std::move(vfs), path);
}

VFSPath VFSPath::GetAbsoluteCurrentDirectory() { return LocalFS->SystemToVFSPath(fs::current_path().string()); }

void VFSPath::SetAbsoluteCurrentDirectory(const VFSPath& path) { fs::current_path(LocalFS->VFSPathToSystem(path)); }

VFSPath VFSPath::MakeAbsolute() const { return MakeAbsolute(GetAbsoluteCurrentDirectory()); }

VFSPath VFSPath::MakeRelative() const { return MakeRelative(GetAbsoluteCurrentDirectory()); }

}  // namespace Velmor::Framework::Filesystem
