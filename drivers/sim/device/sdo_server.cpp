#include "sdo_server.h"

#include <algorithm>
#include <span>

#include "sdo_abort.h"
#include "sdo_frames.h"

namespace zsim::device {

using namespace canopen::sdo;

void SdoServer::reset() {
    mode_ = Mode::idle;
    index_ = 0;
    sub_ = 0;
    data_.clear();
    offset_ = 0;
    expected_.reset();
    toggle_ = false;
}

void SdoServer::abort_transfer(Outbox &out, uint32_t code) {
    out.push_back(sdo_abort_frame(response_cob_id_, index_, sub_, code));
    reset();
}

void SdoServer::handle(const CanFrame &request, ObjectAccess &objects, Outbox &out) {
    switch (CommandSpecifier(request.data[0])) {
    case kCcsDownloadSegment:
        download_segment(request, objects, out);
        break;
    case kCcsDownloadInitiate:
        initiate_download(request, objects, out);
        break;
    case kCcsUploadInitiate:
        initiate_upload(request, objects, out);
        break;
    case kCcsUploadSegment:
        upload_segment(request, out);
        break;
    case kCcsAbort: // client abort: no answer
        reset();
        break;
    default:
        abort_transfer(out, abort_code::invalid_command);
        break;
    }
}

// D0 = 001 0 n n e s: expedited (e) with n unused bytes when s is set, or the
// start of a segmented download with the size in D4..D7 when s is set.
void SdoServer::initiate_download(const CanFrame &request, ObjectAccess &objects, Outbox &out) {
    reset();
    index_ = sdo_index(request);
    sub_ = sdo_sub(request);
    const uint8_t command = request.data[0];
    const bool expedited = command & kExpeditedBit;
    const bool size_indicated = command & kSizeIndicatedBit;

    if (expedited) {
        std::size_t size = kExpeditedBytes;
        if (size_indicated) {
            size = ExpeditedSize(command);
        } else {
            // Unspecified length: as much as the object takes, at most 4 bytes.
            std::vector<uint8_t> current;
            if (objects.check_write(index_, sub_, ObjectAccess::unknown_size) == 0 &&
                objects.read(index_, sub_, current) == 0 && !current.empty())
                size = std::min<std::size_t>(current.size(), kExpeditedBytes);
        }
        std::span<const uint8_t> value(&request.data[4], size);
        if (uint32_t code = objects.check_write(index_, sub_, size)) return abort_transfer(out, code);
        if (uint32_t code = objects.write(index_, sub_, value)) return abort_transfer(out, code);
        out.push_back(sdo_response(response_cob_id_, kDownloadResponse, index_, sub_));
        reset();
        return;
    }

    if (size_indicated) expected_ = get_le32(std::span<const uint8_t>(&request.data[4], 4));
    if (uint32_t code = objects.check_write(index_, sub_, expected_.value_or(ObjectAccess::unknown_size)))
        return abort_transfer(out, code);
    mode_ = Mode::download;
    toggle_ = false;
    out.push_back(sdo_response(response_cob_id_, kDownloadResponse, index_, sub_));
}

// D0 = 000 t n n n c: 7 - n data bytes, c on the last segment.
void SdoServer::download_segment(const CanFrame &request, ObjectAccess &objects, Outbox &out) {
    if (mode_ != Mode::download) return abort_transfer(out, abort_code::invalid_command);
    const uint8_t command = request.data[0];
    const bool toggle = command & kToggleBit;
    if (toggle != toggle_) return abort_transfer(out, abort_code::toggle_not_alternated);
    // The answer to a segment: 001 t 0000, no multiplexer.
    const CanFrame segment_ack =
        sdo_response(response_cob_id_, static_cast<uint8_t>(kDownloadSegmentResponse | (toggle ? kToggleBit : 0)), 0, 0);
    const std::size_t count = kSegmentBytes - SegmentUnused(command);
    data_.insert(data_.end(), &request.data[1], &request.data[1] + count);
    if (expected_ && data_.size() > *expected_) return abort_transfer(out, abort_code::length_too_high);

    if (command & kLastSegmentBit) {
        if (expected_ && data_.size() < *expected_) return abort_transfer(out, abort_code::length_too_low);
        if (uint32_t code = objects.check_write(index_, sub_, data_.size())) return abort_transfer(out, code);
        if (uint32_t code = objects.write(index_, sub_, data_)) return abort_transfer(out, code);
        out.push_back(segment_ack);
        reset();
        return;
    }
    out.push_back(segment_ack);
    toggle_ = !toggle_;
}

void SdoServer::initiate_upload(const CanFrame &request, ObjectAccess &objects, Outbox &out) {
    reset();
    index_ = sdo_index(request);
    sub_ = sdo_sub(request);
    if (uint32_t code = objects.read(index_, sub_, data_)) return abort_transfer(out, code);

    if (!data_.empty() && data_.size() <= kExpeditedBytes) {
        // Expedited, size indicated.
        const uint8_t command = ExpeditedUploadCommand(static_cast<uint32_t>(data_.size()));
        CanFrame f = sdo_response(response_cob_id_, command, index_, sub_);
        std::copy(data_.begin(), data_.end(), &f.data[4]);
        out.push_back(f);
        reset();
        return;
    }
    out.push_back(sdo_response(response_cob_id_, kSegmentedUploadResponse, index_, sub_, static_cast<uint32_t>(data_.size())));
    mode_ = Mode::upload;
    toggle_ = false;
    offset_ = 0;
}

// Request D0 = 011 t 0000; response D0 = 000 t n n n c with 7 - n bytes.
void SdoServer::upload_segment(const CanFrame &request, Outbox &out) {
    if (mode_ != Mode::upload) return abort_transfer(out, abort_code::invalid_command);
    const bool toggle = request.data[0] & kToggleBit;
    if (toggle != toggle_) return abort_transfer(out, abort_code::toggle_not_alternated);
    const std::size_t count = std::min<std::size_t>(kSegmentBytes, data_.size() - offset_);
    const bool last = offset_ + count == data_.size();
    CanFrame f;
    f.cob_id = response_cob_id_;
    f.dlc = 8;
    f.data[0] = SegmentCommand(toggle, static_cast<uint32_t>(count), last);
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset_), count, &f.data[1]);
    out.push_back(f);
    offset_ += count;
    if (last) {
        reset();
    } else {
        toggle_ = !toggle_;
    }
}

} // namespace zsim::device
