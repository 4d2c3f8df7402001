// A master on the simulated board: the driver is bound by name, as the master
// library does when it is loaded, and every test starts from a fresh world.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "master/driver/driver.h"
#include "tarnvik/tarnvik.h"
#include "zandrel/sim.h"

namespace tarnvik::test {

inline std::array<uint8_t, DOV_CONFIG_SIZE> MasterConfig(uint8_t baud = DOV_BAUD_1M) {
    // Acceptance code 0, mask 0xFFFFFFFF (every identifier), baud index.
    return {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, baud};
}

class SimulatedBoard : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(BindDriver()); }

    void SetUp() override { ZSim_Reset(); }

    void TearDown() override {
        for (uint8_t board = 0; board < 8; ++board) DOV_CloseBoard(board);
        ZSim_Reset();
    }

    // Activates the board, initialises the port and starts its master.
    void StartMaster(uint8_t board, uint8_t port, std::array<uint8_t, 2> &pa, uint16_t sdo_timeout = 500) {
        ASSERT_EQ(DOV_ActiveBoard(board), DOV_OK);
        ASSERT_EQ(DOV_InitPort(board, port, pa.data()), DOV_OK);
        auto config = MasterConfig();
        ASSERT_EQ(DOV_InitMaster(pa.data(), config.data(), sdo_timeout), DOV_OK);
    }

    static std::vector<ZSimFrame> TakeSent(uint8_t board, uint8_t port) {
        std::vector<ZSimFrame> frames(ZSim_SentCount(board, port) + 64);
        frames.resize(ZSim_TakeSent(board, port, frames.data(), static_cast<uint32_t>(frames.size())));
        return frames;
    }

    static DOV_Msg Frame(uint32_t cob_id, std::initializer_list<uint8_t> data = {}, uint8_t rtr = 0) {
        DOV_Msg msg{};
        msg.CobId = cob_id;
        msg.Format = cob_id > 0x7FF ? 1 : 0;
        msg.Rtr = rtr;
        msg.Dlc = static_cast<uint8_t>(data.size());
        uint8_t i = 0;
        for (uint8_t byte : data) msg.Data[i++] = byte;
        return msg;
    }

    std::array<uint8_t, 2> pa{};
};

} // namespace tarnvik::test
