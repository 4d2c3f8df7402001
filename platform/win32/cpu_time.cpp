#include <windows.h>

#include "platform/platform.h"

namespace platform {
namespace {
// Kernel and user time, in 100 ns units.
double seconds_of(const FILETIME &kernel, const FILETIME &user) {
    const auto ticks = [](const FILETIME &time) {
        return static_cast<double>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) * 1e-7;
}
} // namespace

double thread_cpu_seconds() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    return seconds_of(kernel, user);
}

double process_cpu_seconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    return seconds_of(kernel, user);
}

} // namespace platform
