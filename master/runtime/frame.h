// Frames the master sends: composing one, handing it to the driver, and,
// for callers that wait for an answer, preparing the search for it.
#pragma once

#include <cstdint>

#include "master/runtime/canopen_names.h"
#include "master/runtime/message_buffers.h"
#include "master/runtime/port_address.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

class Port;

// A data or remote frame with the given fields; bytes 0-7 and 26-31 of the
// record are 0. Callers choose the format (FormatOf for SYNC, PDOs and EMCY).
DOV_Msg ComposeFrame(uint32_t cob_id, uint8_t format, uint8_t rtr, uint8_t dlc, const FrameData &data);

// Hands the frame to the driver: CAN_SendMsg's result, unchanged.
uint16_t SendFrame(PortAddress address, const DOV_Msg &frame);

// The receive store in which the answer to a frame arrives.
enum class ReplyRing : uint8_t {
    SdoResponses,      // requests to 0x601..0x67F
    NodeReplies,       // NMT commands (COB-ID 0) and guarding requests to 0x701..0x77F
    RegisteredFrames,  // everything else
    LssAnswers,        // layer setting requests to 0x7E5
};

ReplyRing ReplyRingFor(uint32_t cob_id);

// Where a search for an answer starts: a record of one of the port's rings.
struct ReplyWait {
    ReplyRingType *Ring = nullptr;  // null when the port has no buffer set
    uint32_t Cursor = 0;
};

// Positions a wait on the ring: the record at the ring's read position (the
// one a consumer took last) is cleared and becomes the cursor, so the search
// cannot match what was taken already and starts with the oldest unread
// record.
ReplyWait PrepareReplyWait(Port &port, ReplyRing ring);

// The same, but everything unread now counts as consumed: the search starts
// after the newest record, so it only meets frames filed from now on.
ReplyWait PrepareFreshReplyWait(Port &port, ReplyRing ring);

} // namespace tarnvik
