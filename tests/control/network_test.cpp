// The control's methods against the real master library and simulated
// slaves: every method group end to end, as a script would use them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "control/core/library_binding.h"
#include "control/core/quelvar_methods.h"
#include "platform/bstr/bstr.h"
#include "zandrel/sim.h"
#include "zandrel/sim_device.h"

namespace quelvar {
namespace {

constexpr Short kBoard = 0, kPort = 1, kNode = 5;

platform::UniqueBstr Text(const char *ansi) { return platform::UniqueBstr(platform::bstr_from_ansi(ansi)); }
std::string Ansi(Bstr s) { return platform::ansi_from_bstr(s); }

// Counts the frames with one COB-ID on a bus (a device's heartbeats), so a
// test can wait for the next few of them.
class FrameCounter {
public:
    FrameCounter(uint8_t bus, uint32_t cob_id) : cob_id_(cob_id) { id_ = ZSim_AddResponder(bus, &kOps, this); }
    ~FrameCounter() { ZSim_RemoveResponder(id_); }
    FrameCounter(const FrameCounter &) = delete;
    FrameCounter &operator=(const FrameCounter &) = delete;

    // True once `more` frames came after the call (at most two seconds).
    bool wait_for(int more) {
        std::unique_lock lock(lock_);
        const int target = count_ + more;
        return seen_.wait_for(lock, std::chrono::seconds(2), [&] { return count_ >= target; });
    }

private:
    static void on_frame(void *context, uint32_t, uint8_t, const DOV_Msg *frame, uint64_t) {
        auto *self = static_cast<FrameCounter *>(context);
        if (frame->Format != 0 || frame->Rtr != 0 || frame->CobId != self->cob_id_) return;
        {
            std::lock_guard lock(self->lock_);
            ++self->count_;
        }
        self->seen_.notify_all();
    }
    static constexpr ZSimResponderOps kOps{&on_frame, nullptr, nullptr};

    const uint32_t cob_id_;
    uint32_t id_ = 0;
    std::mutex lock_;
    std::condition_variable seen_;
    int count_ = 0;
};

class ControlNetwork : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(bind_master_library()); }
    void SetUp() override {
        ZSim_Reset();
        ZSimDeviceOptions options;
        ZSim_DeviceDefaultOptions(&options);
        options.flags |= ZSIM_DEVICE_SILENT_BOOT | ZSIM_DEVICE_NO_TIME_OBJECT;
        device = ZSim_AddDevice(ZSim_PortBus(0, 1), kNode, &options);
        ASSERT_EQ(ActiveBoard(kBoard), 0);
        ASSERT_EQ(InitPort(kBoard, kPort), 0);
        auto code = Text("00000000"), mask = Text("FFFFFFFF");
        ASSERT_EQ(InitMaster(kBoard, kPort, code.get(), mask.get(), DOV_BAUD_1M, 500), 0);
        ASSERT_EQ(AddNode(kBoard, kPort, kNode), 0);
    }
    void TearDown() override {
        EXPECT_EQ(ShutdownMaster(kBoard, kPort), 0);
        EXPECT_EQ(CloseBoard(kBoard), 0);
        ZSim_Reset();
    }
    uint32_t device = 0;
};

TEST_F(ControlNetwork, TheNodeScanGivesTheIdsThatAnswer) {
    ZSimDeviceOptions options;
    ZSim_DeviceDefaultOptions(&options);
    options.flags |= ZSIM_DEVICE_SILENT_BOOT | ZSIM_DEVICE_NO_TIME_OBJECT;
    ASSERT_NE(ZSim_AddDevice(ZSim_PortBus(0, 1), 12, &options), 0u);
    ASSERT_NE(ZSim_AddDevice(ZSim_PortBus(0, 1), 9, &options), 0u);
    Bstr found = nullptr;
    ASSERT_EQ(ScanNodes(kBoard, kPort, 100, &found), 0);
    EXPECT_EQ(Ansi(found), "5,9,12");  // the known node 5 among them
    ASSERT_EQ(ShutdownMaster(kBoard, kPort), 0);
    EXPECT_EQ(ScanNodes(kBoard, kPort, 100, &found), DOV_ERR_NOT_RUNNING);
    EXPECT_EQ(found, nullptr);
    auto code = Text("00000000"), mask = Text("FFFFFFFF");
    ASSERT_EQ(InitMaster(kBoard, kPort, code.get(), mask.get(), DOV_BAUD_1M, 500), 0);  // for the teardown
}

