// Guarding while nodes come and go: the guarding, receive and SYNC threads
// walk the port's lists while the application adds, guards, resets and
// removes nodes and another thread collects emergencies. Meant to run under
// ThreadSanitizer and AddressSanitizer: no walker may follow a freed record.
#include <atomic>
#include <thread>

#include "network_fixture.h"

namespace tarnvik::test {
namespace {

class GuardingStress : public SimulatedBoard {
protected:
    void SetUp() override {
        SimulatedBoard::SetUp();
        StartMaster(0, 1, pa, 100);
        ZSimDeviceOptions options;
        ZSim_DeviceDefaultOptions(&options);
        options.flags |= ZSIM_DEVICE_SILENT_BOOT | ZSIM_DEVICE_NO_TIME_OBJECT;
        options.receive_pdos = options.transmit_pdos = 1;  // a short discovery: more rounds
        for (uint8_t id = 1; id <= kDevices; ++id) {
            devices[id] = ZSim_AddDevice(ZSim_PortBus(0, 1), id, &options);
            ASSERT_NE(devices[id], 0u);
        }
    }
    static constexpr uint8_t kDevices = 4;
    std::array<uint32_t, kDevices + 1> devices{};
};

TEST_F(GuardingStress, NodesComeAndGoWhileGuardingAndSyncRun) {
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 1), DOV_OK);
    // Collects emergencies and changes the SYNC list meanwhile; stopped and
    // joined however the test ends.
    struct Collector {
        explicit Collector(uint8_t *port) : pa(port), thread([this] { Run(); }) {}
        ~Collector() {
            done = true;
            thread.join();
        }
        void Run() {
            DOV_Msg record;
            unsigned pass = 0;
            while (!done.load()) {
                while (DOV_ReadEMCY(pa, &record) == DOV_OK) ++emergencies;
                (void)DOV_SendSYNC(pa, 0x81, ++pass % 2);  // a second SYNC COB-ID comes and goes
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        }
        uint8_t *pa;
        std::atomic<bool> done{false};
        std::atomic<unsigned> emergencies{0};
        std::thread thread;
    } collector(pa.data());

    const uint32_t start = platform::tick_count();
    unsigned rounds = 0;
    while (rounds < 3 || platform::tick_count() - start < 1500) {
        ++rounds;
        for (uint8_t id = 1; id <= kDevices; ++id) ASSERT_EQ(DOV_AddNode(pa.data(), id), DOV_OK) << int(id);
        for (uint8_t id = 1; id <= kDevices; ++id)
            ASSERT_EQ(DOV_NMTGuarding(pa.data(), id, 2, 2, 1), DOV_OK) << int(id);  // life time 4 ms
        // Some nodes fall silent and are lost while the others are guarded.
        ZSim_DeviceSetConnected(devices[rounds % kDevices + 1], 0);
        platform::sleep_ms(8);
        ZSim_DeviceSetConnected(devices[rounds % kDevices + 1], 1);
        for (uint8_t id = 1; id <= kDevices; ++id) {
            if ((id + rounds) % 2) {
                ASSERT_EQ(DOV_NMTChangeState(pa.data(), id, 0x81), DOV_OK);  // reset: the node leaves the table
            } else {
                ASSERT_EQ(DOV_RemoveNode(pa.data(), id), DOV_OK);
            }
        }
    }
    RecordProperty("rounds", static_cast<int>(rounds));
    EXPECT_GT(collector.emergencies.load(), 0u);  // losses were reported
    Port &port = PortOf({0, 1});
    std::lock_guard lock(port.lists_mutex());
    EXPECT_EQ(port.nodes().list().size(), 1u);  // only the sentinel is left
}

} // namespace
} // namespace tarnvik::test
