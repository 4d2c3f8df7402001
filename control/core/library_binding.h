// Run-time binding of the master library Tarnvik.
//
// The control has no link-time dependency on the library: the binding step
// loads it by file name and looks up its exports by name into a module-wide
// entry-point table, which every method reads: the 31 that every library
// has, then the optional ones of newer libraries (master_entries.h). The
// table is shared by all control instances; the binding step runs under a
// module-wide lock, and each entry is one atomic pointer, so methods may run
// (without the lock) while another instance binds again. Nothing ever
// unloads the library.
//
// Threads: every function here may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "control/core/master_entries.h"
#include "tarnvik/tarnvik.h"

namespace quelvar {

// Rows of the entry-point table, in binding order: the required rows, then
// the optional ones.
enum class Entry : std::uint8_t {
#define QUELVAR_ENTRY_ENUM(name, failure) name,
    QUELVAR_MASTER_ENTRIES(QUELVAR_ENTRY_ENUM)
    QUELVAR_OPTIONAL_MASTER_ENTRIES(QUELVAR_ENTRY_ENUM)
#undef QUELVAR_ENTRY_ENUM
};

inline constexpr std::size_t kRequiredEntryCount = 31;
inline constexpr std::size_t kEntryCount = 48;
static_assert(static_cast<std::size_t>(Entry::ReadAI) + 1 == kRequiredEntryCount, "31 required rows, ReadAI last");
static_assert(static_cast<std::size_t>(Entry::NMTHeartbeat) == kRequiredEntryCount, "then the optional NMTHeartbeat");
static_assert(static_cast<std::size_t>(Entry::LSSFastscan) + 6 == kEntryCount, "and the layer setting services");
static_assert(static_cast<std::size_t>(Entry::BootReadEvent) + 2 == kEntryCount, "and the network boot");
static_assert(static_cast<std::size_t>(Entry::ScanNodes) + 1 == kEntryCount, "and the node scan");

struct EntryName {
    const char *export_name;  // "DOV_SDOReadBlock"
    const char *failure_name; // "API_SDOReadBlock"; null for an optional row
};

// The rows in binding order (rows kRequiredEntryCount.. are optional).
const std::array<EntryName, kEntryCount> &master_entries();

// File name the binding step loads: "Tarnvik.Dll" on Windows, "libTarnvik.so"
// elsewhere; no path, so the system's ordinary library search applies.
const char *master_library_file_name();

// Shown for a library that cannot be loaded at all.
inline constexpr const char *kLibraryFailureName = "API_CANopenDllHandle";
inline constexpr const char *kErrorCaption = "Error";
inline constexpr const char *kDamagedLibraryText = "Tarnvik.dll is old version or damaged!";

// The binding step that every control instance runs when it is created.
// Loads the library (again: the system counts the loads), stores its handle,
// then looks up the 31 required rows in order, storing each result, also a
// null one. At the first failure (library or export missing) the rows after
// it, the optional ones included, are not looked up and keep what they held,
// and two message boxes with the caption "Error" are shown, one after the
// other: the failure name, then kDamagedLibraryText. The boxes are shown
// after the lock is released. When all 31 were found, the optional rows are
// looked up too, each storing its result; a missing one is no failure and
// shows nothing. Returns true when all 31 required entries were found.
// Never throws.
bool bind_master_library();

// The same step with another file name or path (e.g. a test's library, or
// the real library beside a test). `file_name` may be null: not loadable.
bool bind_master_library_from(const char *file_name);

// Handle of the last load (null when it failed or none was made).
void *master_library_handle();

// Current address in a row; null when not (yet) bound.
void *entry_address(Entry row);

// Typed view of a row: the library's own function type, with its calling
// convention.
template <Entry row> struct EntrySignature;
#define QUELVAR_ENTRY_SIGNATURE(name, failure)                                                                         \
    template <> struct EntrySignature<Entry::name> {                                                                   \
        using type = decltype(&::DOV_##name);                                                                          \
    };
QUELVAR_MASTER_ENTRIES(QUELVAR_ENTRY_SIGNATURE)
QUELVAR_OPTIONAL_MASTER_ENTRIES(QUELVAR_ENTRY_SIGNATURE)
#undef QUELVAR_ENTRY_SIGNATURE

// The row's function, or null when it is not bound.
template <Entry row> typename EntrySignature<row>::type entry() {
    return reinterpret_cast<typename EntrySignature<row>::type>(entry_address(row));
}

} // namespace quelvar
