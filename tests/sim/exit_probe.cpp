// Leaves the simulation busy and returns from main: the clock thread ticks a
// responder, another thread keeps sending, and the wire thread delivers the
// frames of the timed bus. The process must end at once and cleanly, with
// nothing joined from a static destructor.
#include <atomic>
#include <chrono>
#include <thread>

#include <zandrel/sim.h>

namespace {

std::atomic<int> ticks{0};

const ZSimResponderOps ticking{
    [](void *, uint32_t, uint8_t, const DOV_Msg *, uint64_t) {},
    [](void *, uint32_t responder, uint8_t bus, uint64_t) {
        ++ticks;
        DOV_Msg msg{};
        msg.CobId = 0x701;
        msg.Dlc = 1;
        ZSim_BusTransmit(bus, &msg, responder);
    },
    nullptr};

} // namespace

int main() {
    const uint8_t config[9] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 8};
    if (CAN_ActiveBoard(0) || CAN_Init(0, 1) || CAN_Config(0, 1, config)) return 2;
    if (ZSim_SetBusBitRate(1, 125000)) return 4;
    if (!ZSim_AddResponder(1, &ticking, nullptr)) return 3;
    std::thread([] {
        DOV_Msg msg{};
        msg.CobId = 0x80;
        for (;;) {
            CAN_SendMsg(0, 1, &msg);
            CAN_ReceiveMsg(0, 1, &msg);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }).detach();
    while (ticks < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}
