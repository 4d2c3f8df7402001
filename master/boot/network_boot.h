// A port's network boot: one thread per port that boots every node of a
// network description in parallel and keeps them running. Per node: wait
// for its boot-up or find it (an upload of 0x1000), check device type and
// identity (a mismatch is reported and the node is neither configured nor
// started), download its configuration in the CiA 301 order, start it (or
// all at once), watch it by heartbeat or guarding. A node that boots up
// again, or is heard again after a loss, is booted again by itself. Every
// change is an event.
//
// The boot's SDO requests go to several nodes at once, one outstanding
// request per node, and their answers come from the port's SDO answer ring:
// while it has requests outstanding the boot holds the port's service lock
// (the application's node-level calls wait meanwhile), and it lets go as soon
// as someone waits for the lock and its outstanding requests are answered.
// Nodes are put into the node table when their identity has been checked,
// with their EMCY COB-ID registered; their PDOs are not scanned (DOV_AddNode
// after DOV_RemoveNode does that).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "master/boot/network_description.h"
#include "master/runtime/port.h"

namespace tarnvik::boot {

// The states of a node's boot and of the boot as a whole, as the public
// header numbers them (DOV_BOOT_*).
enum class NodeBootState : uint8_t {
    None = 0,          // not in the description
    Waiting = 1,       // not found yet: waiting for its boot-up, looked for every second
    Checking = 2,      // reading device type and identity
    Configuring = 3,
    Ready = 4,         // configured and watched; pre-operational (to be started, or left to the application)
    Operational = 5,   // started and watched
    WrongIdentity = 6, // not configured, not started; checked again at its next boot-up
    Failed = 7,        // the configuration failed; tried again at its next boot-up
    Lost = 8,          // silent for its heartbeat consumer time or guarding life time
    Missing = 9        // not found within the boot time; still looked for
};
enum class BootState : uint8_t {
    None = 0,     // no boot was started on the port
    Booting = 1,
    Done = 2,     // every mandatory node ready or operational, the optional ones settled or their time over
    Failed = 3,   // a mandatory node missing (after the boot time), of a wrong identity or not configured
    Stopped = 4
};

// Words for a state ("operational", "wrong identity", ...).
const char *NodeBootStateName(NodeBootState state);
const char *BootStateName(BootState state);

struct BootEvent {
    uint8_t Node = 0;   // 0: the boot as a whole
    uint8_t State = 0;  // the node's (or the boot's) state after the event
    uint32_t Tick = 0;  // the port's clock
    std::string Text;
};

// Starts a boot of the description on the port (its master runs); the
// description's warnings are its first events. 0; DOV_ERR_BOOT_RUNNING;
// DOV_ERR_NO_THREAD; DOV_ERR_NO_MEMORY.
uint16_t StartBoot(Port &port, NetworkDescription description, std::vector<std::string> warnings = {});
// Records a boot that could not start (a description that could not be
// read): its state is Stopped and `error` its last error.
void RecordBootError(Port &port, const std::string &error);
// Ends the port's boot and waits for its thread (not from the boot thread;
// not while holding the port's service lock). The nodes stay as they are.
// 0, or DOV_ERR_NO_BOOT when none runs.
uint16_t StopBoot(Port &port, const std::string &reason);
// A node's state and last error (node 0: the boot's). False when the port
// never had a boot or the node is not in its description.
bool BootNodeState(Port &port, uint8_t node_id, uint8_t &state, std::string &error);
// The oldest event not yet taken, waiting up to `timeout_ms` of real time for
// one. 0, 100 (none came), DOV_ERR_NO_BOOT.
uint16_t NextBootEvent(Port &port, uint32_t timeout_ms, BootEvent &event);

} // namespace tarnvik::boot
