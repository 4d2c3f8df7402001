// The node's COB-ID objects that the registry follows: writing COB-ID SYNC
// (0x1005 sub 0) or COB-ID EMCY (0x1014 sub 0) by SDO moves the node's
// registration along.
#pragma once

#include <cstdint>

#include "master/sdo/sdo_session.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

class Port;
struct NodeRecord;

// Which COB-ID object the multiplexer (D1..D3) of an SDO frame names.
uint8_t CobIdObjectOf(const DOV_Msg &msg);

// The identifier in a COB-ID object's value: 29 bits when bit 29 is set,
// else 11 bits.
uint32_t IdentifierOf(uint32_t value);

// Follows a successful write of `value` to a COB-ID object. The new
// identifier is registered first; the old one is released only once that
// succeeded, so a refused (taken) identifier leaves the node as it was. SYNC
// moves the node's counted use; EMCY moves its registration, or releases it
// when bit 31 (not valid) is set. Registry refusals are not reported.
void UpdateRegistryForCobIdObject(Port &port, NodeRecord &node, uint8_t object, uint32_t value);

} // namespace tarnvik
