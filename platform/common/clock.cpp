#include "platform/platform.h"

#include <chrono>
#include <thread>

namespace platform {
namespace {
uint32_t raw_milliseconds() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
} // namespace

void sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint32_t tick_count() { return raw_milliseconds(); }

} // namespace platform
