// The fair locks serve callers in the order they come. Each case lines
// callers up behind a holder one at a time (the next starts only once the
// one before is seen waiting), releases the holder, and reads the order in
// which they were served from what they wrote while holding the lock.
#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "await_condition.h"
#include "platform/platform.h"

namespace tarnvik::test {
namespace {

using platform::FairMutex;
using platform::FairSharedMutex;

// The order in which callers were served, written while they held the lock.
class ServiceLog {
public:
    void add(int who) {
        std::lock_guard lock(mutex_);
        order_.push_back(who);
    }
    std::vector<int> order() {
        std::lock_guard lock(mutex_);
        return order_;
    }

private:
    std::mutex mutex_;
    std::vector<int> order_;
};

// Starts `callers` threads one after the other, each once the ones before it
// wait in `lock`'s line; caller i runs `call(i)`.
template <typename Lock, typename Call>
std::vector<std::thread> LineUp(const Lock &lock, int callers, Call call, unsigned already_waiting = 0) {
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back(call, i);
        AwaitCondition([&] { return lock.waiting() == already_waiting + i + 1; });
    }
    return threads;
}

TEST(FairLocks, WaitingCallersAreServedInTheOrderTheyCame) {
    FairMutex mutex;
    ServiceLog log;
    mutex.lock();
    std::vector<std::thread> callers = LineUp(mutex, 6, [&](int i) {
        std::lock_guard lock(mutex);
        log.add(i);
    });
    mutex.unlock();
    for (std::thread &caller : callers) caller.join();
    EXPECT_EQ(log.order(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(mutex.waiting(), 0u);
}

// A holder that comes back for the lock at once after releasing it goes
// behind those who waited meanwhile.
TEST(FairLocks, AHolderComingBackGoesBehindThoseWhoWait) {
    FairMutex mutex;
    ServiceLog log;
    mutex.lock();
    std::vector<std::thread> callers = LineUp(mutex, 4, [&](int i) {
        std::lock_guard lock(mutex);
        log.add(i);
    });
    mutex.unlock();
    mutex.lock();
    log.add(4);
    mutex.unlock();
    for (std::thread &caller : callers) caller.join();
    EXPECT_EQ(log.order(), (std::vector<int>{0, 1, 2, 3, 4}));
}

// An exclusive caller waits for the shared holders of the moment it came;
// shared callers that come after it wait for it, though the lock is only
// held shared.
TEST(FairLocks, SharedCallersAfterAnExclusiveOneWaitForIt) {
    FairSharedMutex mutex;
    ServiceLog log;
    mutex.lock_shared();
    mutex.lock_shared();  // two shared holders at once
    EXPECT_FALSE(mutex.exclusive_pending());
    std::thread writer([&] {
        std::lock_guard lock(mutex);
        log.add(0);
    });
    AwaitCondition([&] { return mutex.waiting() == 1; });
    EXPECT_TRUE(mutex.exclusive_pending());
    std::vector<std::thread> readers = LineUp(mutex, 3, [&](int i) {
        std::shared_lock lock(mutex);
        log.add(1 + i);
    }, 1);
    mutex.unlock_shared();
    EXPECT_EQ(mutex.waiting(), 4u);  // one holder left: the writer still waits
    mutex.unlock_shared();
    writer.join();
    for (std::thread &reader : readers) reader.join();
    const std::vector<int> order = log.order();
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], 0);  // the readers after it run together, in any order
    EXPECT_FALSE(mutex.exclusive_pending());
}

// Exclusive and shared callers in one line: each exclusive caller runs alone,
// after everyone before it and before everyone after it.
TEST(FairLocks, AMixedLineKeepsItsOrder) {
    FairSharedMutex mutex;
    ServiceLog log;
    // Who comes, in order: true for exclusive.
    const std::vector<bool> exclusive{false, true, false, false, true, true, false};
    mutex.lock();
    std::vector<std::thread> callers = LineUp(mutex, static_cast<int>(exclusive.size()), [&](int i) {
        if (exclusive[i]) {
            std::lock_guard lock(mutex);
            log.add(i);
        } else {
            std::shared_lock lock(mutex);
            log.add(i);
        }
    });
    mutex.unlock();
    for (std::thread &caller : callers) caller.join();
    // Shared callers 2 and 3 may swap; every other place is fixed.
    std::vector<int> order = log.order();
    ASSERT_EQ(order.size(), exclusive.size());
    if (order[2] == 3) std::swap(order[2], order[3]);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

// A place joined now is served before a caller that comes later, however
// late its owner starts to wait; the owner of several places waits for each.
TEST(FairLocks, APlaceJoinedEarlyKeepsItsTurn) {
    FairMutex first, second;
    ServiceLog log;
    first.lock();
    FairMutex::Turn first_turn, second_turn;
    first.join(first_turn);
    second.join(second_turn);  // served at once: nobody holds the second lock
    std::thread later([&] {
        std::lock_guard lock(second);
        log.add(1);
    });
    AwaitCondition([&] { return second.waiting() == 1; });
    first.unlock();
    first.wait(first_turn);
    second.wait(second_turn);
    log.add(0);
    second.unlock();
    first.unlock();
    later.join();
    EXPECT_EQ(log.order(), (std::vector<int>{0, 1}));
}

} // namespace
} // namespace tarnvik::test
