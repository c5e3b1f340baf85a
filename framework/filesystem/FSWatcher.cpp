/*
 * Turns file-system event bits into yes/no answers and printable text, and holds the parts of a
 * watcher that do not depend on the filesystem. Creation is handed to the filesystem itself,
 * through its CreateWatcher. Switching a watcher on or off goes through one lock and one atomic
 * flag, then on to SetEnabledImpl.
 */
#include "framework/filesystem/FSWatcher.hpp"

#include <utility>

#include "framework/filesystem/VFS.hpp"

namespace Velmor::Framework::Filesystem {

namespace {

struct EventText {
    FSWatcherEventType kind;
    const char* file;
    const char* directory;
};

// Kept out of the table below because a full move needs all its bits, while a table row matches on
// its own bit.
constexpr EventText kMovedText{FSWatcherEventType::Moved, "Moved file ", "Moved directory "};

// The single bits in the order in which they are tried when printing an event.
constexpr EventText kEventTexts[] = {
    {FSWatcherEventType::MovedFrom, "Move source file ", "Move source directory "},
    {FSWatcherEventType::MovedTo, "Move destination file ", "Move destination directory "},
    {FSWatcherEventType::Accessed, "Accessed file ", "Accessed directory "},
    {FSWatcherEventType::AttributeChanged, "Changed attr on file ", "Changed attr on directory "},
    {FSWatcherEventType::ClosedAfterWrite, "Finished writing to file ", "Finished changing directory "},
    {FSWatcherEventType::ClosedAfterRead, "Finished reading from file ", "Finished reading directory "},
    {FSWatcherEventType::Created, "Created file ", "Created directory "},
    {FSWatcherEventType::Deleted, "Deleted file ", "Deleted directory "},
    {FSWatcherEventType::WatchedDeleted, "Deleted watched file ", "Deleted watched directory "},
    {FSWatcherEventType::Modified, "Modified file ", "Modified directory "},
    {FSWatcherEventType::WatchedMoved, "Moved watched file ", "Moved watched directory "},
    {FSWatcherEventType::Opened, "Opened file ", "Opened directory "},
};

constexpr uint32_t Bits(FSWatcherEventType kind) { return static_cast<uint32_t>(kind); }

bool HasAll(uint32_t type, FSWatcherEventType kind) { return (type & Bits(kind)) == Bits(kind); }

}  // namespace

bool FSWatcherEvent::IsEvent(FSWatcherEventType kind) const {
    switch (kind) {
        case FSWatcherEventType::Moved: return HasAll(type, FSWatcherEventType::Moved);
        case FSWatcherEventType::All: return type != 0;
        default:
            // Closed needs either of its bits, which is what sharing a bit means.
            return (type & Bits(kind)) != 0;
    }
}

std::string FSWatcherEvent::ToString() const {
    if (HasAll(type, FSWatcherEventType::Moved)) {
        return (isDir ? kMovedText.directory : kMovedText.file) + src.ToString() + " -> " + dest.ToString();
    }
    // The first matching row wins, so an event with both Created and Modified set prints as
    // "Created file ". No match gives an empty string.
    for (const EventText& text : kEventTexts) {
        if ((type & Bits(text.kind)) != 0) return (isDir ? text.directory : text.file) + src.ToString();
    }
    return {};
}

FSWatcher::FSWatcher(std::shared_ptr<VFS> vfs, VFSPath path) : vfs(std::move(vfs)), path(std::move(path)) {}

FSWatcher::~FSWatcher() = default;

std::shared_ptr<FSWatcher> FSWatcher::Create(std::shared_ptr<VFS> vfs, VFSPath path) {
    // Bound before std::move gives the pointer away, so the call does not go through a pointer
    // that may already be empty.
    VFS& filesystem = *vfs;
    return filesystem.CreateWatcher(std::move(vfs), path);
}

void FSWatcher::SetEnabled(bool value) {
    // Held until SetEnabledImpl returns, so concurrent switches run one after another.
    std::lock_guard lock(switching);
    if (enabled.load() == value) return;
    // Stored before the hook runs, so GetEnabled, which takes no lock, can report the new state
    // while the switch is still under way.
    enabled.store(value);
    SetEnabledImpl(value);
}

bool FSWatcher::GetEnabled() const { return enabled.load(); }

std::shared_ptr<VFS> FSWatcher::GetFilesystem() const { return vfs; }

VFSPath& FSWatcher::GetPath() { return path; }

void FSWatcher::SetEnabledImpl(bool) {}

}  // namespace Velmor::Framework::Filesystem
