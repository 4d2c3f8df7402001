// NMT: asking a node for its state, and commanding node states.
#pragma once

#include <cstdint>

#include "master/runtime/frame.h"
#include "master/runtime/port_address.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

inline constexpr uint32_t kNodeReplyTimeoutMs = 1000;

// NMT command specifiers the node table follows.
inline constexpr uint8_t kNmtStart = 0x01;
inline constexpr uint8_t kNmtStop = 0x02;
inline constexpr uint8_t kNmtEnterPreOperational = 0x80;
inline constexpr uint8_t kNmtResetNode = 0x81;
inline constexpr uint8_t kNmtResetCommunication = 0x82;

// Sends the node guarding remote request to 0x700 + node: 0 or the driver's
// result. `frame` keeps the wait cursor for WaitNodeReply.
uint16_t SendStateRequest(FrameRecord &frame, PortAddress address, uint8_t node_id);

// Any frame from `cob_id` in the node reply ring within 1000 ms. 0 or 100.
uint16_t WaitNodeReply(const FrameRecord &sent, DOV_Msg &out, uint32_t cob_id);

// The state the node reports (toggle bit removed); written only on 0.
uint16_t NmtGetState(PortAddress address, uint8_t node_id, uint8_t &state);

// Sends the NMT command to one node (or to all with node id 0) and keeps the
// node table in step: start, stop and pre-operational record the new state,
// the two resets remove the node.
uint16_t NmtChangeState(PortAddress address, uint8_t node_id, uint8_t command);

} // namespace tarnvik
