/*
 * Checks FSWatcher: its on/off switch, its hold on the filesystem it was created for, and the text
 * and kind tests of FSWatcherEvent. Two small subclasses override SetEnabledImpl, the hook that
 * SetEnabled calls when the stored value changes, and keep counts the tests read back. One test
 * drives that switch from two threads held in step by a pair of barriers. The event tests are
 * tables of bit masks, each turned into an event with fixed paths by one helper.
 */
#include "framework/filesystem/FSWatcher.hpp"

#include <atomic>
#include <barrier>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "framework/filesystem/LocalFilesystem.hpp"

namespace {

using namespace Velmor::Framework::Filesystem;

// A watcher that counts the calls of its switching hook.
class CountingWatcher : public FSWatcher {
public:
    using FSWatcher::FSWatcher;
    int switchedOn = 0;
    int switchedOff = 0;

protected:
    // The conditional yields one of the two counters itself, not a copy, so the single increment
    // lands in the chosen field.
    void SetEnabledImpl(bool enabled) override { ++(enabled ? switchedOn : switchedOff); }
};

// A watcher that remembers what its hook was last told, and counts the calls that repeat
// the previous value instead of switching.
class RecordingWatcher : public FSWatcher {
public:
    using FSWatcher::FSWatcher;
    // Starts false to match a new watcher, which is off; starting at true would count the first
    // switch on as a repeat.
    std::atomic<bool> lastTold{false};
    std::atomic<int> repeats{0};

protected:
    void SetEnabledImpl(bool enabled) override {
        // exchange stores the new value and returns the old one in a single step, so overlapping
        // calls still see each other's values in some order. Told true twice running, the second
        // exchange returns true, equals its argument and adds one to repeats.
        if (lastTold.exchange(enabled) == enabled) ++repeats;
    }
};

// The two paths differ so that a text shows which of them was printed, and in what order.
FSWatcherEvent Event(uint32_t type, bool isDir = false) {
    FSWatcherEvent event;
    event.src = VFSPath("/from/a");
    event.dest = VFSPath("/to/b");
    event.type = type;
    event.isDir = isDir;
    return event;
}

TEST(FSWatcherTest, LocalWatcherIsOffWithEveryInterestAndReportsNothing) {
    std::shared_ptr<FSWatcher> watcher = FSWatcher::Create(LocalFS, VFSPath("/tmp"));
    ASSERT_NE(watcher, nullptr);
    EXPECT_EQ(watcher->GetFilesystem(), LocalFS);
    EXPECT_EQ(watcher->GetPath().ToString(), "/tmp");
    EXPECT_FALSE(watcher->GetEnabled());
    // 0xFFF covers the twelve bits 0x1 to 0x800, which are the ones that yield a text in
    // EventTexts; 0x1000 lies just outside.
    EXPECT_EQ(watcher->events, 0xFFFu);
    EXPECT_FALSE(watcher->callback);
    watcher->SetEnabled(true);
    EXPECT_TRUE(watcher->GetEnabled());
    watcher->SetEnabled(false);
    EXPECT_FALSE(watcher->GetEnabled());
}

TEST(FSWatcherTest, HookRunsOnlyWhenTheValueChanges) {
    CountingWatcher watcher(LocalFS, VFSPath("/tmp"));
    // A new watcher is already off, so this is no change and the hook must stay silent.
    watcher.SetEnabled(false);
    EXPECT_EQ(watcher.switchedOff, 0);
    watcher.SetEnabled(true);
    watcher.SetEnabled(true);
    EXPECT_EQ(watcher.switchedOn, 1);
    watcher.SetEnabled(false);
    EXPECT_EQ(watcher.switchedOff, 1);
}

// Two threads switch one watcher to opposite values at the same moment, round after round;
// after every round the stored value is the one the hook was last told, and the hook's calls
// alternate.
TEST(FSWatcherTest, SwitchesFromTwoThreadsLeaveTheFlagAndTheHookAgreeing) {
    constexpr int kRounds = 20000;
    RecordingWatcher watcher(LocalFS, VFSPath("/tmp"));
    // A plain int is enough: only the completion step writes it, one round at a time, and it is
    // read after the join.
    int disagreements = 0;
    // The completion step runs once per round, after both threads have switched.
    std::barrier roundDone(2, [&]() noexcept {
        // Both threads are held at the barrier while this runs, so no switch can slip in between
        // the two reads. The lambda is noexcept because std::barrier requires a completion step
        // that cannot throw.
        if (watcher.GetEnabled() != watcher.lastTold.load()) ++disagreements;
    });
    // Lines the threads up again just before they switch, to make the two SetEnabled calls overlap
    // as often as possible.
    std::barrier roundStart(2);
    auto switcher = [&](bool first) {
        for (int round = 0; round < kRounds; ++round) {
            roundStart.arrive_and_wait();
            // The two threads always ask for opposite values, and swap them each round. In round 0
            // the first thread passes (true == true), so true, and the other (true == false), so
            // false; in round 1 it is the reverse.
            watcher.SetEnabled((round % 2 == 0) == first);
            roundDone.arrive_and_wait();
        }
    };
    std::thread other(switcher, /*first=*/false);
    // The test's own thread is the second participant. Both barriers expect two arrivals, so
    // without this call the other thread would wait forever.
    switcher(/*first=*/true);
    other.join();
    EXPECT_EQ(disagreements, 0);
    EXPECT_EQ(watcher.repeats.load(), 0);
}

TEST(FSWatcherTest, WatcherKeepsItsFilesystemAlive) {
    auto vfs = std::make_shared<LocalFilesystem>();
    std::weak_ptr<LocalFilesystem> weak = vfs;
    std::shared_ptr<FSWatcher> watcher = FSWatcher::Create(vfs, VFSPath("/"));
    // Drops the test's own share. The weak pointer does not count as an owner, so if it has not
    // expired, the watcher must be holding the filesystem.
    vfs.reset();
    EXPECT_FALSE(weak.expired());
    watcher.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(FSWatcherTest, EventTexts) {
    struct Case {
        const char* name;
        uint32_t type;
        bool isDir;
        std::string text;
    };
    // Types are bit masks, and the rows with several bits fix which one names the event: 0x600 is
    // 0x200 and 0x400 together and reads as a full move, while 0x11 is 0x1 and 0x10 and reads as
    // accessed.
    const Case cases[] = {
        {"complete move of a file", 0x600, false, "Moved file /from/a -> /to/b"},
        {"complete move of a directory", 0x600, true, "Moved directory /from/a -> /to/b"},
        {"move source alone", 0x200, false, "Move source file /from/a"},
        {"move destination alone prints the source", 0x400, false, "Move destination file /from/a"},
        {"accessed wins over created", 0x11, false, "Accessed file /from/a"},
        {"move source wins over accessed", 0x201, true, "Move source directory /from/a"},
        {"attribute change", 0x2, true, "Changed attr on directory /from/a"},
        {"closed after write", 0x4, false, "Finished writing to file /from/a"},
        {"closed after write, directory", 0x4, true, "Finished changing directory /from/a"},
        {"closed after read", 0x8, true, "Finished reading directory /from/a"},
        {"deleted", 0x20, false, "Deleted file /from/a"},
        {"watched deleted", 0x40, true, "Deleted watched directory /from/a"},
        {"modified", 0x80, false, "Modified file /from/a"},
        {"watched moved", 0x100, false, "Moved watched file /from/a"},
        {"opened", 0x800, true, "Opened directory /from/a"},
        {"no known bit", 0x1000, false, ""},
        {"no bit at all", 0x0, false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Event(c.type, c.isDir).ToString(), c.text) << c.name;
    }
}

TEST(FSWatcherTest, IsEvent) {
    struct Case {
        const char* name;
        uint32_t type;
        FSWatcherEventType kind;
        bool expected;
    };
    // Kinds of several bits do not all match alike: Moved needs both of its bits, whereas Closed
    // is satisfied by either 0x4 or 0x8. All accepts a type with some bit set, even the unknown
    // 0x1000, but not zero.
    const Case cases[] = {
        {"moved needs both bits", 0x200, FSWatcherEventType::Moved, false},
        {"moved with both bits", 0x600, FSWatcherEventType::Moved, true},
        {"closed after read is closed", 0x8, FSWatcherEventType::Closed, true},
        {"closed after write is closed", 0x4, FSWatcherEventType::Closed, true},
        {"opened is not closed", 0x800, FSWatcherEventType::Closed, false},
        {"all on no bits", 0x0, FSWatcherEventType::All, false},
        {"all on an unknown bit", 0x1000, FSWatcherEventType::All, true},
        {"single bit present", 0x30, FSWatcherEventType::Deleted, true},
        {"single bit absent", 0x30, FSWatcherEventType::Modified, false},
        {"move source of a complete move", 0x600, FSWatcherEventType::MovedFrom, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Event(c.type).IsEvent(c.kind), c.expected) << c.name;
    }
}

}  // namespace
