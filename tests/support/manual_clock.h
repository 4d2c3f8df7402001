// A clock that tests move by hand: the port's protocol times (SYNC periods,
// guarding, time-outs) then pass exactly when the test says so.
#pragma once

#include <atomic>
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
        }
        // advance() notifies the event, so a long real-time bound only guards
        // against a test that forgets to move the clock.
        while (event.ticket() == ticket && static_cast<int32_t>(tick - now()) > 0) (void)event.wait_for(ticket, 1000);
        std::lock_guard lock(mutex_);
        waiting_.erase(waiting_.find(&event));
    }

    // Moves time on and wakes every wait measured on this clock.
    void advance(uint32_t ms) {
        now_.fetch_add(ms, std::memory_order_acq_rel);
        std::lock_guard lock(mutex_);
        for (platform::Event *event : waiting_) event->notify();
    }

private:
    std::atomic<uint32_t> now_;
    std::mutex mutex_;
    std::multiset<platform::Event *> waiting_;
};

} // namespace tarnvik::test
