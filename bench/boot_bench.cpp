// The network boot of 16 nodes with a 30-entry configuration each, on a bus
// timed at 1 Mbit/s, beside the time the configurations' SDO writes need on
// the wire (a request and its answer each): the goal is at most 1.5 times
// that, which only booting the nodes side by side reaches. Each node is also
// found (device type), checked (vendor, product), told to go pre-operational,
// asked for its EMCY COB-ID and started: those frames count in the boot's
// time, not in the wire bound.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "zandrel/sim.h"

namespace {

constexpr uint32_t kBitRate = 1000000;
constexpr unsigned kNodes = 16;
constexpr unsigned kEntries = 30;
constexpr uint8_t kFirstNode = 2;
constexpr uint16_t kConfigurationObject = 0x2100;  // sub-indices 1..30, UNSIGNED32 rw, on every device
constexpr double kGoal = 1.5;

std::string description() {
    std::string text = "master:\n  boot_time: 60000\ndefaults:\n  mandatory: true\n  device_type: 0x000F0191\n"
                       "  vendor_id: 0x5A44\n  product_code: 0x191\n  sdo:\n";
    for (unsigned sub = 1; sub <= kEntries; ++sub)
        text += "    - {index: 0x2100, sub_index: " + std::to_string(sub) + ", value: " + std::to_string(0x01010101u * sub) +
                ", type: UNSIGNED32}\n";
    text += "nodes:\n";
    for (unsigned i = 0; i < kNodes; ++i) {
        const unsigned id = kFirstNode + i;
        text += "  node" + std::to_string(id) + ": {node_id: " + std::to_string(id) + "}\n";
    }
    return text;
}

// The bits of one expedited 4-byte write and of its answer, as the bus
// carries them.
uint64_t write_bits(uint8_t node, uint8_t sub) {
    DOV_Msg request{};
    request.CobId = 0x600u + node;
    request.Dlc = 8;
    const uint8_t request_data[8] = {0x23, 0x00, 0x21, sub, sub, sub, sub, sub};
    std::copy(std::begin(request_data), std::end(request_data), request.Data);
    DOV_Msg answer{};
    answer.CobId = 0x580u + node;
    answer.Dlc = 8;
    const uint8_t answer_data[8] = {0x60, 0x00, 0x21, sub, 0, 0, 0, 0};
    std::copy(std::begin(answer_data), std::end(answer_data), answer.Data);
    return ZSim_FrameBits(&request) + ZSim_FrameBits(&answer);
}

struct Run {
    double seconds = 0;
    double wire_seconds = 0;
    double all_frames_seconds = 0;
    unsigned operational = 0;
};

Run boot(const std::string &path) {
    ZSim_Reset();
    DOV_ActiveBoard(0);
    bench::Port master = bench::StartMaster(1);
    const uint8_t bus = ZSim_PortBus(0, 1);
    ZSim_SetBusBitRate(bus, kBitRate);
    std::vector<uint32_t> devices;
    uint64_t wire_bits = 0;
    for (unsigned i = 0; i < kNodes; ++i) {
        const auto id = static_cast<uint8_t>(kFirstNode + i);
        const ZSimDeviceOptions options = bench::QuietDeviceOptions();
        const uint32_t device = ZSim_AddDevice(bus, id, &options);
        for (uint8_t sub = 0; sub <= kEntries; ++sub) {
            const uint32_t zero = sub == 0 ? kEntries : 0;
            ZSim_DeviceDefineObject(device, kConfigurationObject, sub, sub == 0 ? 0x0005 : 0x0007,
                                    sub == 0 ? ZSIM_ACCESS_RO : ZSIM_ACCESS_RW, 0, &zero, sub == 0 ? 1 : 4, 0);
            if (sub != 0) wire_bits += write_bits(id, sub);
        }
        devices.push_back(device);
    }
    ZSim_TakeSent(0, 1, nullptr, ~0u);

    Run run;
    const auto start = bench::Clock::now();
    if (DOV_BootStart(master.pa, path.c_str(), 0) != DOV_OK) return run;
    DOV_BootEvent event{};
    for (;;) {
        if (DOV_BootReadEvent(master.pa, 60000, &event) != DOV_OK) break;
        if (event.NodeID == 0 && event.State != DOV_BOOT_BOOTING) break;
    }
    run.seconds = bench::seconds_since(start);
    uint8_t state = 0;
    for (unsigned i = 0; i < kNodes; ++i)
        if (DOV_BootNodeState(master.pa, static_cast<uint8_t>(kFirstNode + i), &state, nullptr, 0) == DOV_OK &&
            state == DOV_BOOT_NODE_OPERATIONAL)
            ++run.operational;
    std::vector<ZSimFrame> sent(ZSim_SentCount(0, 1) + 64);
    sent.resize(ZSim_TakeSent(0, 1, sent.data(), static_cast<uint32_t>(sent.size())));
    uint64_t sent_bits = 0;
    for (const ZSimFrame &frame : sent) sent_bits += ZSim_FrameBits(&frame.msg);
    DOV_CloseBoard(0);
    ZSim_Reset();
    run.wire_seconds = static_cast<double>(wire_bits) / kBitRate;
    // The master's frames and (about) as many answers of the same size.
    run.all_frames_seconds = 2.0 * static_cast<double>(sent_bits) / kBitRate;
    return run;
}

} // namespace

int main() {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "tarnvik_boot_bench.yml";
    std::ofstream(path) << description();
    std::printf("Network boot of %u nodes, %u-entry configuration each, bus at 1 Mbit/s\n", kNodes, kEntries);
    std::printf("(wire: the configurations' SDO writes, request and answer; goal: boot within %.1fx of it)\n", kGoal);
    std::printf("%-6s %10s %10s %8s %8s %16s %s\n", "run", "boot s", "wire s", "ratio", "goal", "all frames s", "");
    for (int i = 1; i <= 3; ++i) {
        const Run run = boot(path.string());
        std::printf("%-6d %10.3f %10.3f %8.2f %8.2f %16.3f %s\n", i, run.seconds, run.wire_seconds,
                    run.seconds / run.wire_seconds, kGoal, run.all_frames_seconds,
                    run.operational == kNodes ? (run.seconds / run.wire_seconds <= kGoal ? "met" : "NOT MET")
                                              : "(NOT ALL OPERATIONAL)");
    }
    std::filesystem::remove(path);
    return 0;
}
