// A fresh simulated world per test, and small helpers to open ports and
// build frames.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <tarnvik/tarnvik.h>
#include <zandrel/sim.h>
#include <zandrel/zandrel.h>

namespace zandrel::test {

inline std::array<uint8_t, 9> Config(uint32_t acc_code = 0, uint32_t acc_mask = 0xFFFFFFFF, uint8_t baud = 8) {
    return {uint8_t(acc_code), uint8_t(acc_code >> 8), uint8_t(acc_code >> 16), uint8_t(acc_code >> 24),
            uint8_t(acc_mask), uint8_t(acc_mask >> 8), uint8_t(acc_mask >> 16), uint8_t(acc_mask >> 24),
            baud};
}

inline DOV_Msg Frame(uint32_t cob_id, std::initializer_list<uint8_t> data = {}) {
    DOV_Msg msg{};
    msg.CobId = cob_id;
    msg.Format = cob_id > 0x7FF ? 1 : 0;
    msg.Dlc = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), msg.Data);
    return msg;
}

inline bool SameRecord(const DOV_Msg &a, const DOV_Msg &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Takes everything waiting in a port's receive FIFO.
inline std::vector<DOV_Msg> ReceiveAll(uint8_t board, uint8_t port) {
    std::vector<DOV_Msg> frames;
    DOV_Msg msg{};
    while (CAN_ReceiveMsg(board, port, &msg) == ZANDREL_OK) frames.push_back(msg);
    return frames;
}

inline std::vector<ZSimFrame> TakeSent(uint8_t board, uint8_t port) {
    std::vector<ZSimFrame> frames(ZSim_SentCount(board, port));
    frames.resize(ZSim_TakeSent(board, port, frames.data(), static_cast<uint32_t>(frames.size())));
    return frames;
}

class SimWorld : public ::testing::Test {
protected:
    void SetUp() override { ZSim_Reset(); }
    void TearDown() override { ZSim_Reset(); }

    // Activates the board (once is enough), initialises and configures a port.
    static void OpenPort(uint8_t board, uint8_t port, uint32_t acc_code = 0, uint32_t acc_mask = 0xFFFFFFFF) {
        ASSERT_EQ(CAN_ActiveBoard(board), ZANDREL_OK);
        ASSERT_EQ(CAN_Init(board, port), ZANDREL_OK);
        const auto config = Config(acc_code, acc_mask);
        ASSERT_EQ(CAN_Config(board, port, config.data()), ZANDREL_OK);
    }
};

} // namespace zandrel::test
