// The node's COB-ID objects that the registry follows: writing COB-ID SYNC
// (0x1005 sub 0) or COB-ID EMCY (0x1014 sub 0) by SDO moves the node's
// registration along.
#pragma once

#include <cstdint>

#include "master/runtime/frame.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

struct PortMaster;
struct NodeRecord;

inline constexpr uint8_t kNoCobIdObject = 0;
inline constexpr uint8_t kSyncCobIdObject = 1;  // 0x1005 sub-index 0
inline constexpr uint8_t kEmcyCobIdObject = 2;  // 0x1014 sub-index 0

// Which COB-ID object the multiplexer (D1..D3) of an SDO frame names.
uint8_t CobIdObjectOf(const DOV_Msg &msg);

// The identifier in a COB-ID object's value: 29 bits when bit 29 is set,
// else 11 bits.
uint32_t IdentifierOf(uint32_t value);

// Follows a successful write of `value` to a COB-ID object: SYNC moves the
// node's counted use to the new identifier; EMCY registers the new one, or
// releases the node's EMCY identifier when bit 31 (not valid) is set.
// Registry refusals are not reported.
void UpdateRegistryForCobIdObject(PortMaster &master, NodeRecord &node, uint8_t object, uint32_t value);

// The same for an expedited download, whose value is D4..D7 of the request.
void UpdateRegistryAfterWrite(PortMaster &master, NodeRecord &node, uint8_t object, const FrameData &request);

// Takes one use from the node's SYNC entry; an entry of another kind under
// that identifier is left alone.
void ReleaseSyncUse(PortMaster &master, uint32_t cob_id);

} // namespace tarnvik
