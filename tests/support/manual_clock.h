// A clock that tests move by hand: the port's protocol times (SYNC periods,
// guarding, time-outs) then pass exactly when the test says so.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "platform/platform.h"

namespace tarnvik::test {

class ManualClock final : public platform::Clock {
public:
    explicit ManualClock(uint32_t start = 0) : now_(start) {}

    uint32_t now() override { return now_.load(std::memory_order_acquire); }

    void wait_until(platform::Event &event, platform::Event::Ticket ticket, uint32_t tick) override {
        {
            std::lock_guard lock(mutex_);
            waiting_.insert(&event);
            waiting_ticks_.insert(tick);
            // A worker that found nothing due waits the longest there is.
            if (static_cast<int32_t>(tick - now()) >= kOpenEnded) ++open_ended_waits_;
        }
        wait_began_.notify_all();
        // advance() notifies the event, so a long real-time bound only guards
        // against a test that forgets to move the clock.
        while (event.ticket() == ticket && static_cast<int32_t>(tick - now()) > 0) (void)event.wait_for(ticket, 1000);
        std::lock_guard lock(mutex_);
        waiting_.erase(waiting_.find(&event));
        waiting_ticks_.erase(waiting_ticks_.find(tick));
    }

    // Moves time on and wakes every wait measured on this clock.
    void advance(uint32_t ms) {
        now_.fetch_add(ms, std::memory_order_acq_rel);
        std::lock_guard lock(mutex_);
        for (platform::Event *event : waiting_) event->notify();
    }

    // How many waits with nothing due have begun so far, and a wait until
    // more than `seen` have (false when `limit` of real time passed first):
    // a worker's loop has then finished its pass and parked.
    uint64_t open_ended_waits() {
        std::lock_guard lock(mutex_);
        return open_ended_waits_;
    }
    bool await_open_ended_wait(uint64_t seen, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return wait_began_.wait_for(lock, limit, [&] { return open_ended_waits_ > seen; });
    }

    // Waits until a wait for `tick` is in progress (false when `limit` of
    // real time passed first): whoever waits has taken its start time, so
    // moving the clock to `tick` ends that wait, and only the waits due by then.
    bool await_wait_until(uint32_t tick, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return wait_began_.wait_for(lock, limit, [&] { return waiting_ticks_.count(tick) != 0; });
    }

private:
    static constexpr int32_t kOpenEnded = 1 << 30;

    std::atomic<uint32_t> now_;
    std::mutex mutex_;
    std::multiset<platform::Event *> waiting_;
    std::multiset<uint32_t> waiting_ticks_;  // the ticks the waits in progress end at
    uint64_t open_ended_waits_ = 0;
    std::condition_variable wait_began_;
};

} // namespace tarnvik::test
