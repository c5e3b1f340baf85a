#include "framework/filesystem/VFSPath.hpp"

#include <algorithm>
#include <utility>

namespace Velmor::Framework::Filesystem {

namespace {

constexpr std::string_view kCurrentSegment = ".";
constexpr std::string_view kParentSegment = "..";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Appends the non-empty runs of `text` between separators to `segments`.
template <typename IsSeparatorFn>
void AppendSegments(std::string_view text, IsSeparatorFn isSeparator, std::vector<std::string>& segments) {
    size_t start = 0;
    // Runs one step past the last byte so that the end of the text closes the final segment. For
    // "a//b", i = 1 yields "a", i = 2 finds an empty run and skips it, and i = 4 yields "b".
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isSeparator(text[i])) continue;
        if (i > start) segments.emplace_back(text.substr(start, i - start));
        start = i + 1;
    }
}

// "C:", and also any other non-empty segment whose last byte is ':'.
bool IsDriveSegment(const std::string& segment) { return !segment.empty() && segment.back() == ':'; }

bool IsDriveRoot(const VFSPath& path) {
    // The size is checked before front(), which must not be called on an empty list.
    return !path.relative && path.parts.size() == 1 && IsDriveSegment(path.parts.front());
}

}  // namespace

// SplitPath only views the text, so the body can still look at its first character.
VFSPath::VFSPath(std::string text) : relative(true), parts(SplitPath(text)) {
    if (text.empty()) return;
    if (IsSeparator(text.front())) relative = false;
    // Only the first segment counts: "C:/x" is absolute, while "x/C:" stays relative.
    if (!parts.empty() && IsDriveSegment(parts.front())) relative = false;
}

VFSPath::VFSPath(std::vector<std::string> parts) : parts(std::move(parts)) {}

// The flag of `sub` is dropped, so "/a" joined with "/b" gives "/a/b". Taking `base` by value lets
// its segments be moved instead of copied again.
VFSPath::VFSPath(VFSPath base, const VFSPath& sub) : relative(base.relative), parts(std::move(base.parts)) {
    parts.insert(parts.end(), sub.parts.begin(), sub.parts.end());
}

VFSPath::VFSPath(VFSPath base, std::string text) : VFSPath(std::move(base), VFSPath(std::move(text))) {}

std::vector<std::string> VFSPath::SplitPath(std::string_view text) {
    std::vector<std::string> segments;
    AppendSegments(text, IsSeparator, segments);
    return segments;
}

VFSPath VFSPath::ParseUriPath(std::string_view text) {
    VFSPath path = CurrentDirectoryAsRelative();
    if (text.empty()) return path;
    path.relative = text.front() != '/';
    AppendSegments(
        text, [](char c) { return c == '/'; }, path.parts);
    return path;
}

VFSPath VFSPath::CurrentDirectoryAsRelative() {
    VFSPath path;
    path.relative = true;
    return path;
}

std::string VFSPath::ToString() const {
    if (parts.empty()) return relative ? std::string() : std::string("/");
    // The loop below writes slashes only between segments and would print a bare "C:" here.
    if (IsDriveRoot(*this)) return parts.front() + "/";

    // Counts one byte per segment for its slash: "/a/bc" needs 2 + 1 + 2 = 5. Relative and drive
    // paths have no leading slash and use one byte less.
    size_t length = parts.size();
    for (const auto& part : parts) length += part.size();
    std::string text;
    text.reserve(length);
    if (!relative && !IsDriveSegment(parts.front())) text += '/';
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += '/';
        text += parts[i];
    }
    return text;
}

std::string VFSPath::GetFileName() const { return parts.empty() ? std::string() : parts.back(); }

bool VFSPath::HasExtension() const { return !parts.empty() && parts.back().find('.') != std::string::npos; }

std::string VFSPath::GetExtension() const {
    if (parts.empty()) return {};
    const std::string& name = parts.back();
    // Searching from the end takes the last dot, so "a.tar.gz" gives ".gz".
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    return name.substr(dot);
}

void VFSPath::ChangeExtension(std::string_view extension) {
    if (parts.empty()) return;
    std::string& name = parts.back();
    size_t dot = name.rfind('.');
    // The old extension goes before the empty check, which is what makes RemoveExtension work.
    // With "zip", "a.tar.gz" becomes "a.tar.zip".
    if (dot != std::string::npos) name.erase(dot);
    if (extension.empty()) return;
    if (extension.front() != '.') name += '.';
    name += extension;
}

void VFSPath::RemoveExtension() { ChangeExtension({}); }

