// DOV_ScanNodes against simulated devices: every id asked at once, what each
// answered, the node table untouched, and no scan answer left for a later
// request to take.
#include <cstring>
#include <vector>

#include "master/runtime/port.h"
#include "sim_fixture.h"
#include "zandrel/sim_device.h"

namespace tarnvik::test {
namespace {

using Records = std::array<uint8_t, DOV_SCAN_RECORDS * DOV_SCAN_RECORD_SIZE>;

struct Seen {
    uint8_t answers;
    uint8_t state;
    uint32_t device_type;
};

Seen At(const Records &found, uint8_t id) {
    const uint8_t *record = found.data() + id * DOV_SCAN_RECORD_SIZE;
    return {record[0], record[1], uint32_t(record[4] | record[5] << 8 | record[6] << 16 | uint32_t(record[7]) << 24)};
}

class NodeScan : public SimulatedBoard {
protected:
    void SetUp() override {
        SimulatedBoard::SetUp();
        StartMaster(0, 1, pa, 500);
    }
    uint32_t AddDevice(uint8_t id, uint32_t device_type = 0x000F0191) {
        ZSimDeviceOptions options;
        ZSim_DeviceDefaultOptions(&options);
        options.flags |= ZSIM_DEVICE_SILENT_BOOT | ZSIM_DEVICE_NO_TIME_OBJECT;
        options.device_type = device_type;
        return ZSim_AddDevice(ZSim_PortBus(0, 1), id, &options);
    }
    static void Script(uint32_t device, ZSimSdoReply reply) {
        ASSERT_EQ(ZSim_DeviceScriptSdo(device, 0x1000, 0, 0, &reply), 0u);
    }
    Records found{};
};

TEST_F(NodeScan, EveryIdIsAskedAndWhatAnsweredIsRecorded) {
    AddDevice(3, 0x00020192);
    const uint32_t mute = AddDevice(7);
    ZSimMisbehaviour silent{};
    silent.flags = ZSIM_MISBEHAVE_MUTE_SDO;
    ASSERT_EQ(ZSim_DeviceSetMisbehaviour(mute, &silent), 0u);
    Script(AddDevice(9), ZSimSdoReply{ZSIM_SDO_REPLY_ABORT, 0x06020000, 0, {}});
    ZSim_DeviceSetConnected(AddDevice(12), 0);
    AddDevice(127);
    ASSERT_EQ(DOV_AddNode(pa.data(), 127), DOV_OK);  // known nodes are found as well
    TakeSent(0, 1);

    ASSERT_EQ(DOV_ScanNodes(pa.data(), nullptr, 0, 100, found.data()), DOV_OK);
    for (uint8_t id = 1; id <= 127; ++id) {
        SCOPED_TRACE(int(id));
        const Seen seen = At(found, id);
        switch (id) {
        case 3: EXPECT_EQ(seen.answers, DOV_SCAN_SDO | DOV_SCAN_ERROR_CONTROL); EXPECT_EQ(seen.device_type, 0x00020192u); break;
        case 7: EXPECT_EQ(seen.answers, DOV_SCAN_ERROR_CONTROL); EXPECT_EQ(seen.device_type, 0u); break;
        case 9: EXPECT_EQ(seen.answers, DOV_SCAN_SDO | DOV_SCAN_SDO_ABORT | DOV_SCAN_ERROR_CONTROL); break;
        case 127: EXPECT_EQ(seen.answers, DOV_SCAN_SDO | DOV_SCAN_ERROR_CONTROL); break;
        default: EXPECT_EQ(seen.answers, 0) << "nobody there"; EXPECT_EQ(seen.state, 0xFF);
        }
        if (seen.answers & DOV_SCAN_ERROR_CONTROL) {
            EXPECT_EQ(seen.state, 0x7F);
        }
    }
    // Each id: a guarding request, then the upload of 0x1000 with 8 data bytes.
    std::vector<ZSimFrame> sent = TakeSent(0, 1);
    ASSERT_EQ(sent.size(), 254u);
    for (uint8_t id = 1; id <= 127; ++id) {
        const DOV_Msg &guard = sent[2 * (id - 1)].msg, &upload = sent[2 * (id - 1) + 1].msg;
        EXPECT_EQ(guard.CobId, 0x700u + id);
        EXPECT_EQ(guard.Rtr, 1);
        EXPECT_EQ(upload.CobId, 0x600u + id);
        EXPECT_EQ(upload.Dlc, 8);
        const uint8_t request[8] = {0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(upload.Data, request, 8), 0);
    }
    EXPECT_EQ(PortOf({0, 1}).nodes().find(3), nullptr) << "the node table is as it was";
}

TEST_F(NodeScan, OnlyTheListedIdsAreAskedAndTheScanEndsWhenAllAnswered) {
    AddDevice(3);
    AddDevice(4);
    const uint8_t ids[] = {4, 3};
    // A minute's time-out: the scan ends as soon as both answered.
    ASSERT_EQ(DOV_ScanNodes(pa.data(), ids, 2, 60000, found.data()), DOV_OK);
    EXPECT_TRUE(At(found, 3).answers & DOV_SCAN_SDO);
    EXPECT_TRUE(At(found, 4).answers & DOV_SCAN_SDO);
    const std::vector<ZSimFrame> sent = TakeSent(0, 1);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].msg.CobId, 0x703u) << "in id order";
    EXPECT_EQ(sent[3].msg.CobId, 0x604u);
}

