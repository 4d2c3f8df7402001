// The device's SDO server for expedited and segmented transfers (CiA 301
// client command specifiers 0 to 3 and the abort). Block transfers are the
// BlockSdoServer's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "can_frame.h"
#include "object_access.h"

namespace zsim::device {

class SdoServer {
public:
    explicit SdoServer(uint32_t response_cob_id) : response_cob_id_(response_cob_id) {}
    // A new node id (layer setting services): the transfer in progress is dropped.
    void set_response_cob_id(uint32_t cob_id) {
        reset();
        response_cob_id_ = cob_id;
    }

    // Serves one request frame of the client (D0 specifier 0..4).
    void handle(const CanFrame &request, ObjectAccess &objects, Outbox &out);
    // Drops any transfer in progress (client abort, new transfer, reset).
    void reset();
    // Ends the transfer in progress with an abort frame carrying its multiplexer.
    void abort_transfer(Outbox &out, uint32_t code);
    bool busy() const { return mode_ != Mode::idle; }

private:
    enum class Mode { idle, upload, download };

    void initiate_download(const CanFrame &request, ObjectAccess &objects, Outbox &out);
    void download_segment(const CanFrame &request, ObjectAccess &objects, Outbox &out);
    void initiate_upload(const CanFrame &request, ObjectAccess &objects, Outbox &out);
    void upload_segment(const CanFrame &request, Outbox &out);

    uint32_t response_cob_id_;
    Mode mode_ = Mode::idle;
    uint16_t index_ = 0;
    uint8_t sub_ = 0;
    bool toggle_ = false;                 // toggle expected in the next segment request
    std::vector<uint8_t> data_;           // upload: the value; download: bytes so far
    std::size_t offset_ = 0;              // upload: bytes already sent
    std::optional<std::size_t> expected_; // download: size the client indicated
};

} // namespace zsim::device
