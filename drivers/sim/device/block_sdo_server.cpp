#include "block_sdo_server.h"

#include <algorithm>
#include <span>

#include "sdo_abort.h"
#include "sdo_frames.h"

namespace zsim::device {

using namespace canopen::sdo;

namespace {
constexpr uint8_t max_block_size = kBlockMostSegments;
constexpr std::size_t segment_bytes = kSegmentBytes;
} // namespace

void BlockSdoServer::reset() {
    state_ = State::idle;
    index_ = 0;
    sub_ = 0;
    data_.clear();
    block_size_ = 0;
    block_start_ = 0;
    segments_sent_ = 0;
    final_sent_ = false;
    dropped_ = false;
    expected_.reset();
    next_sequence_ = 1;
    segments_received_ = 0;
    final_received_ = false;
}

void BlockSdoServer::abort_transfer(Outbox &out, uint32_t code) {
    out.push_back(sdo_abort_frame(response_cob_id_, index_, sub_, code));
    reset();
}

uint32_t BlockSdoServer::deliberate_code() const {
    return misbehaviour_.abort_code ? misbehaviour_.abort_code : abort_code::general_error;
}

uint8_t BlockSdoServer::granted_block_size() const {
    uint8_t size = misbehaviour_.granted_block_size;
    return size == 0 || size > max_block_size ? max_block_size : size;
}

void BlockSdoServer::handle(const CanFrame &request, ObjectAccess &objects, Outbox &out) {
    const uint8_t command = request.data[0];
    if (command == kAbort) { // client abort
        reset();
        return;
    }
    if (state_ == State::download_segments) return download_segment(request, out);

    const uint8_t specifier = CommandSpecifier(command);
    if (specifier == kCcsBlockUpload && (command & 0x03) == 0) return initiate_upload(request, objects, out);
    if (specifier == kCcsBlockDownload && (command & 0x01) == 0) return initiate_download(request, objects, out);

    switch (state_) {
    case State::upload_initiated:
        if (command == kBlockUploadStart) {
            state_ = State::upload_sending;
            return send_sub_block(out);
        }
        break;
    case State::upload_sending:
        if (command == kBlockAck) return upload_ack(request, out);
        break;
    case State::upload_ending:
        if (command == kBlockEndResponse) {
            reset();
            return;
        }
        break;
    case State::download_ending:
        if ((command & 0xE3) == kBlockEndDownload) return download_end(request, objects, out);
        break;
    default:
        break;
    }
    abort_transfer(out, abort_code::invalid_command);
}

// Client: 101 00 cc 0 0, D4 = block size, D5 = protocol switch threshold.
// Answer: 110 00 sc s 0 with the size; no CRC, no switch to a normal upload.
void BlockSdoServer::initiate_upload(const CanFrame &request, ObjectAccess &objects, Outbox &out) {
    reset();
    index_ = sdo_index(request);
    sub_ = sdo_sub(request);
    if (misbehaviour_.unsupported) return abort_transfer(out, abort_code::invalid_command);
    block_size_ = request.data[4];
    if (block_size_ == 0 || block_size_ > max_block_size) return abort_transfer(out, abort_code::invalid_block_size);
    if (uint32_t code = objects.read(index_, sub_, data_)) return abort_transfer(out, code);
    out.push_back(
        sdo_response(response_cob_id_, kBlockUploadInitiateAnswer, index_, sub_, static_cast<uint32_t>(data_.size())));
    state_ = State::upload_initiated;
}

// Segments 1..block size from block_start_; D0 = sequence number, bit 7 on
// the transfer's last segment.
void BlockSdoServer::send_sub_block(Outbox &out) {
    segments_sent_ = 0;
    final_sent_ = false;
    std::size_t offset = block_start_;
    while (segments_sent_ < block_size_ && !final_sent_) {
        if (misbehaviour_.abort_after_segments != 0 && segments_sent_ == misbehaviour_.abort_after_segments)
            return abort_transfer(out, deliberate_code());
        const std::size_t count = std::min(segment_bytes, data_.size() - offset);
        final_sent_ = offset + count == data_.size();
        CanFrame f;
        f.cob_id = response_cob_id_;
        f.dlc = 8;
        ++segments_sent_;
        f.data[0] = static_cast<uint8_t>(segments_sent_ | (final_sent_ ? kBlockSegmentLast : 0));
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset), count, &f.data[1]);
        if (segments_sent_ == misbehaviour_.drop_sequence && !dropped_) {
            dropped_ = true;
        } else {
            out.push_back(f);
        }
        offset += count;
    }
}

