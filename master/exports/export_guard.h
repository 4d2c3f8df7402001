// What every export does at the C boundary: refuses to run without a bound
// driver, turns the port address into a slot, and keeps exceptions inside.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <optional>

#include "master/board/driver.h"
#include "master/runtime/port_address.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

// The port address behind `pa`, when it designates a slot.
inline std::optional<PortAddress> ReadPortAddress(const uint8_t *pa) {
    if (pa == nullptr) return std::nullopt;
    const PortAddress address{pa[0], pa[1]};
    if (!address.has_slot()) return std::nullopt;
    return address;
}

// A caller's 32-byte message record (checked for null by the caller).
inline DOV_Msg &AsMsg(void *record) { return *static_cast<DOV_Msg *>(record); }

// Set while the library is loaded where the driver cannot be bound then
// (Windows: see library_load.cpp); the first export runs it, once.
inline std::atomic<void (*)()> bind_on_first_use{nullptr};

// Runs an export body with the driver bound; allocation failures become
// DOV_ERR_NO_MEMORY, and no exception leaves the library.
template <typename Body>
uint16_t RunExport(Body &&body) {
    if (void (*bind)() = bind_on_first_use.load(std::memory_order_acquire)) bind();
    if (!DriverBound()) return DOV_ERR_NO_DRIVER;
    try {
        return body();
    } catch (...) {
        // Allocation failures are the only exceptions the library meets.
        return DOV_ERR_NO_MEMORY;
    }
}

// The same for a port-level export: `body(address)` runs only for a port
// address that designates a slot.
template <typename Body>
uint16_t RunPortExport(const uint8_t *pa, Body &&body) {
    return RunExport([&]() -> uint16_t {
        const std::optional<PortAddress> address = ReadPortAddress(pa);
        if (!address) return DOV_ERR_BAD_PORT;
        return body(*address);
    });
}

} // namespace tarnvik
