// Emergency messages: the port's emergency ring, filled by the receive thread
// (EMCY frames of registered COB-IDs) and by the guarding thread (life-guard
// records of lost nodes), emptied by the application one record at a time.
#pragma once

#include <cstdint>

#include "canopen/emergency.h"
#include "master/runtime/canopen_names.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

class Port;
struct MessageBufferSet;

// D0..D7 of a life-guard record: emergency error code 0x8130 (life guard
// error), error register 0x11 (generic and communication error), first
// manufacturer byte 0x07.
inline constexpr FrameData kLifeGuardData{
    canopen::emergency::kLifeGuardError & 0xFF, canopen::emergency::kLifeGuardError >> 8,
    canopen::emergency::kRegisterGeneric | canopen::emergency::kRegisterCommunication, 0x07, 0x00, 0x00, 0x00, 0x00};

// The life-guard record of a node whose EMCY COB-ID is `emcy_cob_id`: a data
// frame with DLC 8, in the 29-bit format above 0x7FF.
DOV_Msg LifeGuardRecord(uint32_t emcy_cob_id);

// Events of a node watched by its heartbeat, in D4 of its record.
enum class HeartbeatEvent : uint8_t { Lost = 0x01, Rebooted = 0x02 };

// The record of such an event: the life-guard record's error code and
// register, then the node id and the event: 30 81 11 id event 00 00 00.
DOV_Msg HeartbeatRecord(uint32_t emcy_cob_id, uint8_t node_id, HeartbeatEvent event);

// Files `record` into the emergency ring unless the ring's newest record (the
// one before the write position, read or not) already carries the same COB-ID
// and D0..D3. The look and the filing are one step for both writers of the
// ring. True when the record was filed. Guarding thread.
bool FileLifeGuardRecord(MessageBufferSet &buffers, const DOV_Msg &record);

// Takes the oldest unread emergency record of the port and writes its format,
// COB-ID, RTR, DLC and D0..D7 into `out` (its other bytes are left as they
// were). 0; 72 when none is unread (`out` untouched). Any application thread,
// concurrently with the port's workers.
uint16_t ReadEmcy(Port &port, DOV_Msg &out);

} // namespace tarnvik
