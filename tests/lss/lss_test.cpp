// The LSS master (CiA 305) through its exports, against the simulated
// devices' LSS slaves: every request and answer byte for byte, the
// confirmations' error codes, Fastscan, selection and identification.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "idle_bus_clock.h"
#include "sim_fixture.h"
#include "zandrel/sim_device.h"

namespace tarnvik::test {
namespace {

constexpr uint32_t kVendor = 0x00005A44;
constexpr uint32_t kProduct = 0x00000191;
constexpr uint32_t kRevision = 0x00010000;

using Bytes = std::vector<uint8_t>;

// Every frame on the bus that a device sent (the port's own are in its
// sent log).
class BusRecorder {
public:
    explicit BusRecorder(uint8_t bus) {
        static const ZSimResponderOps ops{&BusRecorder::on_frame, nullptr, nullptr};
        id_ = ZSim_AddResponder(bus, &ops, this);
    }
    ~BusRecorder() { ZSim_RemoveResponder(id_); }
    std::vector<DOV_Msg> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(frames_, {});
    }

private:
    static void on_frame(void *context, uint32_t, uint8_t, const DOV_Msg *frame, uint64_t) {
        auto *self = static_cast<BusRecorder *>(context);
        if (frame->CobId == 0x7E5) return;  // the master's
        std::lock_guard lock(self->mutex_);
        self->frames_.push_back(*frame);
    }
    uint32_t id_ = 0;
    std::mutex mutex_;
    std::vector<DOV_Msg> frames_;
};

Bytes DataOf(const DOV_Msg &msg) { return Bytes(msg.Data, msg.Data + msg.Dlc); }

class Lss : public SimulatedBoard {
protected:
    void SetUp() override {
        SimulatedBoard::SetUp();
        StartMaster(0, 1, pa);
        bus = ZSim_PortBus(0, 1);
        clock = std::make_unique<IdleBusClock>(PortOf({0, 1}), 0, 1);
        TakeSent(0, 1);
    }
    void TearDown() override {
        // The port's worker threads may sleep on the clock: they end first.
        for (uint8_t board = 0; board < 8; ++board) DOV_CloseBoard(board);
        clock.reset();
        SimulatedBoard::TearDown();
    }

    // A device without a node id, identical to the others but for its serial.
    uint32_t AddUnconfigured(uint32_t serial, uint32_t flags = 0) {
        ZSimDeviceOptions options;
        ZSim_DeviceDefaultOptions(&options);
        options.identity[3] = serial;
        options.flags |= flags | ZSIM_DEVICE_NO_TIME_OBJECT;
        const uint32_t device = ZSim_AddDevice(bus, 0xFF, &options);
        EXPECT_NE(device, 0u);
        return device;
    }
    uint32_t AddConfigured(uint8_t node_id, uint32_t serial) {
        ZSimDeviceOptions options;
        ZSim_DeviceDefaultOptions(&options);
        options.identity[3] = serial;
        options.flags |= ZSIM_DEVICE_NO_TIME_OBJECT | ZSIM_DEVICE_SILENT_BOOT;
        const uint32_t device = ZSim_AddDevice(bus, node_id, &options);
        EXPECT_NE(device, 0u);
        return device;
    }
    // What the master sent since the last look: LSS requests only.
    std::vector<Bytes> Requests() {
        std::vector<Bytes> out;
        for (const ZSimFrame &frame : TakeSent(0, 1)) {
            EXPECT_EQ(frame.msg.CobId, 0x7E5u);
            EXPECT_EQ(frame.msg.Format, 0);
            EXPECT_EQ(frame.msg.Rtr, 0);
            out.push_back(DataOf(frame.msg));
        }
        return out;
    }

