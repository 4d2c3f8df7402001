#include "master/runtime/frame.h"

#include <cstring>

#include "master/driver/driver.h"
#include "master/runtime/port.h"

namespace tarnvik {
namespace {
ReplyRingType *ring_of(Port &port, ReplyRing ring) {
    MessageBufferSet *buffers = port.buffers();
    if (buffers == nullptr) return nullptr;
    switch (ring) {
    case ReplyRing::SdoResponses: return &buffers->SdoResponses;
    case ReplyRing::NodeReplies: return &buffers->NodeReplies;
    case ReplyRing::LssAnswers: return &buffers->LssAnswers;
    case ReplyRing::RegisteredFrames: break;
    }
    return &buffers->RegisteredFrames;
}
} // namespace

DOV_Msg ComposeFrame(uint32_t cob_id, uint8_t format, uint8_t rtr, uint8_t dlc, const FrameData &data) {
    DOV_Msg frame{};
    frame.Format = format;
    frame.CobId = cob_id;
    frame.Rtr = rtr;
    frame.Dlc = dlc;
    std::memcpy(frame.Data, data.data(), data.size());
    return frame;
}

uint16_t SendFrame(PortAddress address, const DOV_Msg &frame) {
    return Driver().CAN_SendMsg(address.board(), address.port(), &frame);
}

ReplyRing ReplyRingFor(uint32_t cob_id) {
    if (cob_id > kSdoRequestBase && cob_id <= kSdoRequestBase + kMaxNodeId) return ReplyRing::SdoResponses;
    if (cob_id == kNmtCommandId || (cob_id > kNodeGuardBase && cob_id <= kNodeGuardBase + kMaxNodeId))
        return ReplyRing::NodeReplies;
    return ReplyRing::RegisteredFrames;
}

ReplyWait PrepareReplyWait(Port &port, ReplyRing ring) {
    ReplyWait wait{ring_of(port, ring), 0};
    if (wait.Ring == nullptr) return wait;
    // Read never equals write (the ring moves both in one step), so the
    // record under the cursor is never the one being filed.
    wait.Cursor = wait.Ring->read_position();
    wait.Ring->record(wait.Cursor).clear_fields();
    return wait;
}

ReplyWait PrepareFreshReplyWait(Port &port, ReplyRing ring) {
    ReplyWait wait{ring_of(port, ring), 0};
    if (wait.Ring == nullptr) return wait;
    const uint32_t newest = ReplyRingType::previous(wait.Ring->write_position());
    wait.Ring->consume_through(newest);
    return PrepareReplyWait(port, ring);
}

} // namespace tarnvik
