#include "platform/platform.h"

#include <windows.h>
#include <timeapi.h>

#include <mutex>

namespace platform {
namespace {
// Windows ticks every 15.6 ms by default, so Sleep(1) lasts that long. While
// at least one holder exists the timer runs at 1 ms; the last one releases it.
std::mutex holders_mutex;
unsigned holders = 0;
} // namespace

FineTimer::FineTimer() {
    std::lock_guard lock(holders_mutex);
    if (holders++ == 0) timeBeginPeriod(1);
}

FineTimer::~FineTimer() {
    std::lock_guard lock(holders_mutex);
    if (--holders == 0) timeEndPeriod(1);
}

// Windows has no slack to take away: its waits end on the timer's ticks,
// which FineTimer makes 1 ms apart.
void prefer_punctual_timeouts() {}

} // namespace platform
