// NMT: asking a node for its state, and commanding node states.
#pragma once

#include <cstdint>

#include "canopen/nmt.h"
#include "master/runtime/frame.h"
#include "master/runtime/node_call.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

inline constexpr uint32_t kNodeReplyTimeoutMs = 1000;

// NMT command specifiers the node table follows.
inline constexpr uint8_t kNmtStart = canopen::nmt::command::kStart;
inline constexpr uint8_t kNmtStop = canopen::nmt::command::kStop;
inline constexpr uint8_t kNmtEnterPreOperational = canopen::nmt::command::kEnterPreOperational;
inline constexpr uint8_t kNmtResetNode = canopen::nmt::command::kResetNode;
inline constexpr uint8_t kNmtResetCommunication = canopen::nmt::command::kResetCommunication;

// The toggle bit of a guarding reply.
inline constexpr uint8_t kGuardToggle = canopen::nmt::kGuardToggleBit;

// Sends the node guarding remote request to 0x700 + node: 0 or the driver's
// result.
uint16_t SendStateRequest(Port &port, uint8_t node_id);

// Any frame from `cob_id` in the node reply ring within 1000 ms. 0 or 100.
uint16_t WaitNodeReply(Port &port, const ReplyWait &wait, DOV_Msg &out, uint32_t cob_id);

// Asks the node for its state and waits for the reply to this request:
// the wait starts after every frame filed before the request, and the
// guarding thread sends the node no request meanwhile. The reported byte
// (0 or 100) goes to `reply`.
uint16_t QueryNodeState(Port &port, NodeRecord *node, uint8_t node_id, DOV_Msg &reply);

// The state the node reports (toggle bit removed); for a node watched by its
// heartbeat, the state of its last heartbeat while that is younger than the
// consumer time (nothing is sent then). Written only on 0.
uint16_t NmtGetState(NodeCall call, uint8_t &state);

// Sends the NMT command to one node (or to all with node id 0) and keeps the
// node table in step: start, stop and pre-operational record the new state,
// the two resets remove the node. The node, when not 0, passed the node
// check.
uint16_t NmtChangeState(Port &port, uint8_t node_id, uint8_t command);

} // namespace tarnvik
