#include "framework/filesystem/FSHelpers.hpp"

#include <algorithm>
#include <utility>

#include "framework/core/StreamReader.hpp"
#include "framework/core/StreamWriter.hpp"
#include "framework/filesystem/internal/Entries.hpp"

namespace Velmor::Framework::Filesystem::Helpers {

namespace {

constexpr uint64_t kProgressBlockSize = 4096;
// The block of the copy without progress, and the growth step of reading a source that
// cannot seek.
constexpr uint64_t kPlainBlockSize = 1024;

std::shared_ptr<Streams::Stream> OpenForReading(VFS& vfs, const VFSPath& path) {
    std::shared_ptr<Streams::Stream> stream = vfs.OpenFile(path, "rb");
    return stream->CanRead() ? stream : nullptr;
}

std::shared_ptr<Streams::Stream> OpenForWriting(VFS& vfs, const VFSPath& path) {
    std::shared_ptr<Streams::Stream> stream = vfs.OpenFile(path, "wb");
    return stream->CanWrite() ? stream : nullptr;
}

void ReadAllOfLength(Streams::Stream& stream, uint64_t length, std::vector<uint8_t>& bytes) {
    bytes.resize(length);
    // A file that shrank since its length was taken gives fewer bytes, and its end must
    // not be padded with zeros.
    bytes.resize(stream.ReadBlock(bytes.data(), length));
}

void ReadAllGrowing(Streams::Stream& stream, std::vector<uint8_t>& bytes) {
    uint64_t count = 0;
    for (;;) {
        bytes.resize(count + kPlainBlockSize);
        uint64_t read = stream.ReadBlock(bytes.data() + count, kPlainBlockSize);
        if (read == 0) break;
        count += read;
    }
    bytes.resize(count);
}

// Whether a file copy may go ahead: the destination is absent or may be replaced, the
// source exists, and the two are not one file.
bool ShouldCopyFile(VFS& srcVfs, const VFSPath& srcPath, VFS& destVfs, const VFSPath& destPath, bool overwrite) {
    if (!overwrite && destVfs.FileExists(destPath)) return false;
    if (!srcVfs.FileExists(srcPath)) return false;
    return &srcVfs != &destVfs || !internal::IsSameEntry(srcVfs, srcPath, destPath);
}

// Opens both files and copies when both are usable; both are closed on return. Opening
// the destination empties it, so that waits until the source has opened for reading: a
// dangling link or a link to a directory passes FileExists, but must not cost an
// existing destination its content.
template <typename Copy>
void CopyOpenedFile(VFS& srcVfs, const VFSPath& srcPath, VFS& destVfs, const VFSPath& destPath, Copy&& copy) {
    std::shared_ptr<Streams::Stream> src = OpenForReading(srcVfs, srcPath);
    if (src == nullptr) return;
    std::shared_ptr<Streams::Stream> dest = OpenForWriting(destVfs, destPath);
    if (dest == nullptr) return;
    copy(std::move(src), std::move(dest));
}

// Linux's own bound on the links followed while resolving one path; a path that needs
// more is resolved no further (the system would refuse it with ELOOP).
constexpr int kMaxLinksFollowed = 40;

// The absolute path that `path` names on `vfs` once every link along it is followed and
// "." and ".." are applied as the system applies them: ".." after a link leaves the
// link's target, not the folder holding the link. The part that does not exist yet is
// taken as written.
VFSPath ResolvePath(VFS& vfs, const VFSPath& path) {
    VFSPath start = path.relative ? VFSPath(VFSPath::GetAbsoluteCurrentDirectory(), path) : path;
    // The segments still to walk, the next one last.
    std::vector<std::string> pending(start.parts.rbegin(), start.parts.rend());
    VFSPath resolved;
    int linksFollowed = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!resolved.parts.empty()) resolved.parts.pop_back();
            continue;
        }
        resolved.parts.push_back(std::move(part));
        if (linksFollowed == kMaxLinksFollowed || !vfs.SymlinkExists(resolved)) continue;
        ++linksFollowed;
        VFSPath target = vfs.ReadLink(resolved);
        resolved.parts.pop_back();
        if (!target.relative) resolved.parts.clear();
        pending.insert(pending.end(), target.parts.rbegin(), target.parts.rend());
    }
    return resolved;
}

