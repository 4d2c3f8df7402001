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
    return wait_until(ticket, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
}

bool Event::wait_until(Ticket ticket, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    const bool notified = changed_.wait_until(lock, deadline, [&] {
        return generation_.load(std::memory_order_seq_cst) != ticket;
    });
    waiters_.fetch_sub(1, std::memory_order_relaxed);
    return notified;
}

namespace {
class SystemClock final : public Clock {
public:
    uint32_t now() override { return tick_count(); }
    // tick_count() counts whole milliseconds of the steady clock: the wait
    // ends where the target tick begins.
    void wait_until(Event &event, Event::Ticket ticket, uint32_t tick) override {
        using namespace std::chrono;
        const auto current = floor<milliseconds>(steady_clock::now());
        const auto ahead = static_cast<int32_t>(tick - static_cast<uint32_t>(current.time_since_epoch().count()));
        if (ahead <= 0) return;
        (void)event.wait_until(ticket, current + milliseconds(ahead));
    }
};
} // namespace

Clock &system_clock() {
    static SystemClock *const clock = new SystemClock; // outlives every worker thread
    return *clock;
}

} // namespace platform
