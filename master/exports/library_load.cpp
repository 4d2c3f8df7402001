// Binding the board driver when the master library is loaded.
#include "master/board/driver.h"

#if defined(_WIN32)
// On Windows the binding runs from the DLL entry point (see the Windows
// library entry); nothing to do here.
#else
namespace {
__attribute__((constructor)) void bind_driver_on_load() { tarnvik::BindDriver(); }
} // namespace
#endif
