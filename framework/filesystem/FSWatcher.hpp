#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "framework/filesystem/VFSPath.hpp"

namespace Velmor::Framework::Filesystem {

class VFS;

// Kinds of change, as bits of FSWatcherEvent::type and FSWatcher::events.
enum class FSWatcherEventType : uint32_t {
    Accessed = 0x1,
    AttributeChanged = 0x2,
    ClosedAfterWrite = 0x4,
    ClosedAfterRead = 0x8,
    Created = 0x10,
    Deleted = 0x20,
    WatchedDeleted = 0x40,
    Modified = 0x80,
    WatchedMoved = 0x100,
    MovedFrom = 0x200,
    MovedTo = 0x400,
    Opened = 0x800,
    // Either close bit.
    Closed = 0xC,
    // Both move bits: a complete move from `src` to `dest`.
    Moved = 0x600,
    // Any bit.
    All = 0xFFF,
};

// One change reported by a watcher.
struct FSWatcherEvent {
    // Whether this event is of `kind`: Closed matches either close bit, Moved needs both
    // move bits, All any bit; any other value matches when it shares a bit with `type`.
    bool IsEvent(FSWatcherEventType kind) const;
    // One line for the event, such as "Created file /a/b" or "Moved directory /a -> /b";
    // empty when `type` has no known bit. Only the first matching kind is printed.
    std::string ToString() const;

    // The path the change is about; for a move its source.
    VFSPath src;
    // For a complete move, its destination.
    VFSPath dest;
    // FSWatcherEventType bits; several may be set.
    uint32_t type = 0;
    bool isDir = false;
};

// A watch on one path of one filesystem, made by the filesystem's CreateWatcher. It keeps
// the filesystem alive. It starts switched off; a filesystem that can observe changes
// derives from it and starts or stops observing in SetEnabledImpl. This base class never
// reports a change. SetEnabled and GetEnabled may be called from several threads: switches
// are taken one at a time, so the hook was last told the value GetEnabled gives once they
// are done. The other members are unguarded.
class FSWatcher {
public:
    // Receives the changes that interest the watcher.
    using Callback = std::function<void(const FSWatcherEvent&)>;

    FSWatcher(std::shared_ptr<VFS> vfs, VFSPath path);
    virtual ~FSWatcher();

    FSWatcher(const FSWatcher&) = delete;
    FSWatcher& operator=(const FSWatcher&) = delete;

    // The watcher that `vfs` makes for `path`; `vfs` must not be null.
    static std::shared_ptr<FSWatcher> Create(std::shared_ptr<VFS> vfs, VFSPath path);

    // Stores `enabled` and calls SetEnabledImpl with it, unless it is the current value. The
    // hook runs while other switches wait, so it must not switch this watcher itself.
    void SetEnabled(bool enabled);
    bool GetEnabled() const;
    std::shared_ptr<VFS> GetFilesystem() const;
    VFSPath& GetPath();

    Callback callback;
    // FSWatcherEventType bits of the changes that interest the watcher.
    uint32_t events = static_cast<uint32_t>(FSWatcherEventType::All);

protected:
    // Starts (true) or stops (false) observing; the base observes nothing.
    virtual void SetEnabledImpl(bool enabled);

private:
    std::shared_ptr<VFS> vfs;
    VFSPath path;
    // Held across the test, the store and the hook, so that the hook's calls follow the
    // stored values in order; GetEnabled reads without it.
    std::mutex switching;
    std::atomic<bool> enabled{false};
};

}  // namespace Velmor::Framework::Filesystem
