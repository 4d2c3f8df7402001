// Node guarding: configuring one node's guarding, and the port's guarding
// thread, which polls every guarded node and reports the ones it loses.
#pragma once

#include <cstdint>
#include <optional>

#include "master/runtime/node_call.h"

namespace platform {
class WorkerThread;
}

namespace tarnvik {

// Writes the life time factor (0x100D) and the guard time (0x100C) into the
// node's object dictionary, sets its guarding timers (life time = factor x
// guard time, or the guard time for factor 0; a period of 0 leaves the node
// unguarded), makes sure the port's guarding thread runs and sends the node
// a first guarding request. The content of the node's answer is not examined.
// 0; a driver code or 100 from the writes (the node's timers are then left as
// they were); 60 when the guarding thread could not be started, 122 when its
// object could not be allocated (the node's timers are set); 127 (the node
// is watched by its heartbeat and a period is asked for: nothing sent).
uint16_t NmtGuarding(NodeCall call, uint16_t guard_time, uint8_t life_time_factor, uint32_t guard_period);

// The master's side of NmtGuarding alone (the node's objects written
// already): the timers, the guarding thread, the first request. 0, 60, 122.
uint16_t GuardNode(Port &port, NodeRecord &node, uint16_t guard_time, uint8_t life_time_factor, uint32_t guard_period);

// Makes sure the port's guarding thread runs (an object whose thread could
// not be started earlier is replaced) and wakes it, since what it watches
// changed. 0, 60, 122.
uint16_t EnsureGuardingThread(Port &port);

// One pass over the port's nodes: a node that has been silent on 0x700 + id
// for its life time is lost (its guarding ends and a life-guard record is
// filed and sent, once); any other guarded node whose period has passed since
// the last request gets a guarding request; nodes watched by their heartbeat
// are looked at as WatchHeartbeat says. The pass decides under the lists
// lock and sends after releasing it. Returns the tick of the port's clock at
// which the next request or life-time test is due (a refused request is
// tried again a millisecond later); none when no node is guarded.
std::optional<uint32_t> RunGuardingPass(Port &port);

// Body of a port's guarding thread: a pass, then a sleep until the next
// request or life-time test, a change of guarding, or a park.
void GuardingLoop(platform::WorkerThread &self, Port &port);

} // namespace tarnvik
