// What the master's fuzz targets share: a check that stops the run with a
// message, a clock that only moves when the master would wait with nothing
// to do, and output buffers with guard bytes around them.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/platform.h"

namespace tarnvik::fuzz {

[[noreturn]] inline void CheckFailed(const char *condition, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : ::tarnvik::fuzz::CheckFailed(#condition, __FILE__, __LINE__))

// A clock that moves only when the master waits: a wait first lets `idle`
// run (the target files what has arrived, say), and when that brought
// nothing new, the clock jumps to the end of the wait. So every time-out
// passes at once, without real time, and the elapsed time a call reads is
// the sum of the waits it could not avoid.
class SteppingClock final : public platform::Clock {
public:
    std::function<void()> idle;

    uint32_t now() override { return now_; }

    void wait_until(platform::Event &event, platform::Event::Ticket ticket, uint32_t tick) override {
        if (event.ticket() != ticket) return;
        if (idle) idle();
        if (event.ticket() != ticket) return;
        if (static_cast<int32_t>(tick - now_) > 0) now_ = tick;
    }

    void set(uint32_t now) { now_ = now; }

private:
    uint32_t now_ = 0;
};

// A caller's output buffer with guard bytes on both sides; Intact() tells
// whether anything was written outside it.
template <size_t Size>
class Guarded {
public:
    static constexpr size_t kGuard = 16;
    static constexpr uint8_t kPattern = 0xA5;

    Guarded() { fill(0); }
    explicit Guarded(uint8_t content) { fill(content); }

    uint8_t *data() { return bytes_.data() + kGuard; }
    const uint8_t *data() const { return bytes_.data() + kGuard; }
    template <typename T>
    T *as() {
        static_assert(sizeof(T) <= Size);
        return reinterpret_cast<T *>(data());
    }
    bool Intact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (bytes_[i] != kPattern || bytes_[kGuard + Size + i] != kPattern) return false;
        return true;
    }

private:
    void fill(uint8_t content) {
        bytes_.fill(kPattern);
        std::memset(bytes_.data() + kGuard, content, Size);
    }
    alignas(8) std::array<uint8_t, kGuard + Size + kGuard> bytes_{};
};

// An input buffer of exactly the bytes given, on the heap, so that the
// address sanitizer sees any read beyond them.
inline std::vector<uint8_t> ExactCopy(const uint8_t *bytes, size_t count) { return {bytes, bytes + count}; }

} // namespace tarnvik::fuzz