    uint8_t bus = 0;
    std::unique_ptr<IdleBusClock> clock;
};

// Requests, answers and codes of each service, as CiA 305 lays them out.
TEST_F(Lss, EveryServiceSendsAndUnderstandsTheFramesOfCiA305) {
    AddConfigured(3, 0x12345678);
    BusRecorder recorder(bus);

    ASSERT_EQ(DOV_LSSSwitchSelective(pa.data(), kVendor, kProduct, kRevision, 0x12345678), DOV_OK);
    EXPECT_EQ(Requests(), (std::vector<Bytes>{{0x40, 0x44, 0x5A, 0, 0, 0, 0, 0},
                                              {0x41, 0x91, 0x01, 0, 0, 0, 0, 0},
                                              {0x42, 0x00, 0x00, 0x01, 0, 0, 0, 0},
                                              {0x43, 0x78, 0x56, 0x34, 0x12, 0, 0, 0}}));
    EXPECT_EQ(recorder.Take().size(), 1u);  // 0x44, checked with the others below

    struct Inquiry {
        uint8_t item;
        Bytes request;
        Bytes answer;
        uint32_t value;
    };
    const Inquiry inquiries[] = {
        {DOV_LSS_VENDOR_ID, {0x5A, 0, 0, 0, 0, 0, 0, 0}, {0x5A, 0x44, 0x5A, 0, 0, 0, 0, 0}, kVendor},
        {DOV_LSS_PRODUCT_CODE, {0x5B, 0, 0, 0, 0, 0, 0, 0}, {0x5B, 0x91, 0x01, 0, 0, 0, 0, 0}, kProduct},
        {DOV_LSS_REVISION, {0x5C, 0, 0, 0, 0, 0, 0, 0}, {0x5C, 0, 0, 0x01, 0, 0, 0, 0}, kRevision},
        {DOV_LSS_SERIAL, {0x5D, 0, 0, 0, 0, 0, 0, 0}, {0x5D, 0x78, 0x56, 0x34, 0x12, 0, 0, 0}, 0x12345678},
        {DOV_LSS_NODE_ID, {0x5E, 0, 0, 0, 0, 0, 0, 0}, {0x5E, 3, 0, 0, 0, 0, 0, 0}, 3},
    };
    for (const Inquiry &c : inquiries) {
        uint32_t value = 0;
        ASSERT_EQ(DOV_LSSInquire(pa.data(), c.item, &value), DOV_OK) << int(c.item);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(Requests(), (std::vector<Bytes>{c.request}));
        const std::vector<DOV_Msg> answers = recorder.Take();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].CobId, 0x7E4u);
        EXPECT_EQ(DataOf(answers[0]), c.answer);
    }

    struct Confirmed {
        const char *what;
        uint16_t (*call)(uint8_t *pa, uint8_t *error, uint8_t *specific);
        Bytes request;
        Bytes answer;
    };
    const Confirmed confirmed[] = {
        {"configure node-id 5", [](uint8_t *p, uint8_t *e, uint8_t *s) { return DOV_LSSConfigureNodeID(p, 5, e, s); },
         {0x11, 5, 0, 0, 0, 0, 0, 0}, {0x11, 0, 0, 0, 0, 0, 0, 0}},
        {"configure bit timing 500 kbit/s",
         [](uint8_t *p, uint8_t *e, uint8_t *s) { return DOV_LSSConfigureBitTiming(p, 0, 2, e, s); },
         {0x13, 0, 2, 0, 0, 0, 0, 0}, {0x13, 0, 0, 0, 0, 0, 0, 0}},
        {"store", [](uint8_t *p, uint8_t *e, uint8_t *s) { return DOV_LSSStoreConfiguration(p, e, s); },
         {0x17, 0, 0, 0, 0, 0, 0, 0}, {0x17, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Confirmed &c : confirmed) {
        uint8_t error = 0xAA, specific = 0xAA;
        ASSERT_EQ(c.call(pa.data(), &error, &specific), DOV_OK) << c.what;
        EXPECT_EQ(error, 0);
        EXPECT_EQ(specific, 0);
        EXPECT_EQ(Requests(), (std::vector<Bytes>{c.request})) << c.what;
        const std::vector<DOV_Msg> answers = recorder.Take();
        ASSERT_EQ(answers.size(), 1u) << c.what;
        EXPECT_EQ(DataOf(answers[0]), c.answer) << c.what;
    }

    ASSERT_EQ(DOV_LSSActivateBitTiming(pa.data(), 0x1234), DOV_OK);
    EXPECT_EQ(Requests(), (std::vector<Bytes>{{0x15, 0x34, 0x12, 0, 0, 0, 0, 0}}));
    ASSERT_EQ(DOV_LSSSwitchGlobal(pa.data(), 0), DOV_OK);
    EXPECT_EQ(Requests(), (std::vector<Bytes>{{0x04, 0, 0, 0, 0, 0, 0, 0}}));
    ASSERT_EQ(DOV_LSSSwitchGlobal(pa.data(), 1), DOV_OK);
    EXPECT_EQ(Requests(), (std::vector<Bytes>{{0x04, 1, 0, 0, 0, 0, 0, 0}}));
    EXPECT_TRUE(recorder.Take().empty());  // neither is answered
}

TEST_F(Lss, IdentifyServicesAnswerForTheSlavesInTheirRanges) {
    AddConfigured(2, 0x10);
    AddConfigured(3, 0x11);
    AddUnconfigured(0x12);
    BusRecorder recorder(bus);

    ASSERT_EQ(DOV_LSSIdentifyRemoteSlave(pa.data(), kVendor, kProduct, 0x10000, 0x1FFFF, 0x11, 0x11), DOV_OK);
    EXPECT_EQ(Requests(), (std::vector<Bytes>{{0x46, 0x44, 0x5A, 0, 0, 0, 0, 0},
                                              {0x47, 0x91, 0x01, 0, 0, 0, 0, 0},
                                              {0x48, 0, 0, 0x01, 0, 0, 0, 0},
                                              {0x49, 0xFF, 0xFF, 0x01, 0, 0, 0, 0},
                                              {0x4A, 0x11, 0, 0, 0, 0, 0, 0},
                                              {0x4B, 0x11, 0, 0, 0, 0, 0, 0}}));
    std::vector<DOV_Msg> answers = recorder.Take();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].CobId, 0x7E4u);
    EXPECT_EQ(DataOf(answers[0]), (Bytes{0x4F, 0, 0, 0, 0, 0, 0, 0}));

    // All three; none above the serials; none of another revision.
    EXPECT_EQ(DOV_LSSIdentifyRemoteSlave(pa.data(), kVendor, kProduct, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF), DOV_OK);
    EXPECT_EQ(recorder.Take().size(), 3u);
    EXPECT_EQ(DOV_LSSIdentifyRemoteSlave(pa.data(), kVendor, kProduct, 0, 0xFFFFFFFF, 0x13, 0x20), DOV_ERR_TIMEOUT);
    EXPECT_EQ(DOV_LSSIdentifyRemoteSlave(pa.data(), kVendor, kProduct, 0x20000, 0x30000, 0, 0xFFFFFFFF),
              DOV_ERR_TIMEOUT);
    EXPECT_TRUE(recorder.Take().empty());

    // Only the device without a node id counts as non-configured.
    Requests();
    ASSERT_EQ(DOV_LSSIdentifyNonConfigured(pa.data()), DOV_OK);
    EXPECT_EQ(Requests(), (std::vector<Bytes>{{0x4C, 0, 0, 0, 0, 0, 0, 0}}));
    answers = recorder.Take();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(DataOf(answers[0]), (Bytes{0x50, 0, 0, 0, 0, 0, 0, 0}));
}

