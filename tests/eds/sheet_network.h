// A master on board 0 port 1 of the simulated board, through the master
// library's exports, and devices simulated from data sheets on its bus.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "eds/data_sheet.h"
#include "tarnvik/tarnvik.h"
#include "zandrel/sim.h"
#include "zandrel/sim_device.h"

namespace eds::test {

inline std::string Datasheet(const char *name) { return std::string(TARNVIK_DATASHEETS) + "/" + name; }

// An SDO upload as the master performs it: the call's code, the server's
// abort code (0 if none) and the bytes delivered.
struct Upload {
    uint16_t code = 0;
    uint32_t abort = 0;
    std::vector<uint8_t> data;
};

class SheetNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        ZSim_Reset();
        ASSERT_EQ(DOV_ActiveBoard(0), DOV_OK);
        ASSERT_EQ(DOV_InitPort(0, 1, pa.data()), DOV_OK);
        uint8_t config[DOV_CONFIG_SIZE] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, DOV_BAUD_1M};
        ASSERT_EQ(DOV_InitMaster(pa.data(), config, 500), DOV_OK);
    }
    void TearDown() override {
        DOV_CloseBoard(0);
        ZSim_Reset();
    }

    // A device from the file on the master's bus (0 with the reader's error
    // as a test failure).
    uint32_t Simulate(const std::string &path, uint8_t node_id) {
        char error[512] = "unchanged";
        const uint32_t device = ZSim_AddDeviceFromFile(ZSim_PortBus(0, 1), node_id, path.c_str(), nullptr, error,
                                                       sizeof error);
        EXPECT_NE(device, 0u) << error;
        EXPECT_STREQ(error, "");
        return device;
    }

    Upload Read(uint8_t node, uint16_t index, uint8_t sub) {
        Upload u;
        DOV_Msg r{};
        uint32_t size = 0;
        u.code = DOV_SDOReadData(pa.data(), node, index, sub, &r, &size, 0);
        auto abort_of = [](const DOV_Msg &m) {
            return m.Data[0] == 0x80 ? uint32_t(m.Data[4] | m.Data[5] << 8 | m.Data[6] << 16 | uint32_t(m.Data[7]) << 24)
                                     : 0u;
        };
        if (u.code == DOV_OK) {
            u.abort = abort_of(r);
            if (!u.abort) u.data.assign(r.Data + 4, r.Data + 4 + size);
            return u;
        }
        while (u.code == DOV_SEG_UPLOAD_OPEN) {
            u.code = DOV_SDOReadSegment(pa.data(), node, &r);
            if (u.code != DOV_OK && u.code != DOV_SEG_UPLOAD_OPEN) break;
            if ((u.abort = abort_of(r)) != 0) break;
            const int unused = (r.Data[0] >> 1) & 7;
            u.data.insert(u.data.end(), r.Data + 1, r.Data + 8 - unused);
        }
        return u;
    }

    std::array<uint8_t, 2> pa{};
};

} // namespace eds::test