VFSPath VFSPath::GetParent() const {
    if (parts.empty()) return VFSPath();
    // Without this, dropping the only segment would turn "C:/" into "/".
    if (IsDriveRoot(*this)) return *this;
    VFSPath parent;
    // Keeping the flag makes the parent of the relative "a" the current directory, not the root.
    parent.relative = relative;
    parent.parts.assign(parts.begin(), parts.end() - 1);
    return parent;
}

// Works on the segments alone and asks no filesystem: "a/./b/../c" becomes "a/c", and "/a/link/.."
// becomes "/a" wherever the link points.
VFSPath VFSPath::CollapseRelativeParents() const {
    VFSPath collapsed;
    collapsed.relative = relative;
    collapsed.parts.reserve(parts.size());
    for (const auto& part : parts) {
        if (part == kCurrentSegment) continue;
        if (part == kParentSegment) {
            if (!collapsed.parts.empty()) collapsed.parts.pop_back();
            continue;
        }
        collapsed.parts.push_back(part);
    }
    return collapsed;
}

VFSPath VFSPath::MakeAbsolute(const VFSPath& base) const {
    // An absolute path comes back as it stands, so its "." and ".." segments are not collapsed.
    if (!relative) return *this;
    return VFSPath(base, *this).CollapseRelativeParents();
}

VFSPath VFSPath::MakeRelative(const VFSPath& base) const {
    if (relative) return *this;

    // Segments are compared byte for byte without collapsing, so differences in letter case or a
    // leftover ".." end the shared prefix.
    size_t shorter = std::min(parts.size(), base.parts.size());
    size_t shared = 0;
    while (shared < shorter && parts[shared] == base.parts[shared]) ++shared;

    VFSPath result = CurrentDirectoryAsRelative();
    // A sibling is named by its name alone, not by ".." and its name.
    if (parts.size() == shared + 1 && base.parts.size() == shared + 1) {
        result.parts.push_back(parts.back());
        return result;
    }
    result.parts.reserve(base.parts.size() - shared + parts.size() - shared);
    // One ".." climbs out of each segment that only `base` has. For /a/b/c seen from /a/d/e, one
    // segment is shared and two are left in `base`, giving "../../b/c". Equal paths give the empty
    // relative path.
    result.parts.insert(result.parts.end(), base.parts.size() - shared, std::string(kParentSegment));
    result.parts.insert(result.parts.end(), parts.begin() + shared, parts.end());
    return result;
}

bool operator==(const VFSPath& left, const VFSPath& right) {
    return left.relative == right.relative && left.parts == right.parts;
}
// The text is parsed before comparing, so "/a//b/" equals the path /a/b.
bool operator==(const VFSPath& left, const std::string& right) { return left == VFSPath(right); }
bool operator==(const std::string& left, const VFSPath& right) { return VFSPath(left) == right; }
bool operator!=(const VFSPath& left, const VFSPath& right) { return !(left == right); }
bool operator!=(const VFSPath& left, const std::string& right) { return !(left == right); }
bool operator!=(const std::string& left, const VFSPath& right) { return !(left == right); }

VFSPath operator/(const VFSPath& left, const VFSPath& right) { return VFSPath(left, right); }
VFSPath operator/(const VFSPath& left, const std::string& right) { return VFSPath(left, right); }
VFSPath operator/(const std::string& left, const VFSPath& right) { return VFSPath(VFSPath(left), right); }

// "/a/b" + ".txt" gives "/a/b.txt", and "/a/b" + "c/d" gives "/a/bc/d": only the two segments that
// meet are merged.
VFSPath operator+(const VFSPath& left, const VFSPath& right) {
    VFSPath joined;
    joined.relative = left.relative;
    joined.parts.reserve(left.parts.size() + std::max<size_t>(right.parts.size(), 1));
    std::string middle;
    if (!left.parts.empty()) {
        joined.parts.assign(left.parts.begin(), left.parts.end() - 1);
        middle = left.parts.back();
    }
    if (!right.parts.empty()) middle += right.parts.front();
    joined.parts.push_back(std::move(middle));
    if (right.parts.size() > 1) joined.parts.insert(joined.parts.end(), right.parts.begin() + 1, right.parts.end());
    return joined;
}
// Parsing drops a leading separator on the right, so "/a" + "/b" gives "/ab".
VFSPath operator+(const VFSPath& left, const std::string& right) { return left + VFSPath(right); }
VFSPath operator+(const std::string& left, const VFSPath& right) { return VFSPath(left) + right; }

}  // namespace Velmor::Framework::Filesystem
