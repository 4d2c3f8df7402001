// The five per-slot tables: everything a port's master runtime owns, indexed
// by port slot 1..32.
#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "master/runtime/port_address.h"
#include "master/runtime/worker_threads.h"

namespace tarnvik {

struct PortMaster;
struct MessageBufferSet;

class SlotTables {
public:
    // Records and buffer sets are read by the port's workers, so their
    // entries are atomic; they are replaced only while those workers are
    // parked or gone.
    PortMaster *master(unsigned slot) const { return masters_[slot].load(std::memory_order_acquire); }
    void set_master(unsigned slot, PortMaster *record) { masters_[slot].store(record, std::memory_order_release); }
    MessageBufferSet *buffers(unsigned slot) const { return buffers_[slot].load(std::memory_order_acquire); }
    void set_buffers(unsigned slot, MessageBufferSet *set) { buffers_[slot].store(set, std::memory_order_release); }

    // Thread objects are only touched by exports.
    std::unique_ptr<ThreadObject> &sync_thread(unsigned slot) { return sync_threads_[slot]; }
    std::unique_ptr<ThreadObject> &guarding_thread(unsigned slot) { return guarding_threads_[slot]; }
    std::unique_ptr<ThreadObject> &receive_thread(unsigned slot) { return receive_threads_[slot]; }

private:
    std::array<std::atomic<PortMaster *>, kSlotCount> masters_{};
    std::array<std::atomic<MessageBufferSet *>, kSlotCount> buffers_{};
    std::array<std::unique_ptr<ThreadObject>, kSlotCount> sync_threads_;
    std::array<std::unique_ptr<ThreadObject>, kSlotCount> guarding_threads_;
    std::array<std::unique_ptr<ThreadObject>, kSlotCount> receive_threads_;
};

// The library's tables. They live for the life of the process: unloading the
// library neither ends worker threads nor closes boards.
SlotTables &Slots();

// The running master of a slot, or null when the slot has no record or its
// master is stopped.
PortMaster *RunningMaster(unsigned slot);

} // namespace tarnvik
