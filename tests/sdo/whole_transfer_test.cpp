// Whole transfers by the transfer driver (transfer/sdo_transfer.h) through
// the master's exports, against simulated slave devices: every kind by size
// and on request, the fall-back without block, the node's aborts, and the
// client abort on every other ending.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "tarnvik/tarnvik.h"
#include "transfer/sdo_transfer.h"
#include "zandrel/sim.h"
#include "zandrel/sim_device.h"

namespace {

constexpr uint8_t kId = 6;
constexpr uint32_t kClientAbortId = 0x600 + kId;

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
    return bytes;
}

class WholeTransfer : public ::testing::Test {
protected:
    void SetUp() override { ZSim_Reset(); }
    void TearDown() override {
        DOV_CloseBoard(0);
        ZSim_Reset();
    }

    // A master on board 0 port 1 and node kId with a domain of `domain_size` bytes.
    void Start(uint32_t domain_size, uint32_t misbehaviour = 0) {
        ASSERT_EQ(DOV_ActiveBoard(0), DOV_OK);
        ASSERT_EQ(DOV_InitPort(0, 1, pa.data()), DOV_OK);
        std::array<uint8_t, DOV_CONFIG_SIZE> config{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, DOV_BAUD_1M};
        ASSERT_EQ(DOV_InitMaster(pa.data(), config.data(), 500), DOV_OK);
        ZSimDeviceOptions options;
        ZSim_DeviceDefaultOptions(&options);
        options.flags |= ZSIM_DEVICE_SILENT_BOOT;
        options.domain_size = domain_size;
        device = ZSim_AddDevice(ZSim_PortBus(0, 1), kId, &options);
        ASSERT_NE(device, 0u);
        if (misbehaviour) {
            ZSimMisbehaviour odd{};
            odd.flags = misbehaviour;
            odd.ack_short_by = 127;
            ASSERT_EQ(ZSim_DeviceSetMisbehaviour(device, &odd), 0u);
        }
        ASSERT_EQ(DOV_AddNode(pa.data(), kId), DOV_OK);
        TakeSent();
    }

    std::vector<ZSimFrame> TakeSent() {
        std::vector<ZSimFrame> frames(ZSim_SentCount(0, 1) + 16);
        frames.resize(ZSim_TakeSent(0, 1, frames.data(), static_cast<uint32_t>(frames.size())));
        return frames;
    }
    // Whether the last frame the master sent is its client abort.
    bool LastSentIsClientAbort() {
        const std::vector<ZSimFrame> sent = TakeSent();
        if (sent.empty()) return false;
        const DOV_Msg &last = sent.back().msg;
        const uint8_t abort[8] = {0x80, 0, 0, 0, 0x00, 0x00, 0x00, 0x08};
        return last.CobId == kClientAbortId && std::memcmp(last.Data, abort, 8) == 0;
    }

    std::array<uint8_t, 2> pa{};
    uint32_t device = 0;
};