// Whether `path` is `tree` or lies below it on `vfs`.
bool IsWithinTree(VFS& vfs, const VFSPath& tree, const VFSPath& path) {
    VFSPath resolvedTree = ResolvePath(vfs, tree);
    VFSPath resolvedPath = ResolvePath(vfs, path);
    return resolvedPath.parts.size() >= resolvedTree.parts.size() &&
           std::equal(resolvedTree.parts.begin(), resolvedTree.parts.end(), resolvedPath.parts.begin());
}

// Walks the source tree; `copyFile` copies one file to its target. Entries whose status
// cannot be read are skipped.
template <typename CopyOneFile>
void CopyTreeEntries(VFS& srcVfs, const VFSPath& srcPath, VFS& destVfs, const VFSPath& destPath,
                     const CopyOneFile& copyFile) {
    if (!srcVfs.DirectoryExists(srcPath)) return;
    destVfs.CreateDirectory(destPath);
    for (const VFSPath& entry : srcVfs.EnumeratePaths(srcPath)) {
        VFSPath target = internal::AppendName(destPath, entry.GetFileName());
        StatData data;
        if (!srcVfs.Stat(entry, data)) continue;
        uint32_t type = data.mode & kStatTypeMask;
        if (type == kStatTypeDirectory) {
            CopyTreeEntries(srcVfs, entry, destVfs, target, copyFile);
        } else if (type == kStatTypeRegularFile || type == kStatTypeSymlink) {
            // FIFOs, sockets and devices have no content to copy: opening a FIFO for
            // reading waits for a writer, a device may never end.
            copyFile(entry, target);
        }
    }
}

// A destination inside the source would meet itself in the listing and be copied into
// itself again, level after level, until paths grow too long for the system; that is
// refused before anything is created.
template <typename CopyOneFile>
void CopyTree(VFS& srcVfs, const VFSPath& srcPath, VFS& destVfs, const VFSPath& destPath, const CopyOneFile& copyFile) {
    if (!srcVfs.DirectoryExists(srcPath)) return;
    if (&srcVfs == &destVfs && IsWithinTree(srcVfs, srcPath, destPath)) return;
    CopyTreeEntries(srcVfs, srcPath, destVfs, destPath, copyFile);
}

}  // namespace

void ReadAllBytes(std::shared_ptr<VFS> vfs, const VFSPath& path, std::vector<uint8_t>& bytes) {
    std::shared_ptr<Streams::Stream> stream = OpenForReading(*vfs, path);
    if (stream == nullptr) return;
    // A FIFO opened by name claims to seek and answers -1, and the files of /proc answer
    // 0 while they have content: both are read as streams without a length.
    int64_t length = stream->CanSeek() ? stream->GetLength() : 0;
    if (length > 0) {
        ReadAllOfLength(*stream, static_cast<uint64_t>(length), bytes);
    } else {
        ReadAllGrowing(*stream, bytes);
    }
}

std::vector<uint8_t> ReadAllBytes(std::shared_ptr<VFS> vfs, const VFSPath& path) {
    std::vector<uint8_t> bytes;
    ReadAllBytes(std::move(vfs), path, bytes);
    return bytes;
}

void ReadAllText(std::shared_ptr<VFS> vfs, const VFSPath& path, std::string& text) {
    std::shared_ptr<Streams::Stream> stream = OpenForReading(*vfs, path);
    if (stream == nullptr) return;
    TextStreams::StreamReader(std::move(stream)).ReadToEnd(text);
}

std::string ReadAllText(std::shared_ptr<VFS> vfs, const VFSPath& path) {
    std::string text;
    ReadAllText(std::move(vfs), path, text);
    return text;
}

void ReadAllLines(std::shared_ptr<VFS> vfs, const VFSPath& path, std::vector<std::string>& lines) {
    std::shared_ptr<Streams::Stream> stream = OpenForReading(*vfs, path);
    if (stream == nullptr) return;
    TextStreams::StreamReader(std::move(stream)).ReadAllLines(lines);
}

std::vector<std::string> ReadAllLines(std::shared_ptr<VFS> vfs, const VFSPath& path) {
    std::vector<std::string> lines;
    ReadAllLines(std::move(vfs), path, lines);
    return lines;
}

