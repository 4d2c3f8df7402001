#include "master/runtime/port.h"

#include <new>

namespace tarnvik {

Port::Port(PortAddress address) : address_(address), clock_(&platform::system_clock()) {}

bool Port::create_buffers() {
    if (owned_buffers_) return true;
    owned_buffers_.reset(new (std::nothrow) MessageBufferSet);
    if (!owned_buffers_) return false;
    buffers_.store(owned_buffers_.get(), std::memory_order_release);
    return true;
}

void Port::release_buffers() {
    buffers_.store(nullptr, std::memory_order_release);
    owned_buffers_.reset();
}

void Port::use_clock(platform::Clock *clock) {
    clock_.store(clock != nullptr ? clock : &platform::system_clock(), std::memory_order_release);
}

void Port::clear_lists() {
    std::lock_guard lock(lists_mutex_);
    nodes_.clear();
    nodes_.bitmap().clear_all();
    registry_.clear();
    sync_.clear();
}

Port &PortOf(PortAddress address) {
    // Never destroyed: worker threads may still look at their port while the
    // process exits.
    static std::array<Port *, kSlotCount> *const ports = [] {
        auto *table = new std::array<Port *, kSlotCount>{};
        for (uint8_t board = 0; board < kBoardCount; ++board)
            for (uint8_t port = 1; port <= kPortsPerBoard; ++port) {
                const PortAddress address{board, port};
                (*table)[address.slot()] = new Port(address);
            }
        return table;
    }();
    return *(*ports)[address.slot()];
}

void Port::note_lifecycle_call() {
    lifecycle_calls_.fetch_add(1, std::memory_order_acq_rel);
    if (MessageBufferSet *buffers = this->buffers()) buffers->Tap.changed().notify();
}

} // namespace tarnvik