// Fastscan finds devices that differ in one bit of their serial, one at a
// time, lowest address first; each gets its node id and boots with it.
TEST_F(Lss, FastscanNumbersUnconfiguredDevicesOneBitApart) {
    const uint32_t serials[] = {0x13, 0x10, 0x11};
    std::vector<uint32_t> devices;
    for (uint32_t serial : serials) devices.push_back(AddUnconfigured(serial));
    BusRecorder recorder(bus);
    ASSERT_EQ(DOV_LSSIdentifyNonConfigured(pa.data()), DOV_OK);
    ASSERT_EQ(DOV_LSSSwitchGlobal(pa.data(), 0), DOV_OK);
    Requests();
    recorder.Take();

    std::vector<uint32_t> found_serials;
    for (uint8_t node_id = 2;; ++node_id) {
        uint32_t found[4] = {};
        const uint16_t code = DOV_LSSFastscan(pa.data(), nullptr, 0, found);
        if (code == DOV_ERR_TIMEOUT) break;
        ASSERT_EQ(code, DOV_OK);
        EXPECT_EQ(found[0], kVendor);
        EXPECT_EQ(found[1], kProduct);
        EXPECT_EQ(found[2], kRevision);
        found_serials.push_back(found[3]);
        uint8_t error = 0xAA;
        ASSERT_EQ(DOV_LSSConfigureNodeID(pa.data(), node_id, &error, nullptr), DOV_OK);
        ASSERT_EQ(DOV_LSSSwitchGlobal(pa.data(), 0), DOV_OK);
        ASSERT_LE(node_id, 4);
    }
    EXPECT_EQ(found_serials, (std::vector<uint32_t>{0x10, 0x11, 0x13}));
    EXPECT_EQ(ZSim_DeviceNodeId(devices[1]), 2);
    EXPECT_EQ(ZSim_DeviceNodeId(devices[2]), 3);
    EXPECT_EQ(ZSim_DeviceNodeId(devices[0]), 4);
    EXPECT_EQ(DOV_LSSIdentifyNonConfigured(pa.data()), DOV_ERR_TIMEOUT);

    // Each booted with its new id and is a node like any other.
    std::vector<uint32_t> boot_ups;
    for (const DOV_Msg &frame : recorder.Take())
        if (frame.CobId > 0x700 && frame.CobId < 0x780) boot_ups.push_back(frame.CobId);
    EXPECT_EQ(boot_ups, (std::vector<uint32_t>{0x702, 0x703, 0x704}));
    for (uint8_t node_id = 2; node_id <= 4; ++node_id) EXPECT_EQ(DOV_AddNode(pa.data(), node_id), DOV_OK);
}

