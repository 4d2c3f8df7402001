#include "platform/platform.h"

#include <windows.h>

namespace platform {

// LoadLibraryA searches the program's directory first, so a driver installed
// beside the application is found before any in the system folders.
void *open_library(const char *file_name) {
    if (file_name == nullptr) return nullptr;
    return reinterpret_cast<void *>(LoadLibraryA(file_name));
}

void *find_symbol(void *library, const char *name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

} // namespace platform
