#include "master/runtime/frame_tap.h"

#include <utility>

namespace tarnvik {

void FrameTap::listen(bool on) {
    {
        std::lock_guard lock(mutex_);
        frames_.clear();
        lost_ = 0;
        listening_.store(on, std::memory_order_release);
    }
    changed_.notify();
}

void FrameTap::copy(const DOV_Msg &msg) {
    if (!listening()) return;
    {
        std::lock_guard lock(mutex_);
        if (!listening_.load(std::memory_order_relaxed)) return;
        if (frames_.size() == kCapacity) {
            frames_.pop_front();
            ++lost_;
        }
        frames_.push_back(msg);
    }
    changed_.notify();
}

bool FrameTap::take(DOV_Msg &out, uint32_t &lost) {
    std::lock_guard lock(mutex_);
    lost = std::exchange(lost_, 0);
    if (frames_.empty()) return false;
    out = frames_.front();
    frames_.pop_front();
    return true;
}

} // namespace tarnvik
