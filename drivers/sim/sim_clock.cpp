#include "drivers/sim/sim_clock.h"

#include <atomic>

namespace zandrel::sim {
namespace {

using Clock = std::chrono::steady_clock;

int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Start of the current simulation time, in steady-clock nanoseconds. Read by
// every thread that stamps a frame, written by resets.
std::atomic<int64_t> &epoch_ns() {
    static std::atomic<int64_t> epoch{steady_ns()};
    return epoch;
}

} // namespace

uint64_t now_ns() {
    const int64_t elapsed = steady_ns() - epoch_ns().load(std::memory_order_acquire);
    return elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0u;
}

std::chrono::steady_clock::time_point steady_time_at(uint64_t sim_ns) {
    const int64_t epoch = epoch_ns().load(std::memory_order_acquire);
    return Clock::time_point(std::chrono::nanoseconds(epoch + static_cast<int64_t>(sim_ns)));
}

uint64_t now_us() { return now_ns() / 1000u; }

void restart_clock() { epoch_ns().store(steady_ns(), std::memory_order_release); }

} // namespace zandrel::sim
