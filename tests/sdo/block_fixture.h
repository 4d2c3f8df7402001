// A running master with node 5 known, and a scripted server for block
// transfers of object 0x2000 sub-index 0.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "master/sdo/block_transfers.h"
#include "node_fixture.h"
#include "platform/platform.h"
#include "receive_pass.h"

namespace tarnvik::test {

inline constexpr uint8_t kNode = 5;
inline constexpr uint32_t kRequest = 0x600 + kNode;
inline constexpr uint32_t kResponse = 0x580 + kNode;

// Object bytes that differ from segment to segment.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 1) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed + i / 251);
    return bytes;
}

// The segments of a sub-block as the node sends it (upload) or the master
// (download): object bytes from `offset` on, numbered from 1, at most `count`
// of them, the transfer's last one marked. Numbers in `lose` go missing.
inline std::vector<DOV_Msg> Segments(uint32_t cob_id, const std::vector<uint8_t> &object, size_t offset,
                                     unsigned count, const std::set<unsigned> &lose = {}) {
    if (object.empty()) return {MessageRecord(cob_id, {0x81, 0, 0, 0, 0, 0, 0, 0})};  // no data, 7 bytes unused
    std::vector<DOV_Msg> frames;
    for (unsigned sequence = 1; sequence <= count && offset < object.size(); ++sequence, offset += 7) {
        const bool last = offset + 7 >= object.size();
        std::vector<uint8_t> data(8, 0);
        data[0] = static_cast<uint8_t>(sequence | (last ? 0x80 : 0));
        for (size_t i = 0; i < 7 && offset + i < object.size(); ++i) data[1 + i] = object[offset + i];
        if (!lose.count(sequence)) frames.push_back(MessageRecord(cob_id, data));
        if (last) break;
    }
    return frames;
}

// The server's end of a block upload: 110n nn01 with n the bytes of the last
// segment without data.
inline DOV_Msg UploadEnd(size_t size) {
    const unsigned unused = size == 0 ? 7 : static_cast<unsigned>(6 - (size - 1) % 7);
    return MessageRecord(kResponse, {static_cast<uint8_t>(0xC1 | (unused << 2)), 0, 0, 0, 0, 0, 0, 0});
}

inline DOV_Msg UploadAck(uint8_t sequence) { return SdoRequestFrame(kRequest, {0xA2, sequence, 0x7F}); }

class BlockFixture : public NodeFixture {
protected:
    void SetUp() override {
        NodeFixture::SetUp();
        AddBareNode(kNode);
    }
    // The SDO time-out of the running master (a running master only takes
    // the new time-out).
    void SetSdoTimeout(uint16_t ms) {
        auto config = MasterConfig();
        ASSERT_EQ(DOV_InitMaster(pa.data(), config.data(), ms), DOV_OK);
    }
    // DOV_SDOReadData with Block 1 answered with a block upload of `size` bytes.
    void OpenUpload(uint32_t size) {
        node->ExpectSdo(kNode, {0xA0, 0x00, 0x20, 0x00, 0x7F},
                        {0xC2, 0x00, 0x20, 0x00, uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16),
                         uint8_t(size >> 24)});
        uint32_t announced = 0;
        ASSERT_EQ(DOV_SDOReadData(pa.data(), kNode, 0x2000, 0, &response, &announced, 1), DOV_BLOCK_UPLOAD_OPEN);
        ASSERT_EQ(announced, size);
    }
    // DOV_SDOWriteData with Block 1 for `size` bytes of `index`, granted `block_size`.
    void OpenDownload(uint32_t size, uint8_t block_size, uint16_t index = 0x2000) {
        const uint8_t low = index & 0xFF, high = index >> 8;
        node->ExpectSdo(kNode,
                        {0xC2, low, high, 0x00, uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16),
                         uint8_t(size >> 24)},
                        {0xA0, low, high, 0x00, block_size, 0, 0, 0});
        ASSERT_EQ(DOV_SDOWriteData(pa.data(), kNode, index, 0, size, &response, nullptr, 1),
                  DOV_BLOCK_DOWNLOAD_OPEN);
    }
    // Waits until the receive thread has filed `count` unread SDO responses.
    bool SdoResponsesFiled(uint32_t count) {
        return AwaitCondition([&] { return Master().buffers()->SdoResponses.unread() >= count; });
    }

    DOV_Msg response{};
};

} // namespace tarnvik::test
