#include "guarding_demo.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "canopen/emergency_texts.h"
#include "tarnvik/tarnvik.h"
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
    const uint16_t code = static_cast<uint16_t>(msg.Data[0] | (msg.Data[1] << 8));
    std::printf("    0x%03X [%u] %02X %02X %02X %02X %02X %02X %02X %02X\n", msg.CobId, msg.Dlc, msg.Data[0],
                msg.Data[1], msg.Data[2], msg.Data[3], msg.Data[4], msg.Data[5], msg.Data[6], msg.Data[7]);
    std::printf("      node %u, error code 0x%04X (%s), error register 0x%02X (%s)\n", msg.CobId & 0x7F, code,
                texts::ErrorCodeText(code).c_str(), msg.Data[2], texts::ErrorRegisterText(msg.Data[2]).c_str());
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

    // Download: each call sends a sub-block; the acknowledged segments say how
    // far the data went.
    DOV_Msg response{};
    auto start = Clock::now();
    uint16_t code = DOV_SDOWriteData(pa, 8, 0x2000, 0, kSize, &response, nullptr, 1);
    ok &= step("DOV_SDOWriteData(block download initiate)", code, DOV_BLOCK_DOWNLOAD_OPEN);
    size_t offset = 0;
    int sub_blocks = 0;
    while (code == DOV_BLOCK_DOWNLOAD_OPEN || code == DOV_ERR_BLOCK_ACK_SEQ) {
        uint8_t ack = 0;
        code = DOV_SDOWriteBlock(pa, 8, &ack, data.data() + offset);
        offset += ack * 7u;
        ++sub_blocks;
    }
    const double download_s = std::chrono::duration<double>(Clock::now() - start).count();
    ok &= step("DOV_SDOWriteBlock until done", code);
    std::printf("  %d calls, %.0f bytes/s\n", sub_blocks, kSize / download_s);

    // Upload: each call delivers up to 889 bytes.
    std::vector<uint8_t> read;
    uint32_t size = 0;
    start = Clock::now();
    code = DOV_SDOReadData(pa, 8, 0x2000, 0, &response, &size, 1);
    ok &= step("DOV_SDOReadData(block upload initiate)", code, DOV_BLOCK_UPLOAD_OPEN);
    std::vector<uint8_t> chunk(889);
    while (code == DOV_BLOCK_UPLOAD_OPEN) {
        code = DOV_SDOReadBlock(pa, 8, chunk.data());
        if (code == DOV_BLOCK_UPLOAD_OPEN) {
            const size_t take = std::min<size_t>(chunk.size(), size - read.size());
            read.insert(read.end(), chunk.begin(), chunk.begin() + take);
        }
    }
    const double upload_s = std::chrono::duration<double>(Clock::now() - start).count();
    ok &= step("DOV_SDOReadBlock until done", code);
    const bool same = read == data;
    std::printf("  %zu bytes read back, %s, %.0f bytes/s\n", read.size(), same ? "identical" : "DIFFERENT",
                read.size() / upload_s);
    ok &= same;

    DOV_RemoveNode(pa, 8);
    ZSim_RemoveDevice(device);
    return ok;
}

} // namespace demo