// The first scan of a whole identity, frame by frame: the reset, 32 steps
// per part (the bit assumed 0, silence makes it 1), the check with the next
// part.
TEST_F(Lss, FastscanStepsAreThoseOfCiA305) {
    AddUnconfigured(0x00000005);
    uint32_t found[4] = {};
    ASSERT_EQ(DOV_LSSFastscan(pa.data(), nullptr, 0, found), DOV_OK);
    const std::vector<Bytes> requests = Requests();
    ASSERT_EQ(requests.size(), 1u + 4 * 33);
    EXPECT_EQ(requests[0], (Bytes{0x51, 0, 0, 0, 0, 0x80, 0, 0}));
    const uint32_t address[4] = {kVendor, kProduct, kRevision, 5};
    size_t i = 1;
    for (uint8_t sub = 0; sub < 4; ++sub) {
        uint32_t id = 0;
        for (int bit = 31; bit >= 0; --bit, ++i) {
            EXPECT_EQ(requests[i], (Bytes{0x51, uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24),
                                          uint8_t(bit), sub, sub}))
                << "part " << int(sub) << " bit " << bit;
            id |= address[sub] & (1u << bit);
        }
        EXPECT_EQ(requests[i++], (Bytes{0x51, uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24), 0,
                                        sub, uint8_t((sub + 1) % 4)}));
        EXPECT_EQ(found[sub], address[sub]);
    }
    // It alone is in configuration state now.
    uint32_t serial = 0;
    ASSERT_EQ(DOV_LSSInquire(pa.data(), DOV_LSS_SERIAL, &serial), DOV_OK);
    EXPECT_EQ(serial, 5u);
}

