#include "master/runtime/slot_tables.h"

#include "master/runtime/master_record.h"

namespace tarnvik {

SlotTables &Slots() {
    // Never destroyed: worker threads may still poll their slot while the
    // process exits.
    static SlotTables *tables = new SlotTables;
    return *tables;
}

PortMaster *RunningMaster(unsigned slot) {
    PortMaster *record = Slots().master(slot);
    return record != nullptr && record->running() ? record : nullptr;
}

} // namespace tarnvik
