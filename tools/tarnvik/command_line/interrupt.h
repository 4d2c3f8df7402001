// Ctrl-C: the handler only raises a flag; running commands look at it
// between steps and in their waits, and end cleanly.
#pragma once

#include <chrono>
#include <cstdint>

namespace cli {

void InstallInterruptHandler();
bool Interrupted();
void ClearInterrupt();
// Raises the flag as Ctrl-C does (commands that end themselves use it too).
void RaiseInterrupt();

// Sleeps `ms`, or less when Ctrl-C comes first (looked at every 20 ms).
// False when interrupted.
bool SleepUnlessInterrupted(uint32_t ms);

// A point in time that commands running "--for SECONDS" end at; without a
// limit they run until Ctrl-C.
class Deadline {
public:
    Deadline() = default;
    explicit Deadline(double seconds);
    bool passed() const;
    // Milliseconds left (capped at `cap`); `cap` when there is no limit.
    uint32_t left_ms(uint32_t cap) const;

private:
    bool limited_ = false;
    std::chrono::steady_clock::time_point end_{};
};

} // namespace cli
