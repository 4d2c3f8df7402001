#include "platform/platform.h"

namespace platform {

// POSIX sleeps already have (sub-)millisecond resolution.
FineTimer::FineTimer() = default;
FineTimer::~FineTimer() = default;

} // namespace platform
