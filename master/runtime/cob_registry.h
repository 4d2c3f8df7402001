// The COB-ID registry: which identifiers besides SDO responses and node
// replies a port accepts, and what kind of frame each one is. The entries
// form an ordered list (ascending COB-ID, the sentinel with COB-ID 0 first);
// an index beside it answers lookups at a cost that does not depend on the
// number of entries.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <unordered_map>

#include "master/runtime/canopen_names.h"

namespace tarnvik {

// Registry kinds.
inline constexpr uint16_t kKindSentinel = 0;
inline constexpr uint16_t kKindSync = 16;      // shared by the nodes using it, counted
inline constexpr uint16_t kKindTime = 32;      // shared and counted too (every TIME consumer hears 0x100)
inline constexpr uint16_t kKindEmcy = 48;      // filed into the emergency ring
inline constexpr uint16_t kKindRxPdo = 0x100;  // + PDO number 0..511
inline constexpr uint16_t kKindTxPdo = 0x300;  // + PDO number 0..511
inline constexpr unsigned kPdoNumbers = 512;   // PDO numbers the kinds can name

// SYNC and TIME identifiers are shared by the nodes that use them: one entry
// with a use count. Every other kind has one owner.
constexpr bool IsSharedKind(uint16_t kind) { return kind == kKindSync || kind == kKindTime; }

struct RegistryEntry {
    uint8_t OwnerOrCount = 0;  // SYNC, TIME: number of nodes using it; otherwise the owning node id
    uint16_t Kind = 0;
    uint32_t CobId = 0;
};

// Where the receive thread files a frame with a registered COB-ID.
enum class Destination : uint8_t { None, Registered, Emergency };

// Changed, walked and searched under the port's lists lock; only
// destination() of an 11-bit identifier may be asked without it.
class CobRegistry {
public:
    CobRegistry();

    // COB-ID 0 creates the sentinel of an empty registry (owner byte `node`).
    // A SYNC or TIME COB-ID registered again with the same kind counts one
    // more user. 0, or 70 when the COB-ID is taken (by another kind, or by
    // an entry that is not shared).
    uint16_t add(uint8_t node, uint16_t kind, uint32_t cob_id);
    // Counts a shared entry down (freed at 0), frees any other. COB-ID 0 and
    // unknown COB-IDs change nothing.
    void release(uint32_t cob_id);
    // Frees every entry that `node` owns (shared entries are counted, not owned).
    void release_owned_by(uint8_t node);
    void clear();

    const RegistryEntry *find(uint32_t cob_id) const;
    Destination destination(uint32_t cob_id) const;
    const std::list<RegistryEntry> &entries() const { return entries_; }

private:
    using Entries = std::list<RegistryEntry>;
    void index(Entries::iterator entry);
    void erase(Entries::iterator entry);

    Entries entries_;
    std::unordered_map<uint32_t, Entries::iterator> by_cob_id_;
    // Destinations of the 11-bit identifiers, readable without the lock.
    std::array<std::atomic<Destination>, kMaxStandardId + 1> standard_{};
};

} // namespace tarnvik
