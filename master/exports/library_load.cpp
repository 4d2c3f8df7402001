// Binding the board driver when the master library is loaded.
#include "master/driver/driver.h"
#include "master/exports/export_guard.h"

#if defined(_WIN32)
#include <mutex>

// A DLL's entry point runs under the loader lock, where loading another
// library (and showing a message box) may deadlock. The library therefore
// binds the driver on the first export that needs it, exactly once, however
// many threads arrive at the same time; the "Driver Load Error !!" box
// appears then, and every export behaves afterwards as when binding at load.
namespace {
void BindDriverOnce() {
    static std::once_flag once;
    std::call_once(once, [] { tarnvik::BindDriver(); });
}

// Runs while the library is being loaded: storing a pointer is all it does.
struct FirstUseBinding {
    FirstUseBinding() { tarnvik::bind_on_first_use.store(&BindDriverOnce, std::memory_order_release); }
} first_use_binding;
} // namespace
#else
namespace {
__attribute__((constructor)) void bind_driver_on_load() { tarnvik::BindDriver(); }
} // namespace
#endif
