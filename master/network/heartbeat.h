// Heartbeat consumption: watching nodes by the heartbeat they produce, from
// the port's guarding thread (one thread per port watches and guards).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "master/runtime/node_call.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

// Writes the node's producer heartbeat time (0x1017 sub 0) and watches the
// node with `consumer_time` (0 ends the watch). 0; 127 (a guarded node, with
// a consumer time: nothing sent); 100; 126 (the node aborted the write); a
// driver code; 60, 122 (the guarding thread could not be started).
uint16_t NmtHeartbeat(NodeCall call, uint16_t producer_time, uint16_t consumer_time);

// Watches the node with `consumer_time` (0 ends the watch) without writing
// anything to it, from now on. 0; 60, 122 (the guarding thread could not be
// started).
uint16_t WatchHeartbeatOf(Port &port, NodeRecord &node, uint16_t consumer_time);

// What a pass found to report for watched nodes.
struct HeartbeatReports {
    std::vector<DOV_Msg> Lost;      // filed and sent on the bus (when the node has an EMCY COB-ID)
    std::vector<DOV_Msg> Rebooted;  // filed only
};

// The watch of one node in a guarding pass, under the lists lock: a silence
// of the consumer time is a loss (reported once), a reset by itself is
// reported. Moves `next` to the tick at which the node is due to be looked
// at again, if that is sooner.
void WatchHeartbeat(NodeRecord &node, uint32_t now, HeartbeatReports &reports, std::optional<uint32_t> &next);

} // namespace tarnvik
