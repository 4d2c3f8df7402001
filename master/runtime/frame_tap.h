// Copies of every frame a port receives, for an application that listens to
// the bus beside the master's own services (its own protocol, a monitor). The
// receive thread copies each frame here before it files it; the copy never
// changes what the master's own rings get.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/platform.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

class FrameTap {
public:
    // Frames that wait at most; a new frame pushes the oldest out (counted).
    static constexpr uint32_t kCapacity = 1024;

    // Starts copying (true) with nothing waiting and nothing lost, or stops
    // and drops what waits (false); either way a waiting taker wakes.
    void listen(bool on);
    bool listening() const { return listening_.load(std::memory_order_acquire); }

    // Receive thread: a copy of the frame, while listening.
    void copy(const DOV_Msg &msg);

    // The oldest copy into `out` and the frames lost since the last take
    // into `lost`; false when none waits. Any thread.
    bool take(DOV_Msg &out, uint32_t &lost);

    // Notified whenever a copy is made or listening changes.
    platform::Event &changed() { return changed_; }

private:
    std::atomic<bool> listening_{false};
    std::mutex mutex_; // frames_, lost_
    std::deque<DOV_Msg> frames_;
    uint32_t lost_ = 0;
    platform::Event changed_;
};

} // namespace tarnvik
