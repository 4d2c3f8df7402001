// A running master on board 0, port 1, with one simulated slave device
// (node 5, EMCY COB-ID 0x85) in its node table.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "master/runtime/port.h"
#include "platform/platform.h"
#include "sim_fixture.h"
#include "zandrel/sim_device.h"

namespace tarnvik::test {

inline constexpr uint8_t kDeviceId = 5;

inline bool IsLifeGuardRecord(const DOV_Msg &msg, uint32_t cob_id) {
    const uint8_t expected[8] = {0x30, 0x81, 0x11, 0x07, 0, 0, 0, 0};
    return msg.CobId == cob_id && msg.Format == (cob_id > 0x7FF ? 1 : 0) && msg.Rtr == 0 && msg.Dlc == 8 &&
           std::memcmp(msg.Data, expected, 8) == 0;
}

class DeviceNode : public SimulatedBoard {
protected:
    void SetUp() override {
        SimulatedBoard::SetUp();
        StartMaster(0, 1, pa, 100);
        ZSimDeviceOptions options;
        ZSim_DeviceDefaultOptions(&options);
        // The device's own life guarding event (EMCY 0x8130 too) would come
        // whenever the master's requests pause; the tests watch the master's.
        options.flags |= ZSIM_DEVICE_SILENT_BOOT | ZSIM_DEVICE_NO_LIFE_GUARD_EMCY;
        device = ZSim_AddDevice(ZSim_PortBus(0, 1), kDeviceId, &options);
        ASSERT_NE(device, 0u);
        ASSERT_EQ(DOV_AddNode(pa.data(), kDeviceId), DOV_OK);
        TakeSent(0, 1);
    }
    static Port &Master() { return PortOf({0, 1}); }
    NodeRecord &Node() { return *Master().nodes().find(kDeviceId); }

    // Collects what the port sends until `done(frame)` holds for one frame or
    // `limit_ms` pass; that frame, or null.
    const ZSimFrame *SentUntil(std::function<bool(const DOV_Msg &)> done, uint32_t limit_ms) {
        const uint32_t start = platform::tick_count();
        for (;;) {
            const size_t seen = sent.size();
            for (const ZSimFrame &frame : TakeSent(0, 1)) sent.push_back(frame);
            for (size_t i = seen; i < sent.size(); ++i)
                if (done(sent[i].msg)) return &sent[i];
            if (platform::tick_count() - start > limit_ms) return nullptr;
            platform::sleep_ms(1);
        }
    }
    static size_t Count(const std::vector<ZSimFrame> &frames, uint32_t cob_id, uint64_t after_us = 0) {
        return std::count_if(frames.begin(), frames.end(), [&](const ZSimFrame &frame) {
            return frame.msg.CobId == cob_id && frame.time_us > after_us;
        });
    }

    uint32_t device = 0;
    std::vector<ZSimFrame> sent;
};

} // namespace tarnvik::test
