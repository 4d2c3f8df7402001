#include "platform/platform.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {
namespace {
std::atomic<uint32_t> tick_offset{0};

uint32_t raw_milliseconds() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
} // namespace

void sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint32_t tick_count() { return raw_milliseconds() + tick_offset.load(std::memory_order_relaxed); }

void set_tick_start(uint32_t start) { tick_offset.store(start - raw_milliseconds(), std::memory_order_relaxed); }

} // namespace platform