TEST_F(Lss, FastscanChecksTheKnownPartsInOneStepEach) {
    AddUnconfigured(0x22);
    const uint32_t known[4] = {kVendor, kProduct, kRevision, 0};
    uint32_t found[4] = {};
    ASSERT_EQ(DOV_LSSFastscan(pa.data(), known, 0x07, found), DOV_OK);
    EXPECT_EQ(found[3], 0x22u);
    EXPECT_EQ(Requests().size(), 1u + 3 + 33);

    // No device of another vendor: 100, and the device is still to be found.
    ASSERT_EQ(DOV_LSSSwitchGlobal(pa.data(), 0), DOV_OK);
    const uint32_t other[4] = {kVendor + 1, 0, 0, 0};
    EXPECT_EQ(DOV_LSSFastscan(pa.data(), other, 0x01, found), DOV_ERR_TIMEOUT);
    EXPECT_EQ(DOV_LSSFastscan(pa.data(), nullptr, 0, found), DOV_OK);
    EXPECT_EQ(found[3], 0x22u);
}

// A slave that answers the steps but not the check of its part has gone
// away in the middle of the scan.
TEST_F(Lss, FastscanReportsASlaveThatStopsAnswering) {
    struct HalfSlave {
        static void on_frame(void *, uint32_t id, uint8_t bus, const DOV_Msg *frame, uint64_t) {
            if (frame->CobId != 0x7E5 || frame->Data[0] != 0x51 || frame->Data[5] == 0) return;
            DOV_Msg answer{};
            answer.CobId = 0x7E4;
            answer.Dlc = 8;
            answer.Data[0] = 0x4F;
            ZSim_BusTransmit(bus, &answer, id);
        }
    };
    static const ZSimResponderOps ops{&HalfSlave::on_frame, nullptr, nullptr};
    const uint32_t responder = ZSim_AddResponder(bus, &ops, nullptr);
    uint32_t found[4] = {1, 2, 3, 4};
    EXPECT_EQ(DOV_LSSFastscan(pa.data(), nullptr, 0, found), DOV_ERR_LSS_SCAN_LOST);
    EXPECT_EQ(found[0], 1u);  // untouched
    ZSim_RemoveResponder(responder);
}

TEST_F(Lss, SwitchSelectivePicksOneOfSeveral) {
    const uint32_t first = AddConfigured(2, 0x10);
    const uint32_t second = AddConfigured(3, 0x11);
    AddConfigured(4, 0x12);
    EXPECT_EQ(DOV_LSSSwitchSelective(pa.data(), kVendor, kProduct, kRevision, 0x99), DOV_ERR_TIMEOUT);
    ASSERT_EQ(DOV_LSSSwitchSelective(pa.data(), kVendor, kProduct, kRevision, 0x11), DOV_OK);
    uint32_t node_id = 0;
    ASSERT_EQ(DOV_LSSInquire(pa.data(), DOV_LSS_NODE_ID, &node_id), DOV_OK);
    EXPECT_EQ(node_id, 3u);

    // The new id takes effect at the node's communication reset.
    ASSERT_EQ(DOV_LSSConfigureNodeID(pa.data(), 9, nullptr, nullptr), DOV_OK);
    ASSERT_EQ(DOV_LSSSwitchGlobal(pa.data(), 0), DOV_OK);
    EXPECT_EQ(ZSim_DeviceNodeId(second), 3);
    ASSERT_EQ(DOV_NMTChangeState(pa.data(), 0, 0x82), DOV_OK);
    EXPECT_EQ(ZSim_DeviceNodeId(second), 9);
    EXPECT_EQ(ZSim_DeviceNodeId(first), 2);
    ASSERT_EQ(DOV_AddNode(pa.data(), 9), DOV_OK);
    uint32_t size = 0;
    DOV_Msg record{};
    ASSERT_EQ(DOV_SDOReadData(pa.data(), 9, 0x1014, 0, &record, &size, 0), DOV_OK);
    EXPECT_EQ(ReadLe32(&record.Data[4]), 0x89u);  // the EMCY default follows the node id
}

