#include "master/runtime/master_record.h"

#include <new>

namespace tarnvik {

PortMaster *AllocateMasterRecord() { return new (std::nothrow) PortMaster; }

void ResetMasterRecord(PortMaster &master, uint16_t sdo_timeout) {
    std::lock_guard lock(master.ListsMutex);
    master.SdoTimeout.store(sdo_timeout, std::memory_order_relaxed);
    master.Nodes.clear();
    master.Registry.clear();
    master.Sync.clear();
    master.Bitmap.clear_all();
}

void ClearMasterLists(PortMaster &master) {
    std::lock_guard lock(master.ListsMutex);
    master.Nodes.clear();
    master.Registry.clear();
    master.Sync.clear();
    master.MasterState.store(kMasterStopped, std::memory_order_release);
}

void ReleaseMasterRecord(PortMaster *master) {
    if (master == nullptr) return;
    if (master->running()) ClearMasterLists(*master);
    delete master;
}

} // namespace tarnvik
