// The COB-ID registry: which identifiers besides SDO responses and node
// replies a port accepts, and what kind of frame each one is.
#pragma once

#include <cstdint>
#include <list>

namespace tarnvik {

struct PortMaster;

// Registry kinds.
inline constexpr uint16_t kKindSentinel = 0;
inline constexpr uint16_t kKindSync = 16;    // shared by the nodes using it, counted
inline constexpr uint16_t kKindTime = 32;
inline constexpr uint16_t kKindEmcy = 48;    // filed into the emergency ring
inline constexpr uint16_t kKindRxPdo = 0x100;  // + PDO number 0..511
inline constexpr uint16_t kKindTxPdo = 0x300;  // + PDO number 0..511

struct RegistryEntry {
    uint8_t OwnerOrCount = 0;  // SYNC: number of nodes using it; otherwise the owning node id
    uint16_t Kind = 0;
    uint32_t CobId = 0;
};

// Ascending COB-ID, each at most once, the sentinel (COB-ID 0, kind 0) first.
using CobRegistry = std::list<RegistryEntry>;

// Registers a COB-ID for a node. COB-ID 0 creates the sentinel of an empty
// registry. A SYNC COB-ID registered again as SYNC counts one more user.
// 0, or 70 when the COB-ID is taken. Takes the lists lock.
uint16_t RegisterCobId(PortMaster &master, uint8_t node, uint16_t kind, uint32_t cob_id);

// Releases a COB-ID: counts a SYNC entry down (freed at 0), frees any other.
// COB-ID 0 and unknown COB-IDs change nothing. Takes the lists lock.
void ReleaseCobId(PortMaster &master, uint32_t cob_id);

// The entry with that COB-ID, or null. The caller holds the lists lock, or is
// the only thread that changes the registry.
const RegistryEntry *FindCobId(const CobRegistry &registry, uint32_t cob_id);

} // namespace tarnvik