TEST_F(Lss, ConfirmationsWithAnErrorCodeAreReturnedAsSuch) {
    AddUnconfigured(0x30, ZSIM_DEVICE_LSS_NO_STORE);
    ASSERT_EQ(DOV_LSSSwitchGlobal(pa.data(), 1), DOV_OK);
    Requests();

    struct Case {
        const char *what;
        uint16_t (*call)(uint8_t *pa, uint8_t *error, uint8_t *specific);
        uint16_t code;
        uint8_t error;
    };
    const Case cases[] = {
        {"reserved bit timing 5", [](uint8_t *p, uint8_t *e, uint8_t *s) { return DOV_LSSConfigureBitTiming(p, 0, 5, e, s); },
         DOV_LSS_REFUSED, 1},
        {"another table", [](uint8_t *p, uint8_t *e, uint8_t *s) { return DOV_LSSConfigureBitTiming(p, 1, 0, e, s); },
         DOV_LSS_REFUSED, 1},
        {"store not supported", [](uint8_t *p, uint8_t *e, uint8_t *s) { return DOV_LSSStoreConfiguration(p, e, s); },
         DOV_LSS_REFUSED, 1},
        {"node id 0 is not sent", [](uint8_t *p, uint8_t *e, uint8_t *s) { return DOV_LSSConfigureNodeID(p, 0, e, s); },
         DOV_ERR_ARGUMENT, 0xAA},
        {"node id 128 is not sent",
         [](uint8_t *p, uint8_t *e, uint8_t *s) { return DOV_LSSConfigureNodeID(p, 128, e, s); }, DOV_ERR_ARGUMENT, 0xAA},
        {"no node id is fine", [](uint8_t *p, uint8_t *e, uint8_t *s) { return DOV_LSSConfigureNodeID(p, 0xFF, e, s); },
         DOV_OK, 0},
    };
    for (const Case &c : cases) {
        uint8_t error = 0xAA, specific = 0xAA;
        EXPECT_EQ(c.call(pa.data(), &error, &specific), c.code) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(Requests().size(), c.code == DOV_ERR_ARGUMENT ? 0u : 1u) << c.what;
        EXPECT_EQ(c.call(pa.data(), nullptr, nullptr), c.code) << c.what << " without out-bytes";
        Requests();
    }
}

