// Adding slave nodes to a port's node table (with discovery of their COB-IDs
// and PDOs) and removing them.
#pragma once

#include <cstdint>

#include "master/runtime/frame.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

class Port;

// Proves the node present, records its state, reads its device type,
// registers its SYNC, TIME and EMCY COB-IDs and scans its PDOs. 0, 54
// (already known), 56, 52 (no answer), 73 (node stopped), 70, 100, driver
// codes. From the insertion on, a failure leaves the node in the table,
// partly known. The port passed the entry checks (2, 50).
uint16_t AddNode(Port &port, uint8_t node_id);

// Forgets the node (nothing is sent): 0, 55, 56.
uint16_t RemoveNode(Port &port, uint8_t node_id);

// The upload of the device type (0x1000), discovery's first read, which
// node insertion sends beside its guarding request.
struct DeviceTypeRead {
    FrameData Request{};
    ReplyWait Wait{};       // where the wait for its answer goes on
    bool Answered = false;  // its answer proved the node present
    DOV_Msg Answer{};
};

// Proves and links a node that is not in the table. Many current devices
// answer no guarding request (CiA 301 lets them produce a heartbeat
// instead), and some do neither: so the guarding request and the upload of
// 0x1000 go out together, and the node is present with the first of a frame
// on 0x700 + id (guarding reply, heartbeat or boot-up: its state is
// recorded) or the SDO answer (the node is then taken as pre-operational,
// the state in which it serves SDO). Both are awaited for 1000 ms or the
// port's SDO time-out, whichever is longer; frames filed before the requests
// are passed over. 0, 54, 52 (neither came) or a driver code.
uint16_t InsertNode(Port &port, uint8_t node_id, DeviceTypeRead &device_type);

// The COB-ID to register from an upload response of a COB-ID object; 0 when
// the node has none (abort, or an EMCY object marked not valid).
uint32_t ReadCobIdObject(const DOV_Msg &response, uint16_t kind);

} // namespace tarnvik
