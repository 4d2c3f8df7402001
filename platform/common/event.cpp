#include <chrono>

#include "platform/platform.h"

namespace platform {

void Event::notify() {
    generation_.fetch_add(1, std::memory_order_seq_cst);
    // A waiter counts itself before it looks at the generation, so either it
    // sees the new generation or it is counted here (both sides seq_cst).
    if (waiters_.load(std::memory_order_seq_cst) == 0) return;
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

bool Event::wait_for(Ticket ticket, uint32_t ms) {
    std::unique_lock lock(mutex_);
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    const bool notified = changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        return generation_.load(std::memory_order_seq_cst) != ticket;
    });
    waiters_.fetch_sub(1, std::memory_order_relaxed);
    return notified;
}

namespace {
class SystemClock final : public Clock {
public:
    uint32_t now() override { return tick_count(); }
    void wait(Event &event, Event::Ticket ticket, uint32_t ms) override { (void)event.wait_for(ticket, ms); }
};
} // namespace

Clock &system_clock() {
    static SystemClock *const clock = new SystemClock; // outlives every worker thread
    return *clock;
}

} // namespace platform