// Client: 0xA2, D1 = last sequence number received in order, D2 = next block
// size. Segments after D1 are sent again in the next sub-block.
void BlockSdoServer::upload_ack(const CanFrame &request, Outbox &out) {
    const uint8_t acked = request.data[1];
    const uint8_t next_size = request.data[2];
    if (acked > segments_sent_) return abort_transfer(out, abort_code::invalid_sequence);
    if (next_size == 0 || next_size > max_block_size) return abort_transfer(out, abort_code::invalid_block_size);
    block_size_ = next_size;
    if (final_sent_ && acked == segments_sent_) {
        if (misbehaviour_.abort_end) return abort_transfer(out, deliberate_code());
        // End: 110 n n n 01, n = bytes of the last segment without data.
        const std::size_t in_last = data_.empty() ? 0 : (data_.size() - 1) % segment_bytes + 1;
        const auto unused = static_cast<uint8_t>(segment_bytes - in_last);
        CanFrame end = sdo_response(response_cob_id_, BlockEndCommand(unused), 0, 0);
        out.push_back(end);
        state_ = State::upload_ending;
        return;
    }
    block_start_ += std::size_t{acked} * segment_bytes;
    send_sub_block(out);
}

// Client: 110 00 cc s 0 with the size in D4..D7 when s is set.
// Answer: 101 00 sc 0 0, D4 = granted block size; no CRC.
void BlockSdoServer::initiate_download(const CanFrame &request, ObjectAccess &objects, Outbox &out) {
    reset();
    index_ = sdo_index(request);
    sub_ = sdo_sub(request);
    if (misbehaviour_.unsupported) return abort_transfer(out, abort_code::invalid_command);
    if (request.data[0] & kBlockSizeBit) expected_ = get_le32(std::span<const uint8_t>(&request.data[4], 4));
    if (uint32_t code = objects.check_write(index_, sub_, expected_.value_or(ObjectAccess::unknown_size)))
        return abort_transfer(out, code);
    block_size_ = granted_block_size();
    CanFrame f = sdo_response(response_cob_id_, kBlockDownloadInitiateAnswer, index_, sub_);
    f.data[4] = block_size_;
    out.push_back(f);
    state_ = State::download_segments;
}

// D0 = c << 7 | sequence number. Segments out of order are dropped; the
// acknowledgement names the last one taken in order, so the client repeats
// the rest.
void BlockSdoServer::download_segment(const CanFrame &request, Outbox &out) {
    const uint8_t sequence = request.data[0] & kBlockSequenceMask;
    const bool last = request.data[0] & kBlockSegmentLast;
    ++segments_received_;
    if (sequence == next_sequence_ && !final_received_) {
        data_.insert(data_.end(), &request.data[1], &request.data[1] + segment_bytes);
        ++next_sequence_;
        final_received_ = last;
    }
    if (misbehaviour_.abort_after_segments != 0 && segments_received_ == misbehaviour_.abort_after_segments &&
        !(last || sequence >= block_size_))
        return abort_transfer(out, deliberate_code());
    if (!last && sequence < block_size_) return;

    uint8_t acked = static_cast<uint8_t>(next_sequence_ - 1);
    if (misbehaviour_.ack_short_by != 0) {
        // Take back the segments that the short acknowledgement disowns.
        const uint8_t shortfall = std::min(misbehaviour_.ack_short_by, acked);
        acked = static_cast<uint8_t>(acked - shortfall);
        if (shortfall != 0) {
            data_.resize(data_.size() - std::size_t{shortfall} * segment_bytes);
            final_received_ = false;
        }
    }
    block_size_ = granted_block_size();
    CanFrame ack = sdo_response(response_cob_id_, kBlockAck, 0, 0);
    ack.data[1] = acked;
    ack.data[2] = block_size_;
    out.push_back(ack);
    next_sequence_ = 1;
    segments_received_ = 0;
    if (final_received_) state_ = State::download_ending;
}

// Client: 110 n n n 01 (n = bytes of the last segment without data).
// Answer: 0xA1.
void BlockSdoServer::download_end(const CanFrame &request, ObjectAccess &objects, Outbox &out) {
    if (misbehaviour_.abort_end) return abort_transfer(out, deliberate_code());
    const std::size_t unused = BlockEndUnused(request.data[0]);
    std::size_t size = data_.size() - std::min(unused, data_.size());
    if (expected_ && size != *expected_) {
        // A client that leaves n at 0 overstates the last segment; the size
        // it indicated settles the length when it falls inside that segment.
        const bool n_left_at_zero = unused == 0 && data_.size() > *expected_ && data_.size() - *expected_ < segment_bytes;
        if (!n_left_at_zero) return abort_transfer(out, abort_code::length_mismatch);
        size = *expected_;
    }
    data_.erase(data_.begin() + static_cast<std::ptrdiff_t>(size), data_.end());  // size <= data_.size()
    if (uint32_t code = objects.check_write(index_, sub_, data_.size())) return abort_transfer(out, code);
    if (uint32_t code = objects.write(index_, sub_, data_)) return abort_transfer(out, code);
    out.push_back(sdo_response(response_cob_id_, kBlockEndResponse, 0, 0));
    reset();
}

} // namespace zsim::device
