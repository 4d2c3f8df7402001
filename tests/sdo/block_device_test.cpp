// Block transfers end to end: a domain object of a few kilobytes moved to and
// from a simulated slave device, with the device's misbehaviours.
#include <algorithm>
#include <array>

#include "master/sdo/block_transfers.h"
#include "device_stack.h"
#include "sim_fixture.h"
#include "zandrel/sim_device.h"

namespace tarnvik::test {
namespace {

constexpr uint8_t kId = 9;

std::vector<uint8_t> Random(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t &byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

class BlockDevice : public SimulatedBoard {
protected:
    void SetUp() override {
        SimulatedBoard::SetUp();
        StartMaster(0, 1, pa, 500);
        const ZSimDeviceOptions options = SuiteDeviceOptions();
        device = ZSim_AddDevice(ZSim_PortBus(0, 1), kId, &options);
        ASSERT_NE(device, 0u);
        ASSERT_EQ(DOV_AddNode(pa.data(), kId), DOV_OK);
    }

    // Block download of `object` into 0x2000, as an application drives it;
    // the code that ended it.
    uint16_t Write(const std::vector<uint8_t> &object) {
        DOV_Msg response;
        const uint16_t code = DOV_SDOWriteData(pa.data(), kId, 0x2000, 0, static_cast<uint32_t>(object.size()),
                                               &response, nullptr, 1);
        offset = 0;
        return code == DOV_BLOCK_DOWNLOAD_OPEN ? Continue(object) : code;
    }
    // Further sub-blocks, each from the first byte not acknowledged.
    uint16_t Continue(const std::vector<uint8_t> &object) {
        for (int call = 0; call < 1000; ++call) {
            uint8_t ack_seq = 0;
            const uint16_t code = DOV_SDOWriteBlock(pa.data(), kId, &ack_seq, object.data() + offset);
            ++calls;
            offset += ack_seq * 7u;
            if (code != DOV_BLOCK_DOWNLOAD_OPEN) return code;
        }
        return 0xFFFF;
    }
    // Block upload of 0x2000 into `object`.
    uint16_t Read(std::vector<uint8_t> &object) {
        DOV_Msg response;
        uint32_t size = 0;
        object.clear();
        uint16_t code = DOV_SDOReadData(pa.data(), kId, 0x2000, 0, &response, &size, 1);
        if (code != DOV_BLOCK_UPLOAD_OPEN) return code;
        for (int call = 0; call < 1000; ++call) {
            std::array<uint8_t, kBlockUploadBytes> buffer{};
            code = DOV_SDOReadBlock(pa.data(), kId, buffer.data());
            if (code == DOV_BLOCK_UPLOAD_OPEN || (code == DOV_OK && call == 0)) {
                const size_t count = std::min<size_t>(size - object.size(), kBlockUploadBytes);
                object.insert(object.end(), buffer.begin(), buffer.begin() + count);
            }
            if (code != DOV_BLOCK_UPLOAD_OPEN) return code;
        }
        return 0xFFFF;
    }
    std::vector<uint8_t> DeviceObject() {
        std::vector<uint8_t> value(65536);
        uint32_t size = 0;
        EXPECT_EQ(ZSim_DeviceReadObject(device, 0x2000, 0, value.data(), 65536, &size), 0u);
        value.resize(size);
        return value;
    }
    void Misbehave(uint32_t flags, uint8_t parameter = 0) {
        ZSimMisbehaviour misbehaviour{};
        misbehaviour.flags = flags;
        misbehaviour.ack_short_by = misbehaviour.abort_after_segments = misbehaviour.block_size = parameter;
        ASSERT_EQ(ZSim_DeviceSetMisbehaviour(device, &misbehaviour), 0u);
    }

    uint32_t device = 0;
    size_t offset = 0;
    int calls = 0;
};

TEST_F(BlockDevice, DomainObjectsGoThereAndBack) {
    // 889 bytes are one sub-block whose last segment reads D0 0xFF.
    for (size_t size : {3000u, 889u, 4096u}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> object = Random(size, static_cast<uint32_t>(size));
        ASSERT_EQ(Write(object), DOV_OK);
        EXPECT_EQ(DeviceObject(), object);
        std::vector<uint8_t> read;
        ASSERT_EQ(Read(read), DOV_OK);
        EXPECT_EQ(read, object);
    }
}

TEST_F(BlockDevice, ATimedBusCarriesTheSameObjects) {
    // At 1 Mbit/s a sub-block takes some 15 ms on the wire: the waits must
    // see every segment arrive one after another.
    ASSERT_EQ(ZSim_SetBusBitRate(ZSim_PortBus(0, 1), 1000000), 0);
    const std::vector<uint8_t> object = Random(2000, 7);
    ASSERT_EQ(Write(object), DOV_OK);
    EXPECT_EQ(DeviceObject(), object);
    std::vector<uint8_t> read;
    ASSERT_EQ(Read(read), DOV_OK);
    EXPECT_EQ(read, object);
}

TEST_F(BlockDevice, AShortAcknowledgementIsResumedFromWhereTheDeviceStands) {
    const std::vector<uint8_t> object = Random(3000, 1);
    Misbehave(ZSIM_MISBEHAVE_BLOCK_ACK_SHORT, 5);
    ASSERT_EQ(Write(object), DOV_ERR_BLOCK_ACK_SEQ);
    EXPECT_EQ(offset, 122u * 7);
    Misbehave(0);
    ASSERT_EQ(Continue(object), DOV_OK);
    EXPECT_EQ(DeviceObject(), object);
}

TEST_F(BlockDevice, ASmallGrantedBlockSizeTakesMoreCalls) {
    const std::vector<uint8_t> object = Random(3000, 2);
    Misbehave(ZSIM_MISBEHAVE_BLOCK_SMALL_SIZE, 10);
    ASSERT_EQ(Write(object), DOV_OK);
    EXPECT_EQ(calls, 43);  // 429 segments, 10 per sub-block
    EXPECT_EQ(DeviceObject(), object);
}

TEST_F(BlockDevice, DeviceAbortsEndTransfersAndLeaveTheObjectAlone) {
    const std::vector<uint8_t> before = DeviceObject();
    const std::vector<uint8_t> object = Random(2000, 3);
    struct Case {
        uint32_t flags;
        uint16_t download, upload;
    };
    for (Case c : {Case{ZSIM_MISBEHAVE_BLOCK_ABORT_MID, DOV_ERR_BLOCK_DOWNLOAD, DOV_ERR_BLOCK_UPLOAD},
                   Case{ZSIM_MISBEHAVE_BLOCK_ABORT_END, DOV_ERR_BLOCK_DOWNLOAD, DOV_ERR_BLOCK_UPLOAD}}) {
        SCOPED_TRACE(c.flags);
        Misbehave(c.flags, 20);
        EXPECT_EQ(Write(object), c.download);
        EXPECT_EQ(DeviceObject(), before);
        std::vector<uint8_t> read;
        EXPECT_EQ(Read(read), c.upload);
        // Back to normal, the next transfers go through despite what the
        // aborted ones left in the ring.
        Misbehave(0);
        std::vector<uint8_t> again;
        ASSERT_EQ(Read(again), DOV_OK);
        EXPECT_EQ(again, before);
    }
}

} // namespace
} // namespace tarnvik::test
