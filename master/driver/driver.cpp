#include "master/driver/driver.h"

#include <atomic>

#include "platform/platform.h"

namespace tarnvik {
namespace {
DriverTable table;
std::atomic<bool> bound{false};
} // namespace

const DriverTable &Driver() { return table; }

bool DriverBound() { return bound.load(std::memory_order_acquire); }

const char *DriverFileName() {
#if defined(_WIN32)
    return "Zandrel.dll";
#else
    return "libZandrel.so";
#endif
}

bool BindDriver() {
    if (DriverBound()) return true;
    void *library = platform::open_library(DriverFileName());
#if !defined(_WIN32)
    // Then the driver's SONAME: a system with only the runtime files has
    // only that name, and a driver the program was linked with is found
    // under it whatever the search path (a sanitizer's dlopen hides the
    // master's own run path). The plain name first, so that a driver put
    // on the search path under it still stands in for this one.
    if (!library) library = platform::open_library("libZandrel.so.1");
#endif
    bool complete = library != nullptr;
#define TARNVIK_BIND_ENTRY(result, name, params)                                                 \
    if (complete) {                                                                              \
        table.name = reinterpret_cast<result(ZANDREL_CALL *) params>(platform::find_symbol(library, #name)); \
        complete = table.name != nullptr;                                                        \
    }
    ZANDREL_ENTRY_POINTS(TARNVIK_BIND_ENTRY)
#undef TARNVIK_BIND_ENTRY
    if (!complete) {
        table = DriverTable{};
        platform::message_box("", "Driver Load Error !!");
        return false;
    }
#define TARNVIK_BIND_OPTIONAL(result, name, params) \
    table.name = reinterpret_cast<result(ZANDREL_CALL *) params>(platform::find_symbol(library, #name));
    ZANDREL_OPTIONAL_ENTRY_POINTS(TARNVIK_BIND_OPTIONAL)
#undef TARNVIK_BIND_OPTIONAL
    if (!table.has_rx_signal()) table.ZDR_WaitRx = nullptr, table.ZDR_WakeRx = nullptr;
    bound.store(true, std::memory_order_release);
    return true;
}

} // namespace tarnvik
