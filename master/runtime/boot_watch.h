// What the receive thread tells a port's network boot about the nodes the
// boot looks after, whether they are in the node table or not: their SDO
// answers are filed (so that the boot can find and check a node before it
// adds it), when each was last heard on 0x700 + id, and the boot-up messages
// they sent. The boot sleeps on the watch's event; the receive thread
// notifies it for a boot-up and for the first frame of a node the boot waits
// to hear from.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "master/runtime/canopen_names.h"
#include "master/runtime/node_table.h"
#include "platform/platform.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

class BootWatch {
public:
    // Boot thread (and whoever starts or ends a boot).
    void watch(uint8_t node_id) { watched_.set(node_id); }
    void unwatch_all() {
        watched_.clear_all();
        for (auto &wake : wake_on_frame_) wake.store(false, std::memory_order_relaxed);
    }
    // A boot-up of the node came since the last call.
    bool take_boot_up(uint8_t node_id) { return boot_up_[node_id].exchange(false, std::memory_order_acq_rel); }
    // Frames heard from 0x700 + id so far, and the tick of the last one.
    uint32_t heard_count(uint8_t node_id) const { return heard_count_[node_id].load(std::memory_order_acquire); }
    uint32_t last_heard(uint8_t node_id) const { return last_heard_[node_id].load(std::memory_order_acquire); }
    // The next frame of the node wakes the boot.
    void wake_on_frame(uint8_t node_id, bool wake) { wake_on_frame_[node_id].store(wake, std::memory_order_release); }
    platform::Event &event() { return event_; }

    // Receive thread.
    bool watched(uint8_t node_id) const { return watched_.test(node_id); }
    // A frame on 0x700 + id of a watched node at `now`: true when the boot
    // is to be woken (the event is notified already).
    bool note(uint8_t node_id, const DOV_Msg &msg, uint32_t now) {
        last_heard_[node_id].store(now, std::memory_order_release);
        heard_count_[node_id].fetch_add(1, std::memory_order_acq_rel);
        bool wake = wake_on_frame_[node_id].exchange(false, std::memory_order_acq_rel);
        // A boot-up message: one byte 0 in a data frame.
        if (msg.Rtr == 0 && msg.Dlc >= 1 && msg.Data[0] == kNmtBootUp) {
            boot_up_[node_id].store(true, std::memory_order_release);
            wake = true;
        }
        if (wake) event_.notify();
        return wake;
    }

private:
    NodeBitmap watched_;
    std::array<std::atomic<bool>, kMaxNodeId + 1> boot_up_{};
    std::array<std::atomic<bool>, kMaxNodeId + 1> wake_on_frame_{};
    std::array<std::atomic<uint32_t>, kMaxNodeId + 1> heard_count_{};
    std::array<std::atomic<uint32_t>, kMaxNodeId + 1> last_heard_{};
    platform::Event event_;
};

} // namespace tarnvik
