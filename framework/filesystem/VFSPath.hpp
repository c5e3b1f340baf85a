#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Velmor::Framework::Filesystem {

// The framework's one path type: a relative/absolute flag and a list of segments.
// Parsed from text with '/' or '\' separators, printed with '/'. It knows nothing of
// any filesystem. A plain value copied deeply; operations return new paths, only
// ChangeExtension and RemoveExtension change the path they are called on. Nothing
// here fails except by running out of memory. Each thread works on its own copies.
class VFSPath {
public:
    bool relative = false;
    std::vector<std::string> parts;

    // The absolute root, "/".
    VFSPath() = default;
    // `text` parsed: a leading separator, or a first segment ending in ':', makes it
    // absolute; anything else, the empty text included, is relative.
    VFSPath(std::string text);  // NOLINT: implicit on purpose, texts stand for paths
    // Exactly these segments, as an absolute path.
    explicit VFSPath(std::vector<std::string> parts);
    // `base`'s flag, `base`'s segments followed by `sub`'s.
    VFSPath(VFSPath base, const VFSPath& sub);
    VFSPath(VFSPath base, std::string text);

    // The non-empty segments of `text`, split at '/' and '\'.
    static std::vector<std::string> SplitPath(std::string_view text);
    // The path part of a URI: split at '/' only, absolute when it starts with '/',
    // no drive segments and no percent-decoding.
    static VFSPath ParseUriPath(std::string_view text);
    // The empty relative path, which stands for the current directory.
    static VFSPath CurrentDirectoryAsRelative();

    // "/" for the root, "" for the current directory, "D:/" for a drive root,
    // else the segments joined with '/'.
    std::string ToString() const;
    // The last segment, or "" when there is none.
    std::string GetFileName() const;
    // True when the last segment contains a '.'.
    bool HasExtension() const;
    // The last segment from its last '.' on, dot included; "" when there is none.
    std::string GetExtension() const;
    // All segments but the last; the root for a path without segments; a drive
    // root is its own parent.
    VFSPath GetParent() const;
    // Drops "." segments and lets each ".." remove the segment before it; a ".."
    // with nothing before it is dropped.
    VFSPath CollapseRelativeParents() const;
    // A relative path joined onto `base` and collapsed; an absolute path unchanged.
    VFSPath MakeAbsolute(const VFSPath& base) const;
    // This absolute path as seen from `base` (a sibling by its name alone); a
    // relative path unchanged. `base`'s flag is not looked at.
    VFSPath MakeRelative(const VFSPath& base) const;

    // Replaces the extension of the last segment; an empty `extension` only removes
    // it. A '.' is put in front of `extension` unless it starts with one.
    void ChangeExtension(std::string_view extension);
    void RemoveExtension();

    // The current-directory operations reach the operating system through LocalFS and
    // live with it (LocalFilesystem.cpp). They throw std::filesystem::filesystem_error
    // when the system refuses. The current directory is process-wide and unguarded.
    static VFSPath GetAbsoluteCurrentDirectory();
    static void SetAbsoluteCurrentDirectory(const VFSPath& path);
    // MakeAbsolute and MakeRelative against the current directory.
    VFSPath MakeAbsolute() const;
    VFSPath MakeRelative() const;
};

bool operator==(const VFSPath& left, const VFSPath& right);
bool operator==(const VFSPath& left, const std::string& right);
bool operator==(const std::string& left, const VFSPath& right);
bool operator!=(const VFSPath& left, const VFSPath& right);
bool operator!=(const VFSPath& left, const std::string& right);
bool operator!=(const std::string& left, const VFSPath& right);

// `left`'s flag, `left`'s segments followed by `right`'s (the right flag is ignored).
VFSPath operator/(const VFSPath& left, const VFSPath& right);
VFSPath operator/(const VFSPath& left, const std::string& right);
VFSPath operator/(const std::string& left, const VFSPath& right);

// Glues `right`'s first segment onto `left`'s last one, to extend a file name.
VFSPath operator+(const VFSPath& left, const VFSPath& right);
VFSPath operator+(const VFSPath& left, const std::string& right);
VFSPath operator+(const std::string& left, const VFSPath& right);

}  // namespace Velmor::Framework::Filesystem
