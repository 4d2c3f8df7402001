// SYNC production: the SYNC entries of a port and the SYNC thread's loop.
#pragma once

#include <cstdint>
#include <list>
#include <optional>

namespace platform {
class WorkerThread;
}

namespace tarnvik {

class Port;

struct SyncEntry {
    uint32_t CobId = 0;
    uint32_t Period = 0;        // ms between frames; 0: remove on the next pass
    uint32_t LastSendTime = 0;  // port clock read just after the last frame went out
};

// Ascending COB-ID, the sentinel (COB-ID 0, never sent) first.
using SyncList = std::list<SyncEntry>;

// Adds, changes or (with period 0) marks for removal one SYNC COB-ID. COB-ID 0
// creates the sentinel of an empty list, or stores its period. Takes the lists
// lock.
void SetSyncCycle(Port &port, uint32_t cob_id, uint32_t period);

// One pass of the SYNC loop over the port's list: frees the entries whose
// period is 0 and sends every frame that is due. What is due is decided under
// the lists lock; the frames go out after it is released. Returns the tick of
// the port's clock at which the next frame is due; none when nothing is.
std::optional<uint32_t> RunSyncPass(Port &port);

// Body of a port's SYNC thread: a pass, then a sleep until the next frame is
// due, a SYNC request changes the list, or the thread is to park.
void SyncLoop(platform::WorkerThread &self, Port &port);

} // namespace tarnvik
