// The demo: a CANopen master on the simulated board producing SYNC, and a
// listing of what it put on the bus.
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bus_listing.h"
#include "guarding_demo.h"
#include "network_demo.h"
#include "pdo_demo.h"
#include "tarnvik/tarnvik.h"
#include "zandrel/sim.h"

namespace {

bool ok(const char *step, uint16_t code) {
    std::printf("  %-44s -> %u\n", step, code);
    return code == DOV_OK;
}

std::vector<ZSimFrame> take_sent(uint8_t board, uint8_t port) {
    std::vector<ZSimFrame> frames(ZSim_SentCount(board, port) + 16);
    frames.resize(ZSim_TakeSent(board, port, frames.data(), static_cast<uint32_t>(frames.size())));
    return frames;
}

} // namespace

int main() {
    std::printf("Tarnvik %.1f on the simulated board\n\n", DOV_GetVersion());
    uint8_t pa[2] = {};
    // Acceptance code 0, mask 0xFFFFFFFF (every identifier), 1 Mbit/s.
    uint8_t config[DOV_CONFIG_SIZE] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, DOV_BAUD_1M};
    if (!ok("DOV_ActiveBoard(0)", DOV_ActiveBoard(0)) || !ok("DOV_InitPort(0, 1)", DOV_InitPort(0, 1, pa)) ||
        !ok("DOV_InitMaster(SDO time-out 500 ms)", DOV_InitMaster(pa, config, 500)))
        return 1;
    if (!ok("DOV_SendSYNC(0x80, every 10 ms)", DOV_SendSYNC(pa, 0x80, 10)) ||
        !ok("DOV_SendSYNC(0x81, every 100 ms)", DOV_SendSYNC(pa, 0x81, 100)))
        return 1;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ok("DOV_SendSYNC(0x80, stop)", DOV_SendSYNC(pa, 0x80, 0));
    ok("DOV_SendSYNC(0x81, stop)", DOV_SendSYNC(pa, 0x81, 0));

    const std::vector<ZSimFrame> frames = take_sent(0, 1);
    std::printf("\nOn the bus (board 0, port 1), %zu frames:\n", frames.size());
    demo::PrintFrames(stdout, "b0p1", frames, 12, 4);
    std::printf("\n");
    demo::PrintSummary(stdout, frames);
    std::printf("\n");

    const bool network = demo::RunNetworkDemo(pa) & demo::RunPdoDemo(pa) & demo::RunGuardingDemo(pa) &
                         demo::RunBlockDemo(pa);
    std::printf("\n");
    const bool stopped = ok("DOV_ShutdownMaster", DOV_ShutdownMaster(pa));
    const bool closed = ok("DOV_CloseBoard(0)", DOV_CloseBoard(0));
    return network && stopped && closed ? 0 : 1;
}
