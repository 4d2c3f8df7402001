// The port master record: what a running port's master owns.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>

#include "master/registry/node_table.h"
#include "master/runtime/cob_registry.h"
#include "master/runtime/sync_list.h"

namespace tarnvik {

inline constexpr uint8_t kMasterRunning = 0x00;
inline constexpr uint8_t kMasterStopped = 0x80;

struct PortMaster {
    // Written by DOV_InitMaster / DOV_ShutdownMaster; polled by the workers.
    std::atomic<uint8_t> MasterState{kMasterStopped};
    std::atomic<uint16_t> SdoTimeout{0};
    NodeList Nodes;           // sentinel (node 0) first
    CobRegistry Registry;     // sentinel (COB-ID 0) first
    SyncList Sync;            // sentinel (COB-ID 0) first
    NodeBitmap Bitmap;

    // Guards the structure of the three lists: a worker holds it for one walk,
    // an export for one change; nobody holds it across a wait or a sleep.
    mutable std::mutex ListsMutex;

    bool running() const { return MasterState.load(std::memory_order_acquire) == kMasterRunning; }
};

// A new record, master state stopped.
PortMaster *AllocateMasterRecord();

// Empties the lists, clears the node bitmap and stores the SDO time-out; the
// master state stays as it is (stopped).
void ResetMasterRecord(PortMaster &master, uint16_t sdo_timeout);

// Frees every node (with its PDO lists), registry and SYNC entry and sets the
// master state to stopped. The node bitmap is left as it was.
void ClearMasterLists(PortMaster &master);

// ClearMasterLists when running, then frees the record.
void ReleaseMasterRecord(PortMaster *master);

} // namespace tarnvik