TEST_F(ControlNetwork, TextSdoAndTypedReadersAndWriters) {
    EXPECT_FLOAT_EQ(GetVersion(), 1.2f);
    Bstr record = nullptr;
    Short size = 0;
    ASSERT_EQ(SDOReadData(kBoard, kPort, kNode, 0x1000, 0, &record, &size, 0), 0);
    EXPECT_EQ(Ansi(record), "0058508430010009101" "0F00");  // device type 0x000F0191
    EXPECT_EQ(size, 4);

    // Segmented upload of the device name, one segment per call: the
    // continuation codes deliver no text, the last segment comes as text.
    ASSERT_EQ(SDOReadData(kBoard, kPort, kNode, 0x1008, 0, &record, &size, 0), DOV_SEG_UPLOAD_OPEN);
    EXPECT_EQ(record, nullptr);
    Short code = DOV_SEG_UPLOAD_OPEN;
    int segments = 0;
    while (code == DOV_SEG_UPLOAD_OPEN) {
        code = SDOReadSegment(kBoard, kPort, kNode, &record);
        ++segments;
        if (code == DOV_SEG_UPLOAD_OPEN) {
            EXPECT_EQ(record, nullptr);
        }
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(segments, 4);  // 28 characters
    // The last segment's record: format 0, COB-ID 0585, RTR 0, DLC 8, then "device".
    EXPECT_EQ(Ansi(record).substr(0, 7), "0058508");
    EXPECT_NE(Ansi(record).find("646576696365"), std::string::npos);  // "device"

    // Typed values through the device's analogue outputs (16-bit) and a
    // 4-byte domain prefix.
    EXPECT_EQ(WriteSDOShort(kBoard, kPort, kNode, 0x6411, 1, -1234), 0);
    Short analogue = 0;
    EXPECT_EQ(ReadSDOShort(kBoard, kPort, kNode, 0x6411, 1, &analogue), 0);
    EXPECT_EQ(analogue, -1234);
    EXPECT_EQ(WriteSDOByte(kBoard, kPort, kNode, 0x6200, 2, 0xA5), 0);
    Short byte = 0;
    EXPECT_EQ(ReadSDOByte(kBoard, kPort, kNode, 0x6200, 2, &byte), 0);
    EXPECT_EQ(byte, 0xA5);
    Long identity = 0;
    EXPECT_EQ(ReadSDOLong(kBoard, kPort, kNode, 0x1018, 4, &identity), 0);
    EXPECT_EQ(identity, 0x10000 + kNode);
    // The library's continuation code comes through; an abort is no
    // expedited upload: 200.
    EXPECT_EQ(ReadSDOLong(kBoard, kPort, kNode, 0x1008, 0, &identity), DOV_SEG_UPLOAD_OPEN);
    EXPECT_EQ(ReadSDOLong(kBoard, kPort, kNode, 0x2345, 0, &identity), 200);

    // Process image shortcuts and a text write with its record.
    ZSim_DeviceSetInput8(device, 1, 0x3C);
    Short digital = 0;
    EXPECT_EQ(ReadDI(kBoard, kPort, kNode, 1, &digital), 0);
    EXPECT_EQ(digital, 0x3C);
    EXPECT_EQ(WriteDO(kBoard, kPort, kNode, 1, 0x81), 0);
    uint8_t output = 0;
    ZSim_DeviceGetOutput8(device, 1, &output);
    EXPECT_EQ(output, 0x81);
    auto data = Text("42");
    EXPECT_EQ(SDOWriteData(kBoard, kPort, kNode, 0x6200, 1, 1, &record, data.get(), 0), 0);
    EXPECT_EQ(Ansi(record).substr(0, 9), "005850860");
    ZSim_DeviceGetOutput8(device, 1, &output);
    EXPECT_EQ(output, 0x42);
    platform::sys_free_string(record);
}

TEST_F(ControlNetwork, NmtGuardingAndEmergencies) {
    Short state = 0;
    EXPECT_EQ(NMTGetState(kBoard, kPort, kNode, &state), 0);
    EXPECT_EQ(state, 0x7F);
    EXPECT_EQ(NMTChangeState(kBoard, kPort, kNode, 0x01), 0);
    EXPECT_EQ(NMTGetState(kBoard, kPort, kNode, &state), 0);
    EXPECT_EQ(state, 5);

    EXPECT_EQ(NMTGuarding(kBoard, kPort, kNode, 30, 2), 0);
    ZSim_DeviceSetConnected(device, 0);
    Bstr record = nullptr;
    Short code = DOV_ERR_NO_EMCY;
    for (int wait = 0; wait < 500 && code == DOV_ERR_NO_EMCY; ++wait) {
        code = ReadEMCY(kBoard, kPort, &record);
        if (code) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(code, 0);
    EXPECT_EQ(Ansi(record), "00085083081110700000000");  // the life-guard record
    platform::sys_free_string(record);
    ZSim_DeviceSetConnected(device, 1);
}

TEST_F(ControlNetwork, HeartbeatWatchLossAndGuardingExclusion) {
    auto producer_time = [&] {
        uint16_t value = 0xBEEF;
        uint32_t size = 0;
        EXPECT_EQ(ZSim_DeviceReadObject(device, 0x1017, 0, &value, sizeof value, &size), 0u);
        return value;
    };
    auto read_emcy = [&](Bstr *record, int wait_ms) {
        Short code = ReadEMCY(kBoard, kPort, record);
        for (int waited = 0; waited < wait_ms && code == DOV_ERR_NO_EMCY; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            code = ReadEMCY(kBoard, kPort, record);
        }
        return code;
    };
    ASSERT_EQ(NMTChangeState(kBoard, kPort, kNode, 0x01), 0);

    // The node beats every 20 ms; ten beats span three consumer times of
    // 60 ms without a report.
    FrameCounter heartbeats(ZSim_PortBus(kBoard, kPort), 0x700 + kNode);
    ASSERT_EQ(NMTHeartbeat(kBoard, kPort, kNode, 20, 60), 0);
    EXPECT_EQ(producer_time(), 20);
    ASSERT_TRUE(heartbeats.wait_for(10));
    Bstr record = nullptr;
    EXPECT_EQ(ReadEMCY(kBoard, kPort, &record), DOV_ERR_NO_EMCY);
    Short state = 0;
    EXPECT_EQ(NMTGetState(kBoard, kPort, kNode, &state), 0);
    EXPECT_EQ(state, 5);

    // Unplugged, it falls silent: one heartbeat-lost record (event 01).
    ZSim_DeviceSetConnected(device, 0);
    ASSERT_EQ(read_emcy(&record, 2000), 0);
    EXPECT_EQ(Ansi(record), "0008508" "3081110501000000");
    ZSim_DeviceSetConnected(device, 1);
    ASSERT_TRUE(heartbeats.wait_for(3));

    // Watched or guarded, not both; the code comes back unchanged.
    EXPECT_EQ(NMTGuarding(kBoard, kPort, kNode, 50, 3), DOV_ERR_WATCHED_OTHERWISE);
    EXPECT_EQ(NMTHeartbeat(kBoard, kPort, kNode, 0, 0), 0);
    EXPECT_EQ(producer_time(), 0);
    ASSERT_EQ(NMTGuarding(kBoard, kPort, kNode, 50, 3), 0);
    EXPECT_EQ(NMTHeartbeat(kBoard, kPort, kNode, 20, 60), DOV_ERR_WATCHED_OTHERWISE);
    EXPECT_EQ(producer_time(), 0);  // nothing sent
    ASSERT_EQ(NMTGuarding(kBoard, kPort, kNode, 0, 0), 0);

    // The node refuses the producer time: 126, not watched.
    ZSimSdoReply abort{};
    abort.kind = ZSIM_SDO_REPLY_ABORT;
    abort.abort_code = 0x06090030;
    ASSERT_EQ(ZSim_DeviceScriptSdo(device, 0x1017, 0, 1, &abort), 0u);
    EXPECT_EQ(NMTHeartbeat(kBoard, kPort, kNode, 20, 60), DOV_ERR_NODE_ABORTED);
    platform::sys_free_string(record);
}

TEST_F(ControlNetwork, PdosConfiguredWrittenRequestedAndQueued) {
    Long digital = 0x60000108, analogue = 0x64010110;
    ASSERT_EQ(MappingPDO(kBoard, kPort, kNode, 1, 0x385, 1, &digital), 0);
    ASSERT_EQ(MappingPDO(kBoard, kPort, kNode, 1, 0x385, 2, &analogue), 0);
    ASSERT_EQ(TxPDOConfig(kBoard, kPort, kNode, 0x385, 1, 0, 2), 0);
    ASSERT_EQ(RxPDOConfig(kBoard, kPort, kNode, 0x205, 255, 2), 0);
    ASSERT_EQ(NMTChangeState(kBoard, kPort, kNode, 0x01), 0);

    // The receive PDO drives the digital outputs.
    auto bytes = Text("5AA5");
    EXPECT_EQ(WritePDO(kBoard, kPort, 0x205, bytes.get(), 0, 2), 0);
    uint8_t out1 = 0, out2 = 0;
    ZSim_DeviceGetOutput8(device, 1, &out1);
    ZSim_DeviceGetOutput8(device, 2, &out2);
    EXPECT_EQ(out1, 0x5A);
    EXPECT_EQ(out2, 0xA5);
    EXPECT_EQ(SetPDOByte(kBoard, kPort, 0x205, 2, 0x11, 0x22, 0, 0, 0, 0, 0, 0), 0);
    ZSim_DeviceGetOutput8(device, 2, &out2);
    EXPECT_EQ(out2, 0x22);

    // The synchronous transmit PDO, on SYNC, into the queue.
    ZSim_DeviceSetInput8(device, 1, 0x77);
    ZSim_DeviceSetInput16(device, 1, 0x1234);
    ASSERT_EQ(SendSYNC(kBoard, kPort, 0x80, 5), 0);
    // Until the node's answer to a SYNC is queued.
    Bstr record = nullptr;
    bool seen = false;
    for (int waited = 0; waited < 2000 && !seen; ++waited) {
        while (!seen && ResponsePDO(kBoard, kPort, &record) == 0) seen = Ansi(record) == "0038503773412";
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(SendSYNC(kBoard, kPort, 0x80, 0), 0);
    EXPECT_TRUE(seen);
    while (ResponsePDO(kBoard, kPort, &record) == 0) {
    }

    // Typed getter by remote request of TPDO 0 (digital inputs, 2 bytes).
    Short d[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    ASSERT_EQ(GetPDOByte(kBoard, kPort, 0x185, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6], &d[7]), 0);
    EXPECT_EQ(d[0], 0x77);
    EXPECT_EQ(d[2], -1);  // beyond the DLC: untouched
    EXPECT_EQ(RemovePDO(kBoard, kPort, kNode, 0x385), 0);
    EXPECT_EQ(RemotePDO(kBoard, kPort, 0x385, &record), DOV_ERR_PDO_NOT_REGISTERED);
    platform::sys_free_string(record);
}

TEST_F(ControlNetwork, BlockTransfersFromHexText) {
    // 14 bytes by block download from hex pairs, read back by block upload.
    Bstr record = nullptr;
    auto none = Text("");
    ASSERT_EQ(SDOWriteData(kBoard, kPort, kNode, 0x2000, 0, 14, &record, none.get(), 1), DOV_BLOCK_DOWNLOAD_OPEN);
    Short ack = 0;
    auto data = Text("48656C6C6F2C20626C6F636B7321");  // "Hello, blocks!"
    Short code = SDOWriteBlock(kBoard, kPort, kNode, &ack, data.get());
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ack, 2);
    char stored[32] = {};
    uint32_t size = 0;
    ASSERT_EQ(ZSim_DeviceReadObject(device, 0x2000, 0, stored, sizeof stored, &size), 0u);
    EXPECT_EQ(std::string(stored, size), "Hello, blocks!");

    Short rsize = 0;
    ASSERT_EQ(SDOReadData(kBoard, kPort, kNode, 0x2000, 0, &record, &rsize, 1), DOV_BLOCK_UPLOAD_OPEN);
    // The whole object comes in the first sub-block, with the closing exchange.
    EXPECT_EQ(SDOReadBlock(kBoard, kPort, kNode, &record), 0);
    EXPECT_EQ(Ansi(record), "Hello, blocks!");
    platform::sys_free_string(record);
}

} // namespace
} // namespace quelvar
