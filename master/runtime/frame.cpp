#include "master/runtime/frame.h"

#include <cstring>

#include "master/board/driver.h"
#include "master/runtime/message_buffers.h"
#include "master/runtime/port_address.h"
#include "master/runtime/slot_tables.h"

namespace tarnvik {
namespace {
template <typename Ring>
uint32_t position_wait_cursor(Ring &ring) {
    // Read equals write only for the instant in which the receive thread has
    // moved write onto read and not yet pushed read on.
    uint32_t read = ring.read_position();
    while (read == ring.write_position()) read = ring.read_position();
    ring.record(read).clear_fields();
    return read;
}
} // namespace

ReplyRing ReplyRingFor(uint32_t cob_id) {
    if (cob_id > 0x600 && cob_id <= 0x67F) return ReplyRing::SdoResponses;
    if (cob_id == 0 || (cob_id > 0x700 && cob_id <= 0x77F)) return ReplyRing::NodeReplies;
    return ReplyRing::RegisteredFrames;
}

void BuildFrame(FrameRecord &frame, uint16_t port_address, uint32_t cob_id, uint8_t format, uint8_t rtr,
                uint8_t dlc, const FrameData &data) {
    const PortAddress address = PortAddress::from_packed(port_address);
    frame.board = address.board;
    frame.port = address.port;
    frame.msg.Format = format;
    frame.msg.CobId = cob_id;
    frame.msg.Rtr = rtr;
    frame.msg.Dlc = dlc;
    std::memcpy(frame.msg.Data, data.data(), data.size());

    frame.ring = ReplyRingFor(cob_id);
    frame.buffers = address.has_slot() ? Slots().buffers(address.slot()) : nullptr;
    frame.wait_cursor = 0;
    if (frame.buffers == nullptr) return;
    switch (frame.ring) {
    case ReplyRing::SdoResponses: frame.wait_cursor = position_wait_cursor(frame.buffers->SdoResponses); break;
    case ReplyRing::NodeReplies: frame.wait_cursor = position_wait_cursor(frame.buffers->NodeReplies); break;
    case ReplyRing::RegisteredFrames:
        frame.wait_cursor = position_wait_cursor(frame.buffers->RegisteredFrames);
        break;
    }
}

uint16_t SendFrame(const FrameRecord &frame) { return Driver().CAN_SendMsg(frame.board, frame.port, &frame.msg); }

} // namespace tarnvik