void WriteAllBytes(std::shared_ptr<VFS> vfs, const VFSPath& path, const std::vector<uint8_t>& bytes) {
    std::shared_ptr<Streams::Stream> stream = OpenForWriting(*vfs, path);
    if (stream == nullptr) return;
    stream->WriteBlock(bytes.data(), bytes.size());
}

void WriteAllText(std::shared_ptr<VFS> vfs, const VFSPath& path, const std::string& text) {
    std::shared_ptr<Streams::Stream> stream = OpenForWriting(*vfs, path);
    if (stream == nullptr) return;
    TextStreams::StreamWriter(std::move(stream)).Write(text);
}

void WriteAllLines(std::shared_ptr<VFS> vfs, const VFSPath& path, const std::vector<std::string>& lines) {
    std::shared_ptr<Streams::Stream> stream = OpenForWriting(*vfs, path);
    if (stream == nullptr) return;
    TextStreams::StreamWriter writer(std::move(stream));
    for (const std::string& line : lines) writer.WriteLine(line);
}

void CopyFile(std::shared_ptr<VFS> srcVfs, const VFSPath& srcPath, std::shared_ptr<VFS> destVfs,
              const VFSPath& destPath, bool overwrite) {
    if (!ShouldCopyFile(*srcVfs, srcPath, *destVfs, destPath, overwrite)) return;
    CopyOpenedFile(*srcVfs, srcPath, *destVfs, destPath,
                   [](std::shared_ptr<Streams::Stream> src, std::shared_ptr<Streams::Stream> dest) {
                       src->CopyTo(std::move(dest), kPlainBlockSize);
                   });
}

void CopyFile(std::shared_ptr<VFS> srcVfs, const VFSPath& srcPath, std::shared_ptr<VFS> destVfs,
              const VFSPath& destPath, CopyFileProgress progress, bool overwrite) {
    if (!ShouldCopyFile(*srcVfs, srcPath, *destVfs, destPath, overwrite)) return;
    CopyOpenedFile(*srcVfs, srcPath, *destVfs, destPath,
                   [&progress](std::shared_ptr<Streams::Stream> src, std::shared_ptr<Streams::Stream> dest) {
                       CopyStreamProgress(std::move(src), std::move(dest), progress);
                   });
}

void CopyDirectory(std::shared_ptr<VFS> srcVfs, const VFSPath& srcPath, std::shared_ptr<VFS> destVfs,
                   const VFSPath& destPath, bool overwrite) {
    CopyTree(*srcVfs, srcPath, *destVfs, destPath,
             [&](const VFSPath& entry, const VFSPath& target) { CopyFile(srcVfs, entry, destVfs, target, overwrite); });
}

void CopyDirectory(std::shared_ptr<VFS> srcVfs, const VFSPath& srcPath, std::shared_ptr<VFS> destVfs,
                   const VFSPath& destPath, CopyDirectoryProgress progress, bool overwrite) {
    CopyTree(*srcVfs, srcPath, *destVfs, destPath, [&](const VFSPath& entry, const VFSPath& target) {
        CopyFileProgress fileProgress = [&progress, &entry](int64_t copied, int64_t total) {
            progress(copied, total, entry);
        };
        CopyFile(srcVfs, entry, destVfs, target, std::move(fileProgress), overwrite);
    });
}

void CopyStreamProgress(std::shared_ptr<Streams::Stream> src, std::shared_ptr<Streams::Stream> dest,
                        CopyFileProgress progress) {
    int64_t total = 0;
    try {
        total = src->GetLength();
    } catch (...) {
        // A stream whose length cannot be told is copied all the same.
        total = 0;
    }
    // A stream that cannot tell its length may also answer -1 (a FIFO).
    if (total <= 0) total = kUnknownCopyTotal;

    std::vector<uint8_t> buffer(kProgressBlockSize);
    int64_t copied = 0;
    for (;;) {
        uint64_t read = src->ReadBlock(buffer.data(), buffer.size());
        dest->WriteBlock(buffer.data(), read);
        copied += static_cast<int64_t>(read);
        if (read == 0) break;
        progress(copied, total);
    }
    if (copied > 0) progress(copied, copied);
}

}  // namespace Velmor::Framework::Filesystem::Helpers
