#include "pdo_demo.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "canopen/little_endian.h"
#include "canopen/nmt.h"
#include "tarnvik/tarnvik.h"
#include "zandrel/sim.h"
#include "zandrel/sim_device.h"

namespace demo {
namespace {

constexpr uint8_t kNode = 4;
constexpr uint8_t kReceive = 0;   // the node's receive PDOs (the master sends them)
constexpr uint8_t kTransmit = 1;  // the node's transmit PDOs
constexpr uint32_t kInputPdo = 0x384;
constexpr uint32_t kOutputPdo = 0x204;

bool step(const char *what, uint16_t code) {
    std::printf("  %-52s -> %u\n", what, code);
    return code == DOV_OK;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Prints the queued frames of the input PDO, decoded by the mapping the demo
// gave it: digital inputs 6000.01 (8 bits), analogue input 6401.01 (16 bits).
int print_input_frames(uint8_t *pa, int limit) {
    int shown = 0;
    DOV_Msg frame{};
    while (DOV_ResponsePDO(pa, &frame) == DOV_OK) {
        if (frame.CobId != kInputPdo || shown >= limit) continue;
        const int16_t analogue = static_cast<int16_t>(canopen::ReadLe16(frame.Data + 1));
        std::printf("    0x%03X [%u] %02X %02X %02X   6000.01 = 0x%02X, 6401.01 = %d\n", frame.CobId, frame.Dlc,
                    frame.Data[0], frame.Data[1], frame.Data[2], frame.Data[0], analogue);
        ++shown;
    }
    return shown;
}

} // namespace

bool RunPdoDemo(uint8_t *pa) {
    ZSimDeviceOptions options;
    ZSim_DeviceDefaultOptions(&options);
    options.flags |= ZSIM_DEVICE_SILENT_BOOT | ZSIM_DEVICE_NO_TIME_OBJECT;
    const uint32_t device = ZSim_AddDevice(ZSim_PortBus(pa[0], pa[1]), kNode, &options);
    bool ok = true;

    std::printf("\nProcess data with node 4:\n");
    ok &= step("DOV_AddNode(4)", DOV_AddNode(pa, kNode));
    // Transmit PDO 3 of the node (0x384): digital inputs group 1 and
    // analogue input 1, sent on every SYNC.
    const uint8_t digital_inputs[4] = {0x08, 0x01, 0x00, 0x60};
    const uint8_t analogue_input[4] = {0x10, 0x01, 0x01, 0x64};
    ok &= step("DOV_MappingPDO(TPDO 0x384, 1: 6000.01/8)",
               DOV_MappingPDO(pa, kNode, kTransmit, kInputPdo, 1, digital_inputs));
    ok &= step("DOV_MappingPDO(TPDO 0x384, 2: 6401.01/16)",
               DOV_MappingPDO(pa, kNode, kTransmit, kInputPdo, 2, analogue_input));
    ok &= step("DOV_InstallPDO(TPDO 0x384, synchronous, 2 objects)",
               DOV_InstallPDO(pa, kNode, kTransmit, kInputPdo, 1, 0, 0, 2));
    // Receive PDO 1 (0x204) carries the two digital output groups.
    ok &= step("DOV_InstallPDO(RPDO 0x204, asynchronous)", DOV_InstallPDO(pa, kNode, kReceive, kOutputPdo, 255, 0, 0, 2));
    // Inputs set before the node runs: no PDO goes out for the change.
    ZSim_DeviceSetInput8(device, 1, 0x5A);
    ZSim_DeviceSetInput8(device, 2, 0x3C);
    ZSim_DeviceSetInput16(device, 1, 1000);
    ok &= step("DOV_NMTChangeState(4, start)", DOV_NMTChangeState(pa, kNode, canopen::nmt::command::kStart));
    DOV_Msg answer{};
    ok &= step("DOV_RemotePDO(0x184)", DOV_RemotePDO(pa, 0x184, &answer));
    std::printf("    0x%03X [%u] %02X %02X   digital inputs 6000.01 = %02X, 6000.02 = %02X\n", answer.CobId,
                answer.Dlc, answer.Data[0], answer.Data[1], answer.Data[0], answer.Data[1]);
    ok &= answer.Data[0] == 0x5A && answer.Data[1] == 0x3C;

    ok &= step("DOV_SendSYNC(0x80, every 20 ms)", DOV_SendSYNC(pa, 0x80, 20));

    std::printf("  inputs 0x5A / 1000, then 0xA5 / -250; frames of 0x384 in the queue:\n");
    sleep_ms(70);
    ZSim_DeviceSetInput8(device, 1, 0xA5);
    ZSim_DeviceSetInput16(device, 1, -250);
    sleep_ms(70);
    ok &= print_input_frames(pa, 8) >= 4;
    ok &= step("DOV_SendSYNC(0x80, stop)", DOV_SendSYNC(pa, 0x80, 0));

    std::printf("  outputs driven by DOV_WritePDO(0x204):\n");
    for (uint8_t value : {0x01, 0x02, 0x04, 0x08}) {
        const uint8_t bytes[2] = {value, static_cast<uint8_t>(~value)};
        ok &= DOV_WritePDO(pa, kOutputPdo, bytes, 0, 2) == DOV_OK;
        sleep_ms(5);
        uint8_t group1 = 0, group2 = 0;
        ZSim_DeviceGetOutput8(device, 1, &group1);
        ZSim_DeviceGetOutput8(device, 2, &group2);
        std::printf("    sent %02X %02X   device outputs 6200.01 = %02X, 6200.02 = %02X\n", bytes[0], bytes[1],
                    group1, group2);
        ok &= group1 == bytes[0] && group2 == bytes[1];
    }

    DOV_RemoveNode(pa, kNode);
    ZSim_RemoveDevice(device);
    return ok;
}

} // namespace demo
