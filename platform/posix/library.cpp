#include "platform/platform.h"

#include <dlfcn.h>

namespace platform {

void *open_library(const char *file_name) {
    if (file_name == nullptr) return nullptr;
    return dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
}

void *find_symbol(void *library, const char *name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return dlsym(library, name);
}

} // namespace platform