TEST_F(NodeScan, ASegmentedAnswerIsEndedWithTheClientAbort) {
    Script(AddDevice(5), ZSimSdoReply{ZSIM_SDO_REPLY_FRAME, 0, 8, {0x41, 0x00, 0x10, 0x00, 9, 0, 0, 0}});
    const uint8_t ids[] = {5};
    ASSERT_EQ(DOV_ScanNodes(pa.data(), ids, 1, 500, found.data()), DOV_OK);
    EXPECT_EQ(At(found, 5).answers & DOV_SCAN_SDO, DOV_SCAN_SDO);
    const std::vector<ZSimFrame> sent = TakeSent(0, 1);
    ASSERT_EQ(sent.size(), 3u);
    const uint8_t abort[8] = {0x80, 0, 0, 0, 0x00, 0x00, 0x00, 0x08};
    EXPECT_EQ(sent[2].msg.CobId, 0x605u);
    EXPECT_EQ(std::memcmp(sent[2].msg.Data, abort, 8), 0);
}

TEST_F(NodeScan, AKnownNodesScanAnswerIsNotTakenForALaterOne) {
    const uint32_t device = AddDevice(6, 0x11111111);
    ASSERT_EQ(DOV_AddNode(pa.data(), 6), DOV_OK);
    const uint8_t ids[] = {6};
    ASSERT_EQ(DOV_ScanNodes(pa.data(), ids, 1, 500, found.data()), DOV_OK);
    EXPECT_EQ(At(found, 6).device_type, 0x11111111u);
    const uint32_t changed = 0x22222222;
    ASSERT_EQ(ZSim_DeviceWriteObject(device, 0x1000, 0, &changed, 4), 0u);
    DOV_Msg answer{};
    uint32_t size = 0;
    ASSERT_EQ(DOV_SDOReadData(pa.data(), 6, 0x1000, 0, &answer, &size, 0), DOV_OK);
    uint32_t value = 0;
    std::memcpy(&value, answer.Data + 4, 4);
    EXPECT_EQ(value, changed);
}

TEST_F(NodeScan, ArgumentsAreCheckedBeforeAnythingIsSent) {
    const uint8_t bad[] = {3, 0};
    EXPECT_EQ(DOV_ScanNodes(pa.data(), bad, 2, 100, found.data()), DOV_ERR_NODE_ID);
    const uint8_t too_high[] = {128};
    EXPECT_EQ(DOV_ScanNodes(pa.data(), too_high, 1, 100, found.data()), DOV_ERR_NODE_ID);
    const uint8_t ids[] = {3};
    EXPECT_EQ(DOV_ScanNodes(pa.data(), ids, 0, 100, found.data()), DOV_ERR_ARGUMENT);
    EXPECT_EQ(DOV_ScanNodes(pa.data(), nullptr, 0, 100, nullptr), DOV_ERR_NULL_POINTER);
    EXPECT_EQ(ZSim_SentCount(0, 1), 0u);
    ASSERT_EQ(DOV_ShutdownMaster(pa.data()), DOV_OK);
    EXPECT_EQ(DOV_ScanNodes(pa.data(), nullptr, 0, 100, found.data()), DOV_ERR_NOT_RUNNING);
}

} // namespace
} // namespace tarnvik::test
