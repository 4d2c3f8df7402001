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
#if defined(_WIN32)
    void *library = platform::open_library(DriverFileName());
#else
    // The driver's SONAME first: a driver the program was linked with is
    // found under it whatever the search path, and a system that has only
    // the runtime files has only that name; the plain name after it.
    void *library = platform::open_library("libZandrel.so.1");
    if (!library) library = platform::open_library(DriverFileName());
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