TEST_F(WholeTransfer, EveryKindRoundTripsBySizeAndOnRequest) {
    // Uploads of the domain are marked large: under Auto they go by block.
    struct Case {
        uint32_t size;
        transfer::Block block;
        bool download_by_block, upload_by_block;  // what the transfers ran as
    };
    for (const Case c : {Case{3, transfer::Block::Auto, false, true}, Case{100, transfer::Block::Auto, false, true},
                         Case{4096, transfer::Block::Auto, true, true}, Case{4096, transfer::Block::Never, false, false},
                         Case{3, transfer::Block::Never, false, false}, Case{200, transfer::Block::Always, true, true},
                         Case{889, transfer::Block::Always, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, block " << int(c.block));
        Start(c.size);
        const std::vector<uint8_t> object = Pattern(c.size);
        std::vector<uint32_t> reported;
        transfer::Options options;
        options.block = c.block;
        options.large = true;
        options.progress = [&](uint32_t done, uint32_t size) {
            EXPECT_EQ(size, c.size);
            reported.push_back(done);
        };
        const transfer::Result written = transfer::Download(pa.data(), kId, 0x2000, 0, object, options);
        ASSERT_TRUE(written.ok()) << written.problem << written.code;
        EXPECT_EQ(written.block, c.download_by_block);
        EXPECT_EQ(written.done, c.size);
        if (c.size > 4) {
            ASSERT_FALSE(reported.empty());
            EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
            EXPECT_EQ(reported.back(), c.size);
        }
        const transfer::Result read = transfer::Upload(pa.data(), kId, 0x2000, 0, options);
        ASSERT_TRUE(read.ok()) << read.problem << read.code;
        EXPECT_EQ(read.block, c.upload_by_block);
        EXPECT_EQ(read.data, object);
        TearDown();
    }
}

TEST_F(WholeTransfer, AutoGoesOnWithoutBlockWhereTheNodeLacksItAlwaysDoesNot) {
    Start(4096, ZSIM_MISBEHAVE_NO_BLOCK);
    const std::vector<uint8_t> object = Pattern(4096);
    transfer::Options automatic;
    automatic.large = true;
    const transfer::Result written = transfer::Download(pa.data(), kId, 0x2000, 0, object, automatic);
    ASSERT_TRUE(written.ok());
    EXPECT_FALSE(written.block);
    const transfer::Result read = transfer::Upload(pa.data(), kId, 0x2000, 0, automatic);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.data, object);

    transfer::Options always;
    always.block = transfer::Block::Always;
    const transfer::Result refused = transfer::Upload(pa.data(), kId, 0x2000, 0, always);
    EXPECT_EQ(refused.outcome, transfer::Outcome::Aborted);
    EXPECT_EQ(refused.abort_code, 0x05040001u);
}

TEST_F(WholeTransfer, TheNodesAbortEndsItAndIsNotAnswered) {
    Start(16);
    const transfer::Result missing = transfer::Upload(pa.data(), kId, 0x2345, 0);
    EXPECT_EQ(missing.outcome, transfer::Outcome::Aborted);
    EXPECT_EQ(missing.abort_code, 0x06020000u);
    EXPECT_FALSE(LastSentIsClientAbort());
}

TEST_F(WholeTransfer, CancellingBetweenStepsAbortsOnTheNode) {
    Start(4096);
    int steps = 0;
    transfer::Options options;
    options.block = transfer::Block::Never;
    options.cancelled = [&] { return ++steps > 2; };
    const transfer::Result read = transfer::Upload(pa.data(), kId, 0x2000, 0, options);
    EXPECT_EQ(read.outcome, transfer::Outcome::Cancelled);
    EXPECT_EQ(read.calls, 2u);
    EXPECT_EQ(read.data.size(), 14u);
    EXPECT_TRUE(LastSentIsClientAbort());
}

TEST_F(WholeTransfer, AnswersTheLibraryCannotContinueAreReadAgainOrBreakTheTransfer) {
    Start(100);
    const std::vector<uint8_t> object = Pattern(100);
    ASSERT_TRUE(transfer::Download(pa.data(), kId, 0x2000, 0, object).ok());
    auto script = [&](std::initializer_list<uint8_t> answer) {
        ZSimSdoReply reply{};
        reply.kind = ZSIM_SDO_REPLY_FRAME;
        reply.dlc = 8;
        std::copy(answer.begin(), answer.end(), reply.data);
        ASSERT_EQ(ZSim_DeviceScriptSdo(device, 0x2000, 0, 1, &reply), 0u);
        TakeSent();
    };
    // A block upload answer without its size bit: read again without block,
    // also when block was asked for.
    for (const transfer::Block block : {transfer::Block::Auto, transfer::Block::Always}) {
        script({0xC0, 0x00, 0x20, 0x00, 0, 0, 0, 0});
        transfer::Options options;
        options.block = block;
        options.large = true;
        const transfer::Result read = transfer::Upload(pa.data(), kId, 0x2000, 0, options);
        ASSERT_TRUE(read.ok());
        EXPECT_FALSE(read.block);
        EXPECT_EQ(read.data, object);
    }
    // A segmented upload answer without its size (0x40), which the library
    // hands over as expedited data.
    script({0x40, 0x00, 0x20, 0x00, 0, 0, 0, 0});
    transfer::Options never;
    never.block = transfer::Block::Never;
    const transfer::Result broken = transfer::Upload(pa.data(), kId, 0x2000, 0, never);
    EXPECT_EQ(broken.outcome, transfer::Outcome::Broken);
    EXPECT_NE(broken.problem.find("0x40"), std::string::npos);
    EXPECT_TRUE(LastSentIsClientAbort());
}

TEST_F(WholeTransfer, AValueOfATypeTakesAnExpeditedAnswerWithoutSizeOnlyWhenTheRestIsZero) {
    Start(0);
    const struct Case {
        const char *what;
        std::array<uint8_t, 8> answer;
        uint32_t type_size;
        transfer::Fit fit;
        std::vector<uint8_t> data;  // after FitToType
    } cases[] = {
        {"no size, u16 with zeros beyond", {0x42, 0x00, 0x21, 0x01, 0x34, 0x12, 0, 0}, 2, transfer::Fit::Trimmed,
         {0x34, 0x12}},
        {"no size, u8 with zeros beyond", {0x42, 0x00, 0x21, 0x01, 0x2A, 0, 0, 0}, 1, transfer::Fit::Trimmed, {0x2A}},
        {"no size, a byte beyond u16 set", {0x42, 0x00, 0x21, 0x01, 0x91, 0x01, 0x0F, 0}, 2, transfer::Fit::Mismatch,
         {0x91, 0x01, 0x0F, 0}},
        {"no size, u32", {0x42, 0x00, 0x21, 0x01, 0x91, 0x01, 0x0F, 0}, 4, transfer::Fit::Exact,
         {0x91, 0x01, 0x0F, 0}},
        {"no size, u64 wants more", {0x42, 0x00, 0x21, 0x01, 0x2A, 0, 0, 0}, 8, transfer::Fit::Mismatch,
         {0x2A, 0, 0, 0}},
        {"no size, a string takes all", {0x42, 0x00, 0x21, 0x01, 'a', 'b', 0, 0}, 0, transfer::Fit::Exact,
         {'a', 'b', 0, 0}},
        {"2 bytes told, u16", {0x4B, 0x00, 0x21, 0x01, 0x34, 0x12, 0, 0}, 2, transfer::Fit::Exact, {0x34, 0x12}},
        {"4 bytes told are never cut", {0x43, 0x00, 0x21, 0x01, 0x2A, 0, 0, 0}, 1, transfer::Fit::Mismatch,
         {0x2A, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZSimSdoReply reply{};
        reply.kind = ZSIM_SDO_REPLY_FRAME;
        reply.dlc = 8;
        std::copy(c.answer.begin(), c.answer.end(), reply.data);
        ASSERT_EQ(ZSim_DeviceScriptSdo(device, 0x2100, 1, 1, &reply), 0u);
        transfer::Result read = transfer::Upload(pa.data(), kId, 0x2100, 1);
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(read.size_indicated, (c.answer[0] & 0x01) != 0);
        EXPECT_EQ(transfer::FitToType(read, c.type_size), c.fit);
        EXPECT_EQ(read.data, c.data);
    }
}

TEST_F(WholeTransfer, ABlockDownloadThatMovesNothingIsGivenUp) {
    Start(4096, ZSIM_MISBEHAVE_BLOCK_ACK_SHORT);  // acknowledges no segment of a full sub-block
    transfer::Options always;
    always.block = transfer::Block::Always;
    const transfer::Result written = transfer::Download(pa.data(), kId, 0x2000, 0, Pattern(4096), always);
    EXPECT_EQ(written.outcome, transfer::Outcome::Failed);
    EXPECT_EQ(written.code, DOV_ERR_BLOCK_ACK_SEQ);
    EXPECT_EQ(written.calls, transfer::kStalledSubBlocks - 1);
    EXPECT_TRUE(LastSentIsClientAbort());
}

} // namespace
