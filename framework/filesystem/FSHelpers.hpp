#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/Stream.hpp"
#include "framework/filesystem/VFS.hpp"

namespace Velmor::Framework::Filesystem::Helpers {

// Whole-file reads and writes, and copies of files and directory trees between any two
// filesystems. Nothing is reported: a file that cannot be opened, a missing source or a
// destination kept by `overwrite` false ends the call without effect. Exceptions of the
// filesystem and of the streams pass to the caller; a directory copy that stops keeps
// what it copied. Every call owns its streams; concurrent calls on one file are not
// coordinated.

// Bytes copied so far and the total (2^62 when the source has no length).
using CopyFileProgress = std::function<void(int64_t copied, int64_t total)>;
// The same for the file being copied, with that file's source path.
using CopyDirectoryProgress = std::function<void(int64_t copied, int64_t total, VFSPath source)>;

// The total reported for a source whose length is not known.
inline constexpr int64_t kUnknownCopyTotal = int64_t{1} << 62;

// Replaces the content of `bytes` with the file's; leaves it alone when the file cannot
// be read.
void ReadAllBytes(std::shared_ptr<VFS> vfs, const VFSPath& path, std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadAllBytes(std::shared_ptr<VFS> vfs, const VFSPath& path);
// Appends the file's bytes to `text`.
void ReadAllText(std::shared_ptr<VFS> vfs, const VFSPath& path, std::string& text);
std::string ReadAllText(std::shared_ptr<VFS> vfs, const VFSPath& path);
// Appends the file's lines, without their line ends, to `lines`.
void ReadAllLines(std::shared_ptr<VFS> vfs, const VFSPath& path, std::vector<std::string>& lines);
std::vector<std::string> ReadAllLines(std::shared_ptr<VFS> vfs, const VFSPath& path);

// Replace the file's content (creating it).
void WriteAllBytes(std::shared_ptr<VFS> vfs, const VFSPath& path, const std::vector<uint8_t>& bytes);
// The text's bytes unchanged, no line end added.
void WriteAllText(std::shared_ptr<VFS> vfs, const VFSPath& path, const std::string& text);
// Every line followed by "\r\n", the last included.
void WriteAllLines(std::shared_ptr<VFS> vfs, const VFSPath& path, const std::vector<std::string>& lines);

// Copies a file; with `overwrite` false an existing destination is kept. A destination
// that names the source itself, or a source that cannot be opened for reading (a
// dangling link, a link to a directory), leaves the destination alone.
void CopyFile(std::shared_ptr<VFS> srcVfs, const VFSPath& srcPath, std::shared_ptr<VFS> destVfs,
              const VFSPath& destPath, bool overwrite);
void CopyFile(std::shared_ptr<VFS> srcVfs, const VFSPath& srcPath, std::shared_ptr<VFS> destVfs,
              const VFSPath& destPath, CopyFileProgress progress, bool overwrite);
// Copies a directory tree, creating the destination directories. Regular files and
// links are copied by content; FIFOs, sockets, devices and entries whose status cannot
// be read are skipped. A destination that is the source or lies inside it (links and
// ".." followed as the system follows them) copies nothing.
void CopyDirectory(std::shared_ptr<VFS> srcVfs, const VFSPath& srcPath, std::shared_ptr<VFS> destVfs,
                   const VFSPath& destPath, bool overwrite);
void CopyDirectory(std::shared_ptr<VFS> srcVfs, const VFSPath& srcPath, std::shared_ptr<VFS> destVfs,
                   const VFSPath& destPath, CopyDirectoryProgress progress, bool overwrite);

// Copies the rest of `src` into `dest` in 4096-byte blocks, reporting after each block
// and once more at the end with (copied, copied); an empty source is not reported.
// An empty `progress` throws std::bad_function_call at its first report.
void CopyStreamProgress(std::shared_ptr<Streams::Stream> src, std::shared_ptr<Streams::Stream> dest,
                        CopyFileProgress progress);

}  // namespace Velmor::Framework::Filesystem::Helpers
