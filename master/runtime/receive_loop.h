// The receive thread: takes every frame the driver holds for the port and
// files it into the port's message buffer set, or drops it.
#pragma once

#include <cstdint>

#include "tarnvik/tarnvik.h"

namespace platform {
class WorkerThread;
}

namespace tarnvik {

class Port;
struct MessageBufferSet;

// Files one received frame by its COB-ID, and then copies it for the frame
// taps (whatever was done with it): SDO responses and node replies of
// known nodes into their rings (a guarded node's reply is stamped), registered
// COB-IDs into the emergency ring (EMCY) or the registered frame ring and the
// PDO response queue; everything else is dropped. The nodes a network boot
// watches count as known for their SDO responses, and their frames on
// 0x700 + id are told to the boot. True when it was filed (or the boot is to
// be woken).
bool DispatchFrame(Port &port, MessageBufferSet &buffers, const DOV_Msg &msg);

// One pass: asks the driver how many frames wait and, while the master runs,
// takes and files that many (under the reception's filing lock); then wakes
// the waits for answers. The number of frames filed. The receive thread's,
// and a waiting call's while it takes the frames itself.
unsigned RunReceivePass(Port &port);

// How long the receive thread sleeps in the driver's reception signal when
// nothing arrives: a stop or a suspension wakes it earlier.
inline constexpr uint32_t kIdleReceiveWaitMs = 5000;

// Body of a port's receive thread.
void ReceiveLoop(platform::WorkerThread &self, Port &port);

} // namespace tarnvik
