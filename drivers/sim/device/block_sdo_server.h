// The device's SDO server for block upload and block download (CiA 301,
// without CRC), with the misbehaviours that tests switch on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "can_frame.h"
#include "object_access.h"

namespace zsim::device {

// Deliberate departures from the protocol; all off by default.
struct BlockMisbehaviour {
    bool unsupported = false;         // answer every block initiate with "invalid command"
    uint8_t ack_short_by = 0;         // download: acknowledge this many segments fewer than received
    uint8_t abort_after_segments = 0; // abort a sub-block after this many segments (0 = never)
    bool abort_end = false;           // download: abort the end request; upload: abort instead of the end frame
    uint8_t granted_block_size = 0;   // download: segments per sub-block granted (0 = 127)
    uint8_t drop_sequence = 0;        // upload: leave out this segment once per transfer, as if lost (0 = none)
    uint32_t abort_code = 0;          // code of the deliberate aborts (0 = general error)
};

class BlockSdoServer {
public:
    explicit BlockSdoServer(uint32_t response_cob_id) : response_cob_id_(response_cob_id) {}
    // A new node id (layer setting services): the transfer in progress is dropped.
    void set_response_cob_id(uint32_t cob_id) {
        reset();
        response_cob_id_ = cob_id;
    }

    // Serves a block request (D0 0xA0..0xDF), or any frame while a download
    // sub-block is arriving (then D0 is a sequence number).
    void handle(const CanFrame &request, ObjectAccess &objects, Outbox &out);
    void reset();
    // Ends the transfer in progress with an abort frame carrying its multiplexer.
    void abort_transfer(Outbox &out, uint32_t code);
    // A download sub-block is arriving: every request frame is a segment.
    bool receiving_segments() const { return state_ == State::download_segments; }
    bool busy() const { return state_ != State::idle; }

    void set_misbehaviour(const BlockMisbehaviour &m) { misbehaviour_ = m; }
    const BlockMisbehaviour &misbehaviour() const { return misbehaviour_; }

private:
    enum class State { idle, upload_initiated, upload_sending, upload_ending, download_segments, download_ending };

    void initiate_upload(const CanFrame &request, ObjectAccess &objects, Outbox &out);
    void send_sub_block(Outbox &out);
    void upload_ack(const CanFrame &request, Outbox &out);
    void initiate_download(const CanFrame &request, ObjectAccess &objects, Outbox &out);
    void download_segment(const CanFrame &request, Outbox &out);
    void download_end(const CanFrame &request, ObjectAccess &objects, Outbox &out);
    uint32_t deliberate_code() const;
    uint8_t granted_block_size() const;

    uint32_t response_cob_id_;
    BlockMisbehaviour misbehaviour_;
    State state_ = State::idle;
    uint16_t index_ = 0;
    uint8_t sub_ = 0;
    std::vector<uint8_t> data_;
    uint8_t block_size_ = 0;        // segments per sub-block in force
    // Upload
    std::size_t block_start_ = 0;   // offset of the current sub-block's first byte
    uint8_t segments_sent_ = 0;     // in the current sub-block
    bool final_sent_ = false;       // the current sub-block holds the last segment
    bool dropped_ = false;          // the segment to lose has been left out
    // Download
    std::optional<std::size_t> expected_;
    uint8_t next_sequence_ = 1;     // sequence number awaited next in the sub-block
    uint8_t segments_received_ = 0; // frames of the current sub-block, in order or not
    bool final_received_ = false;   // the last segment arrived in order
};

} // namespace zsim::device
