// The shared master library as an application loads it: only its exports are
// visible, it binds the simulated driver by name when it is loaded, and a
// master produces SYNC on the bus.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tarnvik/tarnvik.h"
#include "zandrel/sim.h"

namespace {

TEST(Library, BindsTheDriverOnLoadAndProducesSync) {
    ZSim_Reset();
    EXPECT_EQ(DOV_GetVersion(), 1.2f);
    uint8_t pa[2] = {};
    uint8_t config[9] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, DOV_BAUD_1M};
    ASSERT_EQ(DOV_ActiveBoard(0), DOV_OK);
    ASSERT_EQ(DOV_InitPort(0, 1, pa), DOV_OK);
    ASSERT_EQ(DOV_InitMaster(pa, config, 500), DOV_OK);
    ASSERT_EQ(DOV_SendSYNC(pa, 0x80, 5), DOV_OK);
    const uint64_t start = ZSim_Now();
    while (ZSim_SentCount(0, 1) < 3 && ZSim_Now() - start < 2000000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ZSimFrame frames[3];
    ASSERT_EQ(ZSim_TakeSent(0, 1, frames, 3), 3u);
    for (const ZSimFrame &frame : frames) {
        EXPECT_EQ(frame.msg.CobId, 0x80u);
        EXPECT_EQ(frame.msg.Dlc, 0);
    }
    EXPECT_EQ(DOV_ShutdownMaster(pa), DOV_OK);
    EXPECT_EQ(DOV_CloseBoard(0), DOV_OK);
}

} // namespace
