// The board driver table: the driver's entry points, bound by name.
#pragma once

#include "zandrel/zandrel.h"

namespace tarnvik {

// One pointer per entry point, in binding order, then the optional ones
// (null when the driver lacks them).
struct DriverTable {
#define TARNVIK_DRIVER_POINTER(result, name, params) result(ZANDREL_CALL *name) params = nullptr;
    ZANDREL_ENTRY_POINTS(TARNVIK_DRIVER_POINTER)
    ZANDREL_OPTIONAL_ENTRY_POINTS(TARNVIK_DRIVER_POINTER)
#undef TARNVIK_DRIVER_POINTER

    // The driver can signal reception: its receive thread sleeps until a
    // frame waits instead of passing every millisecond.
    bool has_rx_signal() const { return ZDR_WaitRx != nullptr && ZDR_WakeRx != nullptr; }
};

// The bound table. Only valid when DriverBound() is true.
const DriverTable &Driver();
bool DriverBound();

// Loads the driver library by its plain file name and looks up every entry
// point in order. On the first failure the table is cleared, the
// "Driver Load Error !!" box is shown and false is returned. The optional
// entry points are looked up afterwards; a driver without them is bound
// all the same (without a box), and without one of the pair neither is used. Runs once: on
// Linux when the master library is loaded, before any export can run; on
// Windows from the first export that needs the driver, under a once-flag that
// holds every other export until it is done (see exports/library_load.cpp).
bool BindDriver();

// The driver's file name on this system (on Linux its plain name; the
// binding tries the SONAME libZandrel.so.1 after it).
const char *DriverFileName();

} // namespace tarnvik
