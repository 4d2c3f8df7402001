#include "master/network/emergency.h"

#include <cstring>
#include <mutex>

#include "master/runtime/frame.h"
#include "master/runtime/port.h"

namespace tarnvik {

DOV_Msg LifeGuardRecord(uint32_t emcy_cob_id) {
    return ComposeFrame(emcy_cob_id, FormatOf(emcy_cob_id), 0, 8, kLifeGuardData);
}

DOV_Msg HeartbeatRecord(uint32_t emcy_cob_id, uint8_t node_id, HeartbeatEvent event) {
    FrameData data = kLifeGuardData;
    data[3] = node_id;
    data[4] = static_cast<uint8_t>(event);
    return ComposeFrame(emcy_cob_id, FormatOf(emcy_cob_id), 0, 8, data);
}

bool FileLifeGuardRecord(MessageBufferSet &buffers, const DOV_Msg &record) {
    auto &ring = buffers.Emergencies;
    // Holding the writers' lock, the newest record cannot change under the
    // look: the receive thread files its EMCY frames under the same lock.
    std::lock_guard lock(buffers.EmergencyWriters);
    const DOV_Msg last = ring.record(ring.previous(ring.write_position())).load();
    if (last.CobId == record.CobId && std::memcmp(last.Data, record.Data, 4) == 0) return false;
    ring.file(record);
    return true;
}

uint16_t ReadEmcy(Port &port, DOV_Msg &out) {
    MessageBufferSet *buffers = port.buffers();
    DOV_Msg taken;
    if (buffers == nullptr || !buffers->Emergencies.take(taken)) return DOV_ERR_NO_EMCY;
    out.Format = taken.Format;
    out.CobId = taken.CobId;
    out.Rtr = taken.Rtr;
    out.Dlc = taken.Dlc;
    std::memcpy(out.Data, taken.Data, sizeof out.Data);
    return DOV_OK;
}

} // namespace tarnvik
