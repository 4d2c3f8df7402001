// The SDO client's state of one node's transfer, kept between the calls of a
// multi-call transfer (one transfer per node at a time). Used only by
// node-level services, which the library runs one at a time per port.
#pragma once

#include <cstdint>
#include <cstring>

#include "tarnvik/tarnvik.h"

namespace tarnvik {

class Port;

inline constexpr uint8_t kNoCobIdObject = 0;
inline constexpr uint8_t kSyncCobIdObject = 1;  // 0x1005 sub-index 0
inline constexpr uint8_t kEmcyCobIdObject = 2;  // 0x1014 sub-index 0

struct SdoSession {
    uint32_t SdoToggle = 0;         // toggle of the segmented transfer
    uint32_t SegmentRemaining = 0;  // announced upload size; download bytes still to send
    uint32_t BlockUploadStart = 0;  // 1 between an answered block upload initiate and its first sub-block
    uint8_t BlockAckSeq = 0;        // block upload: last segment taken in sequence
    uint8_t BlockSeqNo = 0;         // block download: last segment sent
    uint8_t BlockSize = 0;          // block download: segments per sub-block the server grants
    uint32_t BlockRemaining = 0;    // announced block upload size; block download bytes still to send
    bool BlockUploadSized = false;  // the block upload announced a size above 0
    uint8_t BlockCobIdObject = kNoCobIdObject;  // a block download to a COB-ID object is under way
    uint16_t BlockIndex = 0;        // block download: the multiplexer, for the client's abort
    uint8_t BlockSubIndex = 0;
    // Block upload: the node's frame that the client took last (the initiate
    // answer, or the segment that ended a sub-block). The same frame again is
    // a second reception of it, never a new frame.
    DOV_Msg BlockLastFrame{};
};

inline void NoteBlockFrame(SdoSession &session, const DOV_Msg &frame) { session.BlockLastFrame = frame; }
inline bool RepeatsFrame(const DOV_Msg &earlier, const DOV_Msg &frame) {
    return earlier.Dlc == frame.Dlc && earlier.CobId == frame.CobId &&
           std::memcmp(earlier.Data, frame.Data, sizeof frame.Data) == 0;
}

// The session of a node of the port. A node that joins the table starts
// with a fresh one (ResetSdoSession).
SdoSession &SdoSessionOf(const Port &port, uint8_t node_id);
void ResetSdoSession(const Port &port, uint8_t node_id);

} // namespace tarnvik
