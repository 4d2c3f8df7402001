// What every export does at the C boundary: refuses to run without a bound
// driver, turns the port address into its port, takes the port's locks for
// the kind of call, makes the entry checks, and keeps exceptions inside.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>

#include "master/driver/driver.h"
#include "master/registry/node_check.h"
#include "master/runtime/node_call.h"
#include "master/runtime/port.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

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

// The same for a port-level export: `body(port)` runs only for a port
// address that designates a slot (else 121).
template <typename Body>
uint16_t RunPortExport(const uint8_t *pa, Body &&body) {
    return RunExport([&]() -> uint16_t {
        const std::optional<PortAddress> address = PortAddress::from_bytes(pa);
        if (!address) return DOV_ERR_BAD_PORT;
        return body(PortOf(*address));
    });
}

inline bool BoardActive(const Port &port) { return Driver().CAN_BoardIsActive(port.address().board()) != 0; }

// 2 when the driver reports the board inactive, 50 when the port's master
// is not running, else 0.
inline uint16_t EnterPort(const Port &port) {
    if (!BoardActive(port)) return DOV_ERR_BOARD_NOT_ACTIVE;
    return port.running() ? uint16_t{DOV_OK} : uint16_t{DOV_ERR_NOT_RUNNING};
}

// Start, stop: take their place among the port's node-level calls, wait for
// the running one, then for the process-data calls running at that moment;
// every call that comes after them waits until they are done.
template <typename Body>
uint16_t RunLifecycle(Port &port, Body &&body) {
    std::lock_guard service(port.service_mutex());
    port.note_lifecycle_call(); // a DOV_ReceiveFrame waiting for a frame returns at once
    std::unique_lock lifecycle(port.lifecycle_mutex());
    return body();
}

// A node-level service of a running master: one at a time per port, in the
// order they come.
// While it waits for answers, it takes the port's frames from the driver
// itself (see Reception).
template <typename Body>
uint16_t RunPortService(Port &port, Body &&body) {
    std::lock_guard service(port.service_mutex());
    std::shared_lock lifecycle(port.lifecycle_mutex());
    if (uint16_t code = EnterPort(port)) return code;
    const ReceivingCall receiving(port.reception());
    return body();
}

// RunPortService, then the node check for the service class (55, 56, 73);
// `body(NodeCall)` runs with the node's record.
template <typename Body>
uint16_t RunNodeService(Port &port, uint8_t node_id, ServiceClass service, Body &&body) {
    return RunPortService(port, [&]() -> uint16_t {
        if (uint16_t check = CheckNode(port, node_id, service); check != DOV_NODE_USABLE) return check;
        return body(NodeCall{port, *port.nodes().find(node_id)});
    });
}

// Process data and emergencies: beside node-level services, never waiting
// for them; only a start or stop that holds or waits for the lifecycle lock
// (it has its turn among the node-level calls already) holds them off.
// `entry` makes the checks the call needs.
template <typename Body>
uint16_t RunProcessData(Port &port, uint16_t (*entry)(const Port &), Body &&body) {
    std::shared_lock lifecycle(port.lifecycle_mutex());
    if (uint16_t code = entry(port)) return code;
    return body();
}

// The entry check of the calls that serve the buffer set whatever the master
// state: only the board must be active.
inline uint16_t EnterBoard(const Port &port) { return BoardActive(port) ? uint16_t{DOV_OK} : uint16_t{DOV_ERR_BOARD_NOT_ACTIVE}; }

} // namespace tarnvik