TEST_F(Lss, AnAnswerThatCameBeforeTheRequestDoesNotCount) {
    DOV_Msg stale = Frame(0x7E4, {0x5E, 7, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(ZSim_InjectFrame(0, 1, &stale), 0);
    AwaitReceivePass();
    uint32_t value = 0xAA;
    EXPECT_EQ(DOV_LSSInquire(pa.data(), DOV_LSS_NODE_ID, &value), DOV_ERR_TIMEOUT);
    EXPECT_EQ(value, 0xAAu);
    uint8_t error = 0xAA;
    EXPECT_EQ(DOV_LSSConfigureNodeID(pa.data(), 5, &error, nullptr), DOV_ERR_TIMEOUT);
    EXPECT_EQ(error, 0xAA);
}

TEST_F(Lss, StoredNodeIdAndBitTimingSurviveAPowerCycle) {
    const uint32_t stored = AddUnconfigured(0x40);
    uint32_t found[4];
    ASSERT_EQ(DOV_LSSFastscan(pa.data(), nullptr, 0, found), DOV_OK);
    ASSERT_EQ(DOV_LSSConfigureNodeID(pa.data(), 7, nullptr, nullptr), DOV_OK);
    ASSERT_EQ(DOV_LSSConfigureBitTiming(pa.data(), 0, 3, nullptr, nullptr), DOV_OK);
    ASSERT_EQ(DOV_LSSStoreConfiguration(pa.data(), nullptr, nullptr), DOV_OK);
    ASSERT_EQ(DOV_LSSSwitchGlobal(pa.data(), 0), DOV_OK);
    const uint32_t forgetful = AddUnconfigured(0x41);
    ASSERT_EQ(DOV_LSSFastscan(pa.data(), nullptr, 0, found), DOV_OK);
    ASSERT_EQ(DOV_LSSConfigureNodeID(pa.data(), 8, nullptr, nullptr), DOV_OK);
    ASSERT_EQ(DOV_LSSSwitchGlobal(pa.data(), 0), DOV_OK);
    EXPECT_EQ(ZSim_DeviceNodeId(stored), 7);
    EXPECT_EQ(ZSim_DeviceNodeId(forgetful), 8);

    ZSim_DevicePowerCycle(stored);
    ZSim_DevicePowerCycle(forgetful);
    EXPECT_EQ(ZSim_DeviceNodeId(stored), 7);
    EXPECT_EQ(ZSim_DeviceBitTiming(stored), 3);
    EXPECT_EQ(ZSim_DeviceNodeId(forgetful), 0xFF);
    EXPECT_EQ(ZSim_DeviceBitTiming(forgetful), 0xFF);
}

TEST_F(Lss, ActivatedBitTimingTakesOverAfterTheSwitchDelay) {
    const uint32_t device = AddConfigured(2, 0x50);
    ASSERT_EQ(DOV_LSSSwitchGlobal(pa.data(), 1), DOV_OK);
    ASSERT_EQ(DOV_LSSConfigureBitTiming(pa.data(), 0, 2, nullptr, nullptr), DOV_OK);
    EXPECT_EQ(ZSim_DeviceBitTiming(device), 0xFF);  // pending only
    ASSERT_EQ(DOV_LSSActivateBitTiming(pa.data(), 5), DOV_OK);
    AwaitCondition([&] { return ZSim_DeviceBitTiming(device) == 2; });
}

TEST_F(Lss, EntryChecksComeFirst) {
    uint32_t value = 0;
    uint32_t found[4];
    EXPECT_EQ(DOV_LSSInquire(pa.data(), DOV_LSS_NODE_ID, nullptr), DOV_ERR_NULL_POINTER);
    EXPECT_EQ(DOV_LSSFastscan(pa.data(), nullptr, 0, nullptr), DOV_ERR_NULL_POINTER);
    EXPECT_EQ(DOV_LSSFastscan(pa.data(), nullptr, 1, found), DOV_ERR_NULL_POINTER);
    EXPECT_EQ(DOV_LSSInquire(pa.data(), 5, &value), DOV_ERR_ARGUMENT);
    EXPECT_EQ(DOV_LSSSwitchGlobal(pa.data(), 2), DOV_ERR_ARGUMENT);
    EXPECT_EQ(DOV_LSSSwitchGlobal(nullptr, 1), DOV_ERR_BAD_PORT);
    std::array<uint8_t, 2> stopped{0, 2};
    EXPECT_EQ(DOV_LSSSwitchGlobal(stopped.data(), 1), DOV_ERR_NOT_RUNNING);
    ASSERT_EQ(DOV_ShutdownMaster(pa.data()), DOV_OK);
    EXPECT_EQ(DOV_LSSIdentifyNonConfigured(pa.data()), DOV_ERR_NOT_RUNNING);
    std::array<uint8_t, 2> inactive{1, 1};
    EXPECT_EQ(DOV_LSSSwitchGlobal(inactive.data(), 1), DOV_ERR_BOARD_NOT_ACTIVE);
    EXPECT_TRUE(Requests().empty());
}

} // namespace
} // namespace tarnvik::test
