// Frame records: how the master composes a CAN frame, hands it to the driver
// and prepares the search for its answer.
#pragma once

#include <array>
#include <cstdint>

#include "tarnvik/tarnvik.h"

namespace tarnvik {

struct MessageBufferSet;

// The receive store in which the answer to a frame will arrive.
enum class ReplyRing : uint8_t {
    SdoResponses,      // requests to 0x601..0x67F
    NodeReplies,       // NMT commands (COB-ID 0) and guarding requests to 0x701..0x77F
    RegisteredFrames,  // everything else
};

ReplyRing ReplyRingFor(uint32_t cob_id);

// One transmission, owned by its caller for one exchange.
struct FrameRecord {
    uint8_t port = 0;
    uint8_t board = 0;
    MessageBufferSet *buffers = nullptr;  // the port's buffer set when it had one
    ReplyRing ring = ReplyRing::RegisteredFrames;
    uint32_t wait_cursor = 0;             // record index in `ring` where the answer search starts
    DOV_Msg msg{};
};

using FrameData = std::array<uint8_t, 8>;

// Composes a frame and positions its wait cursor: the record at the reply
// ring's read position is cleared and becomes the cursor, so the search
// cannot match what a consumer already took. `port_address` is the 16-bit
// form (board low, port high).
void BuildFrame(FrameRecord &frame, uint16_t port_address, uint32_t cob_id, uint8_t format, uint8_t rtr,
                uint8_t dlc, const FrameData &data);

// Hands the frame to the driver: CAN_SendMsg's result, unchanged.
uint16_t SendFrame(const FrameRecord &frame);

} // namespace tarnvik
