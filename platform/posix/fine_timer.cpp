#include "platform/platform.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace platform {

// POSIX sleeps already have (sub-)millisecond resolution.
FineTimer::FineTimer() = default;
FineTimer::~FineTimer() = default;

void prefer_punctual_timeouts() {
#if defined(__linux__)
    // The slack is the thread's own; 1 ns is the least the kernel takes (0
    // would mean "back to the default").
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

} // namespace platform
