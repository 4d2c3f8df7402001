#include "master/network/emergency.h"

#include <cstring>
#include <mutex>

#include "master/runtime/entry_checks.h"
#include "master/runtime/message_buffers.h"
#include "master/runtime/slot_tables.h"

namespace tarnvik {

DOV_Msg LifeGuardRecord(uint32_t emcy_cob_id) {
    DOV_Msg record{};
    record.Format = emcy_cob_id > 0x7FF ? 1 : 0;
    record.CobId = emcy_cob_id;
    record.Rtr = 0;
    record.Dlc = 8;
    std::memcpy(record.Data, kLifeGuardData.data(), kLifeGuardData.size());
    return record;
}

bool FileLifeGuardRecord(MessageBufferSet &buffers, const DOV_Msg &record) {
    auto &ring = buffers.Emergencies;
    // Holding the writers' lock, the newest record cannot change under the
    // look: the receive thread files its EMCY frames under the same lock.
    std::lock_guard lock(buffers.EmergencyWriters);
    const uint32_t newest = (ring.write_position() + ring.kSize - 1) % ring.kSize;
    const DOV_Msg last = ring.record(newest).load();
    if (last.CobId == record.CobId && std::memcmp(last.Data, record.Data, 4) == 0) return false;
    ring.file(record);
    return true;
}

uint16_t ReadEmcy(PortAddress address, DOV_Msg &out) {
    PortMaster *master = nullptr;
    if (uint16_t code = EnterPort(address, master)) return code;
    MessageBufferSet *buffers = Slots().buffers(address.slot());
    if (buffers == nullptr) return DOV_ERR_NO_EMCY;
    DOV_Msg taken;
    {
        // A writer that finds the ring full pushes the read position on; taking
        // under the writers' lock keeps the two moves of read apart.
        std::lock_guard lock(buffers->EmergencyWriters);
        if (!buffers->Emergencies.take(taken)) return DOV_ERR_NO_EMCY;
    }
    out.Format = taken.Format;
    out.CobId = taken.CobId;
    out.Rtr = taken.Rtr;
    out.Dlc = taken.Dlc;
    std::memcpy(out.Data, taken.Data, sizeof out.Data);
    return DOV_OK;
}

} // namespace tarnvik
