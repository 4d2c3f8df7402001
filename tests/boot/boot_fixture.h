// A master on the simulated board with description files of its own and a
// log of the boot's events; waits go by the boot's events, never by time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sim_fixture.h"
#include "zandrel/sim_device.h"

namespace tarnvik::test {

inline constexpr uint32_t kDeviceType = 0x000F0191;  // the simulated CiA 401 device's
inline constexpr uint32_t kVendor = 0x00005A44;
inline constexpr uint32_t kProduct = 0x00000191;

class BootFixture : public SimulatedBoard {
protected:
    void SetUp() override {
        SimulatedBoard::SetUp();
        StartMaster(0, 1, pa);
        bus = ZSim_PortBus(0, 1);
        // Test processes may run side by side: a folder of this one's own.
        folder = std::filesystem::temp_directory_path() /
                 ("tarnvik-boot-" + std::to_string(std::random_device{}()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        SimulatedBoard::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string Write(const std::string &name, const std::string &text) {
        const std::filesystem::path path = folder / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    uint32_t AddDevice(uint8_t node_id, uint32_t flags = 0) {
        ZSimDeviceOptions options;
        ZSim_DeviceDefaultOptions(&options);
        options.flags |= flags | ZSIM_DEVICE_NO_TIME_OBJECT;
        const uint32_t device = ZSim_AddDevice(bus, node_id, &options);
        EXPECT_NE(device, 0u);
        return device;
    }

    uint8_t StateOf(uint8_t node) {
        uint8_t state = 0;
        return DOV_BootNodeState(pa.data(), node, &state, nullptr, 0) == DOV_OK ? state : 0xFF;
    }
    std::string ErrorOf(uint8_t node) {
        uint8_t state = 0;
        char error[256] = {};
        DOV_BootNodeState(pa.data(), node, &state, error, sizeof error);
        return error;
    }

    // Reads the boot's events into `events` until the node (0: the boot) is
    // in `state`; fails the test after a long real-time bound that only a
    // hang reaches.
    bool Await(uint8_t node, uint8_t state) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            if (StateOf(node) == state) return true;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "node " << int(node) << " never reached state " << int(state) << " (it is "
                              << int(StateOf(node)) << ": " << ErrorOf(node) << ")";
                return false;
            }
            DOV_BootEvent event{};
            if (DOV_BootReadEvent(pa.data(), 1000, &event) == DOV_OK) events.push_back(event);
        }
    }

    // The texts of the events of a node read so far.
    std::vector<std::string> EventTexts(uint8_t node) const {
        std::vector<std::string> texts;
        for (const DOV_BootEvent &event : events)
            if (event.NodeID == node) texts.push_back(event.Text);
        return texts;
    }

    // The data of the master's frames to one COB-ID, in order.
    std::vector<std::vector<uint8_t>> SentTo(const std::vector<ZSimFrame> &frames, uint32_t cob_id) {
        std::vector<std::vector<uint8_t>> out;
        for (const ZSimFrame &frame : frames)
            if (frame.msg.CobId == cob_id) out.emplace_back(frame.msg.Data, frame.msg.Data + frame.msg.Dlc);
        return out;
    }

    uint32_t ReadObject(uint32_t device, uint16_t index, uint8_t sub) {
        uint32_t value = 0, size = 0;
        EXPECT_EQ(ZSim_DeviceReadObject(device, index, sub, &value, sizeof value, &size), 0u);
        return value;
    }

    uint8_t bus = 0;
    std::filesystem::path folder;
    std::vector<DOV_BootEvent> events;
};

} // namespace tarnvik::test
