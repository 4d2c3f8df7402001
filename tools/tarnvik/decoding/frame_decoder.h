// What a frame means in CANopen terms, for the monitor's decoded column:
// NMT, SYNC, EMCY, TIME, PDOs, SDO requests and responses with command and
// multiplexer, guarding, heartbeat and boot-up. Block transfers are followed
// per node, so that their segments are named as such.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tarnvik/tarnvik.h"

namespace cli {

class FrameDecoder {
public:
    // The meaning of the frame; empty for identifiers without one.
    std::string Decode(const DOV_Msg &frame);

private:
    std::string sdo_request(uint8_t node, const DOV_Msg &frame);
    std::string sdo_response(uint8_t node, const DOV_Msg &frame);
    std::string error_control(uint8_t node, const DOV_Msg &frame);

    enum class Block : uint8_t { None, DownloadSegments, DownloadAck, UploadSegments, UploadEnd };
    struct NodeState {
        Block block = Block::None;
        bool last_segment_seen = false;
        bool guard_request_pending = false;
        uint8_t next_toggle = 0;        // of the node's next guarding reply
        bool sends_heartbeats = false;  // a heartbeat was seen
    };
    std::array<NodeState, 128> nodes_{};
};

} // namespace cli
