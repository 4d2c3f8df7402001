#include "control/core/library_binding.h"

#include <atomic>
#include <mutex>

#include "platform/platform.h"

namespace quelvar {
namespace {

constexpr std::array<EntryName, kEntryCount> kEntries = {{
#define QUELVAR_ENTRY_NAME(name, failure) {"DOV_" #name, failure},
    QUELVAR_MASTER_ENTRIES(QUELVAR_ENTRY_NAME)
    QUELVAR_OPTIONAL_MASTER_ENTRIES(QUELVAR_ENTRY_NAME)
#undef QUELVAR_ENTRY_NAME
}};

constexpr bool required_rows_first() {
    for (std::size_t row = 0; row < kEntryCount; ++row) {
        if ((kEntries[row].failure_name != nullptr) != (row < kRequiredEntryCount)) return false;
    }
    return true;
}
static_assert(required_rows_first(), "the required rows have failure names, the optional ones none");

// Module-wide state, zero when the module is loaded. Writers hold the lock;
// readers (every method) load the single pointer they need without it.
std::mutex binding_lock;
std::atomic<void *> library_handle{nullptr};
std::array<std::atomic<void *>, kEntryCount> entry_table{};

} // namespace

const std::array<EntryName, kEntryCount> &master_entries() { return kEntries; }

const char *master_library_file_name() {
#if defined(_WIN32)
    return "Tarnvik.Dll";
#else
    return "libTarnvik.so";
#endif
}

bool bind_master_library() { return bind_master_library_from(master_library_file_name()); }

bool bind_master_library_from(const char *file_name) {
    const char *failure = nullptr;
    {
        std::lock_guard lock(binding_lock);
        void *handle = platform::open_library(file_name);
        library_handle.store(handle, std::memory_order_release);
        if (handle == nullptr) {
            failure = kLibraryFailureName;
        } else {
            for (std::size_t row = 0; row < kEntryCount; ++row) {
                void *address = platform::find_symbol(handle, kEntries[row].export_name);
                entry_table[row].store(address, std::memory_order_release);
                if (address == nullptr && row < kRequiredEntryCount) {
                    failure = kEntries[row].failure_name;
                    break;
                }
            }
        }
    }
    if (failure == nullptr) return true;
    // Modal boxes: shown outside the lock, so that other instances can bind
    // while the user reads them.
    platform::message_box(kErrorCaption, failure, platform::MessageIcon::Stop);
    platform::message_box(kErrorCaption, kDamagedLibraryText, platform::MessageIcon::Stop);
    return false;
}

void *master_library_handle() { return library_handle.load(std::memory_order_acquire); }

void *entry_address(Entry row) {
    const auto index = static_cast<std::size_t>(row);
    if (index >= kEntryCount) return nullptr;
    return entry_table[index].load(std::memory_order_acquire);
}

} // namespace quelvar
