#include "framework/http/internal/ConnectionParking.hpp"

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include "framework/http/internal/SocketDescriptor.hpp"

namespace Velmor::Framework::Http::internal {

namespace {
constexpr int kEventsPerWait = 64;
constexpr size_t kGatherBlock = 4096;

// Every waiting connection holds a descriptor, so the process's own limit bounds them.
size_t DescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return static_cast<size_t>(limit.rlim_cur);
}

// Whether everything to gather has come: the head, and the small body it announces.
bool Gathered(ConnectionParking::Parked& parked) {
    if (!parked.scan.Ready(parked.head)) return false;
    if (!parked.gatherTo) {
        parked.gatherTo = parked.scan.HeadEnd() + parked.scan.SmallBody(parked.head, ConnectionParking::kSmallBody);
    }
    return parked.head.size() >= *parked.gatherTo;
}

}  // namespace

ConnectionParking::ConnectionParking(Clock::duration wait, Clock::duration bodyWait,
                                     std::function<void(Parked)> onReady, std::function<Clock::time_point()> onTick)
    : wait(wait),
      bodyWait(bodyWait),
      capacity(DescriptorLimit()),
      onReady(std::move(onReady)),
      onTick(std::move(onTick)) {}

bool ConnectionParking::Gather(Parked& parked) {
    uint8_t block[kGatherBlock];
    while (!Gathered(parked)) {
        std::optional<uint64_t> got = parked.connection->ReadNow(block, sizeof(block));
        if (!got) return false;
        // An ended or failed connection is the serving thread's to see.
        if (*got == 0) return true;
        parked.head.append(reinterpret_cast<const char*>(block), *got);
    }
    return true;
}

ConnectionParking::~ConnectionParking() {
    // The thread is joined before the descriptors it waits on are closed. They are tested
    // separately because Start may have opened just one.
    Stop();
    if (poller >= 0) ::close(poller);
    if (waker >= 0) ::close(waker);
}

// On failure `thread` stays null, which makes Park refuse, and opened descriptors are left for the
// destructor.
bool ConnectionParking::Start() {
    poller = ::epoll_create1(EPOLL_CLOEXEC);
    waker = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (poller < 0 || waker < 0) return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = waker;
    if (::epoll_ctl(poller, EPOLL_CTL_ADD, waker, &event) != 0) return false;
    try {
        thread = std::make_unique<Threading::Thread>([this] { Run(); });
    } catch (...) {
        return false;
    }
    return true;
}

bool ConnectionParking::Park(Parked& parked) {
    int fd = parked.connection ? SocketDescriptor::Of(*parked.connection) : -1;
    if (fd < 0) return false;
    std::lock_guard lock(mutex);
    if (!thread || stopped || waiting.size() >= capacity || waiting.contains(fd)) return false;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = fd;
    // The lock keeps the waiting thread from handling the first event before the entry exists.
    if (::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event) != 0) return false;
    auto deadline = deadlines.end();
    Clock::time_point until = DeadlineOf(parked);
    if (until != Clock::time_point::max()) deadline = deadlines.emplace(until, fd);
    bool body = parked.gatherTo.has_value();
    waiting.emplace(fd, Entry{std::move(parked), deadline, body});
    // The waiting thread may be asleep until a later deadline.
    if (deadline == deadlines.begin()) Wake();
    return true;
}

std::optional<ConnectionParking::Parked> ConnectionParking::Take(int fd) {
    std::lock_guard lock(mutex);
    auto entry = waiting.find(fd);
    if (entry == waiting.end()) return std::nullopt;
    ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
    Parked parked = std::move(entry->second.parked);
    if (entry->second.deadline != deadlines.end()) deadlines.erase(entry->second.deadline);
    waiting.erase(entry);
    return parked;
}

ConnectionParking::Clock::time_point ConnectionParking::DeadlineOf(const Parked& parked) const {
    if (!parked.gatherTo) return wait == Clock::duration::zero() ? Clock::time_point::max() : parked.accepted + wait;
    return bodyWait == Clock::duration::zero() ? Clock::time_point::max() : Clock::now() + bodyWait;
}

void ConnectionParking::Advance(int fd) {
    Entry* entry = nullptr;
    {
        std::lock_guard lock(mutex);
        auto found = waiting.find(fd);
        if (found == waiting.end()) return;
        entry = &found->second;
    }
    // Only this thread takes entries away, and adding others leaves this one where it is.
    if (Gather(entry->parked)) {
        if (std::optional<Parked> ready = Take(fd)) onReady(std::move(*ready));
        return;
    }
    if (!entry->parked.gatherTo || entry->bodyDeadline) return;
    // The head is complete and its body is under way: the body's time-out bounds it now.
    std::lock_guard lock(mutex);
    if (entry->deadline != deadlines.end()) deadlines.erase(entry->deadline);
    entry->deadline = deadlines.end();
    Clock::time_point until = DeadlineOf(entry->parked);
    if (until != Clock::time_point::max()) entry->deadline = deadlines.emplace(until, fd);
    entry->bodyDeadline = true;
}

void ConnectionParking::CloseExpired() {
    std::vector<Parked> expired;
    {
        std::lock_guard lock(mutex);
        Clock::time_point now = Clock::now();
        // Deadlines are sorted, so the first one still ahead ends the sweep.
        while (!deadlines.empty() && deadlines.begin()->first <= now) {
            int fd = deadlines.begin()->second;
            deadlines.erase(deadlines.begin());
            auto entry = waiting.find(fd);
            ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
            expired.push_back(std::move(entry->second.parked));
            waiting.erase(entry);
        }
    }
    // The connections close here, outside the lock.
}

int ConnectionParking::NextWaitMs() {
    Clock::time_point next = nextTick;
    {
        std::lock_guard lock(mutex);
        if (!deadlines.empty()) next = std::min(next, deadlines.begin()->first);
    }
    if (next == Clock::time_point::max()) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

void ConnectionParking::Nudge() {
    tickDue = true;
    Wake();
}

void ConnectionParking::Wake() {
    uint64_t one = 1;
    // A full counter already wakes the thread; there is nothing to do about a failed write.
    [[maybe_unused]] ssize_t written = ::write(waker, &one, sizeof(one));
}

void ConnectionParking::Run() {
    epoll_event events[kEventsPerWait];
    for (;;) {
        int count = ::epoll_wait(poller, events, kEventsPerWait, NextWaitMs());
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
        }
        for (int i = 0; i < count; ++i) {
            int fd = events[i].data.fd;
            if (fd == waker) {
                uint64_t value;
                [[maybe_unused]] ssize_t got = ::read(waker, &value, sizeof(value));
                continue;
            }
            Advance(fd);
        }
        CloseExpired();
        // The tick walks the pool's queue under its lock: only when something is due, not
        // on every batch of bytes.
        if (onTick && (tickDue.exchange(false) || Clock::now() >= nextTick)) nextTick = onTick();
    }
}

void ConnectionParking::Stop() {
    // Declared before the second lock, so it is destroyed after that lock is released and the
    // connections close outside it.
    std::unordered_map<int, Entry> dropped;
    {
        std::lock_guard lock(mutex);
        if (stopped) return;
        stopped = true;
        if (thread) Wake();
    }
    // Joined without the lock, because Run needs it to see `stopped`.
    if (thread) thread->Join();
    std::lock_guard lock(mutex);
    for (auto& [fd, entry] : waiting) ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
    dropped.swap(waiting);
    deadlines.clear();
}

}  // namespace Velmor::Framework::Http::internal
