#include "command_line/interrupt.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

namespace cli {
namespace {
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void on_interrupt(int) {
    g_interrupted.store(true);
    std::signal(SIGINT, on_interrupt);  // some systems reset the handler
}
} // namespace

void InstallInterruptHandler() {
    std::signal(SIGINT, on_interrupt);
#ifdef SIGTERM
    std::signal(SIGTERM, on_interrupt);
#endif
}

bool Interrupted() { return g_interrupted.load(); }
void ClearInterrupt() { g_interrupted.store(false); }
void RaiseInterrupt() { g_interrupted.store(true); }

bool SleepUnlessInterrupted(uint32_t ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!Interrupted()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20)));
    }
    return false;
}

Deadline::Deadline(double seconds)
    : limited_(true),
      end_(std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds))) {}

bool Deadline::passed() const { return limited_ && std::chrono::steady_clock::now() >= end_; }

uint32_t Deadline::left_ms(uint32_t cap) const {
    if (!limited_) return cap;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end_) return 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - now).count() + 1;
    return static_cast<uint32_t>(std::min<long long>(left, cap));
}

} // namespace cli
