#include "guarding_demo.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "canopen/little_endian.h"
#include "canopen/emergency.h"
#include "tarnvik/tarnvik.h"
#include "transfer/sdo_transfer.h"
#include "zandrel/sim.h"
#include "zandrel/sim_device.h"

namespace demo {
namespace {

using Clock = std::chrono::steady_clock;

bool step(const char *what, uint16_t code, uint16_t expected = DOV_OK) {
    std::printf("  %-52s -> %u\n", what, code);
    return code == expected;
}

uint32_t add_device(uint8_t *pa, uint8_t id, uint32_t domain_size = 0) {
    ZSimDeviceOptions options;
    ZSim_DeviceDefaultOptions(&options);
    options.flags |= ZSIM_DEVICE_SILENT_BOOT | ZSIM_DEVICE_NO_TIME_OBJECT;
    if (domain_size) options.domain_size = domain_size;
    return ZSim_AddDevice(ZSim_PortBus(pa[0], pa[1]), id, &options);
}

void print_emergency(const DOV_Msg &msg) {
    const uint16_t code = canopen::ReadLe16(msg.Data);
    std::printf("    0x%03X [%u] %02X %02X %02X %02X %02X %02X %02X %02X\n", msg.CobId, msg.Dlc, msg.Data[0],
                msg.Data[1], msg.Data[2], msg.Data[3], msg.Data[4], msg.Data[5], msg.Data[6], msg.Data[7]);
    std::printf("      node %u, error code 0x%04X (%s), error register 0x%02X (%s)\n", msg.CobId & 0x7F, code,
                canopen::ErrorCodeText(code).c_str(), msg.Data[2], canopen::ErrorRegisterText(msg.Data[2]).c_str());
}

// A whole transfer's code as its steps give it: 0 when done, else the code
// of the step that failed (0xFFFF for an abort or a broken transfer).
uint16_t code_of(const transfer::Result &result) {
    if (result.ok()) return DOV_OK;
    return result.outcome == transfer::Outcome::Failed ? result.code : 0xFFFF;
}

// Waits up to `ms` for an emergency message.
bool await_emergency(uint8_t *pa, DOV_Msg &msg, int ms) {
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::milliseconds(ms)) {
        if (DOV_ReadEMCY(pa, &msg) == DOV_OK) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace

bool RunGuardingDemo(uint8_t *pa) {
    const uint32_t node6 = add_device(pa, 6);
    const uint32_t node7 = add_device(pa, 7);
    bool ok = true;
    std::printf("\nNode guarding and emergencies (nodes 6 and 7):\n");
    ok &= step("DOV_AddNode(6)", DOV_AddNode(pa, 6));
    ok &= step("DOV_AddNode(7)", DOV_AddNode(pa, 7));
    ok &= step("DOV_NMTGuarding(6, guard 50 ms x 3, every 50 ms)", DOV_NMTGuarding(pa, 6, 50, 3, 50));
    ok &= step("DOV_NMTGuarding(7, guard 50 ms x 3, every 50 ms)", DOV_NMTGuarding(pa, 7, 50, 3, 50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    DOV_Msg msg{};
    ok &= step("DOV_ReadEMCY while both answer", DOV_ReadEMCY(pa, &msg), DOV_ERR_NO_EMCY);

    std::printf("  node 7 unplugged\n");
    ZSim_TakeSent(pa[0], pa[1], nullptr, 0xFFFFFFFF);
    const auto unplugged = Clock::now();
    ZSim_DeviceSetConnected(node7, 0);
    const bool lost = await_emergency(pa, msg, 1000);
    const double after_ms = std::chrono::duration<double, std::milli>(Clock::now() - unplugged).count();
    ok &= lost && msg.CobId == 0x87 && msg.Data[0] == 0x30 && msg.Data[1] == 0x81;
    std::printf("  life-guard record from DOV_ReadEMCY %.0f ms later (life time 150 ms):\n", after_ms);
    print_emergency(msg);
    std::vector<ZSimFrame> sent(ZSim_SentCount(pa[0], pa[1]) + 8);
    sent.resize(ZSim_TakeSent(pa[0], pa[1], sent.data(), static_cast<uint32_t>(sent.size())));
    for (const ZSimFrame &frame : sent)
        if (frame.msg.CobId == 0x87) std::printf("  and on the bus: 0x087 [%u] %02X %02X %02X %02X ...\n",
                                                  frame.msg.Dlc, frame.msg.Data[0], frame.msg.Data[1],
                                                  frame.msg.Data[2], frame.msg.Data[3]);

    std::printf("  node 6 reports an over-voltage inside the device:\n");
    const uint8_t manufacturer[5] = {0x12, 0x34, 0, 0, 0};
    ZSim_DeviceSendEmcy(node6, 0x3210, 0x05, manufacturer);
    ok &= await_emergency(pa, msg, 200) && msg.CobId == 0x86;
    print_emergency(msg);

    DOV_NMTGuarding(pa, 6, 50, 3, 0);  // guarding off
    DOV_RemoveNode(pa, 6);
    DOV_RemoveNode(pa, 7);
    ZSim_RemoveDevice(node6);
    ZSim_RemoveDevice(node7);
    return ok;
}

bool RunBlockDemo(uint8_t *pa) {
    constexpr uint32_t kSize = 4096;
    const uint32_t device = add_device(pa, 8, kSize);
    bool ok = true;
    std::printf("\nBlock transfers of a %u-byte domain (node 8, object 0x2000):\n", kSize);
    ok &= step("DOV_AddNode(8)", DOV_AddNode(pa, 8));
    std::vector<uint8_t> data(kSize);
    for (uint32_t i = 0; i < kSize; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);

    // Download: DOV_SDOWriteData opens it, then each DOV_SDOWriteBlock sends a
    // sub-block; the acknowledged segments say how far the data went.
    transfer::Options options;
    options.block = transfer::Block::Always;
    auto start = Clock::now();
    const transfer::Result written = transfer::Download(pa, 8, 0x2000, 0, data, options);
    const double download_s = std::chrono::duration<double>(Clock::now() - start).count();
    ok &= step("block download (DOV_SDOWriteData, DOV_SDOWriteBlock)", code_of(written));
    ok &= written.ok() && written.block;
    std::printf("  %u DOV_SDOWriteBlock calls, %.0f bytes/s\n", written.calls, kSize / download_s);

    // Upload: DOV_SDOReadData opens it, then each DOV_SDOReadBlock delivers up
    // to one sub-block (889 bytes).
    start = Clock::now();
    const transfer::Result read = transfer::Upload(pa, 8, 0x2000, 0, options);
    const double upload_s = std::chrono::duration<double>(Clock::now() - start).count();
    ok &= step("block upload (DOV_SDOReadData, DOV_SDOReadBlock)", code_of(read));
    const bool same = read.ok() && read.block && read.data == data;
    std::printf("  %zu bytes read back in %u DOV_SDOReadBlock calls, %s, %.0f bytes/s\n", read.data.size(),
                read.calls, same ? "identical" : "DIFFERENT", read.data.size() / upload_s);
    ok &= same;

    DOV_RemoveNode(pa, 8);
    ZSim_RemoveDevice(device);
    return ok;
}

} // namespace demo
