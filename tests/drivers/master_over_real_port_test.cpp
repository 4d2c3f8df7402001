// The master itself on a real port: a small CANopen slave written on
// python-can (tests/drivers/peer/canopen_slave.py, node 5) at the far end of
// an SLCAN line answers node discovery, SDO and NMT.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <tarnvik/tarnvik.h>

namespace {

// The master's API is run against a live slave: the fixture opens the board, port and master, and
// the tests add node 5, move values by SDO and switch its NMT state. Adding the node comes first
// in each test, since SDO calls for a node outside the master's table are refused. SDO answers
// come back as raw frames, from which the tests pick the command byte and the value.
constexpr uint8_t kNode = 5;
constexpr uint16_t kSdoTimeoutMs = 2000;
// These are the state codes CANopen uses in heartbeat messages.
constexpr uint8_t kStopped = 4, kOperational = 5, kPreOperational = 127;

// Bytes 4 to 7 of an SDO answer hold the value, low byte first, or the abort code when the command
// byte is 0x80.
uint32_t ResponseValue(const DOV_Msg &msg) {
    return uint32_t(msg.Data[4]) | uint32_t(msg.Data[5]) << 8 | uint32_t(msg.Data[6]) << 16 |
           uint32_t(msg.Data[7]) << 24;
}

class MasterOnRealPort : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ZANDREL_TEST_PEER")) {
            GTEST_SKIP() << "needs the CANopen slave: run through tests/drivers/peer/harness.py --peer canopen";
        }
        ASSERT_EQ(DOV_ActiveBoard(0), DOV_OK);
        ASSERT_EQ(DOV_InitPort(0, 1, pa_), DOV_OK);
        // The first four bytes are the acceptance code and the next four the mask. A mask of all
        // ones lets any identifier through.
        uint8_t config[9] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, DOV_BAUD_1M};
        ASSERT_EQ(DOV_InitMaster(pa_, config, kSdoTimeoutMs), DOV_OK);
    }

    void TearDown() override {
        // GoogleTest runs TearDown after a skipped SetUp as well, when nothing has been opened.
        if (!std::getenv("ZANDREL_TEST_PEER")) return;
        EXPECT_EQ(DOV_ShutdownMaster(pa_), DOV_OK);
        EXPECT_EQ(DOV_CloseBoard(0), DOV_OK);
    }

    uint16_t Read(uint16_t index, uint8_t sub, DOV_Msg &response, uint32_t &size) {
        // Clearing the record keeps an earlier answer from passing for this one.
        response = DOV_Msg{};
        return DOV_SDOReadData(pa_, kNode, index, sub, &response, &size, 0);
    }

    uint16_t Write(uint16_t index, uint8_t sub, uint32_t value, uint32_t length, DOV_Msg &response) {
        // All four bytes are handed over and length says how many count: 0xBEEF with length 2
        // sends EF BE.
        const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        response = DOV_Msg{};
        return DOV_SDOWriteData(pa_, kNode, index, sub, length, &response, bytes, 0);
    }

    uint8_t pa_[2] = {};
};

TEST_F(MasterOnRealPort, AddsTheNodeAndMovesDataBySdo) {
    ASSERT_EQ(DOV_AddNode(pa_, kNode), DOV_OK);

    DOV_Msg response{};
    uint32_t size = 0;
    ASSERT_EQ(Read(0x1000, 0, response, size), DOV_OK);
    EXPECT_EQ(response.CobId, 0x585u);
    // 0x43 marks an expedited upload of four bytes.
    EXPECT_EQ(response.Data[0], 0x43);
    EXPECT_EQ(ResponseValue(response), 0x000F0191u);
    EXPECT_EQ(size, 4u);
    ASSERT_EQ(Read(0x1018, 4, response, size), DOV_OK);
    EXPECT_EQ(ResponseValue(response), 0x12345678u);

    // Downloads of 4, 2 and 1 bytes, read back.
    struct Case {
        uint16_t index;
        uint32_t value, length;
    };
    for (const Case c : {Case{0x2000, 0xCAFEF00D, 4}, Case{0x2002, 0xBEEF, 2}, Case{0x2001, 0x5A, 1}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.index);
        ASSERT_EQ(Write(c.index, 0, c.value, c.length, response), DOV_OK);
        EXPECT_EQ(response.Data[0], 0x60);
        ASSERT_EQ(Read(c.index, 0, response, size), DOV_OK);
        // The comparison covers four bytes even for the shorter objects, so the unused ones must
        // come back as zero.
        EXPECT_EQ(ResponseValue(response), c.value);
        EXPECT_EQ(size, c.length);
    }

    // The slave's aborts come back in the record.
    ASSERT_EQ(Write(0x1000, 0, 1, 4, response), DOV_OK);
    // DOV_OK says just that the slave answered. A refusal shows in the command byte 0x80, with the
    // reason behind it: read-only for 0x1000, no such object for 0x6000.
    EXPECT_EQ(response.Data[0], 0x80);
    EXPECT_EQ(ResponseValue(response), 0x06010002u);
    ASSERT_EQ(Read(0x6000, 1, response, size), DOV_OK);
    EXPECT_EQ(response.Data[0], 0x80);
    EXPECT_EQ(ResponseValue(response), 0x06020000u);
}

TEST_F(MasterOnRealPort, NmtCommandsMoveTheNodeAndAResetBootsItAgain) {
    ASSERT_EQ(DOV_AddNode(pa_, kNode), DOV_OK);
    uint8_t state = 0;
    ASSERT_EQ(DOV_NMTGetState(pa_, kNode, &state), DOV_OK);
    EXPECT_EQ(state, kPreOperational);

    // The commands in this test are 0x01 start, 0x02 stop, 0x80 enter pre-operational and 0x81
    // reset node.
    ASSERT_EQ(DOV_NMTChangeState(pa_, kNode, 0x01), DOV_OK);
    ASSERT_EQ(DOV_NMTGetState(pa_, kNode, &state), DOV_OK);
    EXPECT_EQ(state, kOperational);

    ASSERT_EQ(DOV_NMTChangeState(pa_, kNode, 0x02), DOV_OK);
    ASSERT_EQ(DOV_NMTGetState(pa_, kNode, &state), DOV_OK);
    EXPECT_EQ(state, kStopped);
    DOV_Msg response{};
    uint32_t size = 0;
    // A stopped node serves no SDO, and the master reports that with an error of its own instead
    // of an abort in the record.
    EXPECT_EQ(Read(0x1000, 0, response, size), DOV_ERR_NODE_STOPPED);

    ASSERT_EQ(DOV_NMTChangeState(pa_, kNode, 0x80), DOV_OK);
    ASSERT_EQ(DOV_NMTGetState(pa_, kNode, &state), DOV_OK);
    EXPECT_EQ(state, kPreOperational);

    // A written value, then a node reset: the node leaves the table, boots
    // with its defaults, and can be added again.
    ASSERT_EQ(Write(0x2000, 0, 0x11223344, 4, response), DOV_OK);
    ASSERT_EQ(DOV_NMTChangeState(pa_, kNode, 0x81), DOV_OK);
    EXPECT_EQ(Read(0x2000, 0, response, size), DOV_ERR_NODE_UNKNOWN);
    ASSERT_EQ(DOV_AddNode(pa_, kNode), DOV_OK);
    ASSERT_EQ(Read(0x2000, 0, response, size), DOV_OK);
    // Zero instead of 0x11223344 shows that the slave really restarted.
    EXPECT_EQ(ResponseValue(response), 0u);
}

} // namespace
