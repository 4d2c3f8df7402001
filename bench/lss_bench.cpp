// Fastscan on a bus timed at 1 Mbit/s: numbering one device without a node
// id, and eight identical ones (serials apart), by the library's LSS master.
// A Fastscan step answered costs a round trip on the wire; a silent one (a
// 1-bit of the address, and the last reset that nobody answers) costs the
// scan time-out, whatever the bus. The figure beside each run is that bound:
// its silences times the scan time-out plus the bit time of its frames.
#include <bit>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "zandrel/sim.h"

namespace {

constexpr uint32_t kBitRate = 1000000;
constexpr uint16_t kScanTimeoutMs = 25;  // the library's default

struct Run {
    double seconds;
    double bound_seconds;
    unsigned numbered;
};

Run number_devices(unsigned count) {
    ZSim_Reset();
    DOV_ActiveBoard(0);
    bench::Port master = bench::StartMaster(1);
    const uint8_t bus = ZSim_PortBus(0, 1);
    ZSim_SetBusBitRate(bus, kBitRate);
    unsigned silences = 1;  // the reset that ends the numbering
    for (unsigned i = 0; i < count; ++i) {
        ZSimDeviceOptions options = bench::QuietDeviceOptions();
        options.identity[3] = 0x1001 + i;
        ZSim_AddDevice(bus, 0xFF, &options);
        for (int part = 0; part < 4; ++part) {
            const uint32_t value = part == 3 ? options.identity[3] : options.identity[part];
            silences += std::popcount(value);
        }
    }
    DOV_LSSSetTimeouts(master.pa, 0, kScanTimeoutMs);
    ZSim_TakeSent(0, 1, nullptr, ~0u);

    const auto start = bench::Clock::now();
    DOV_LSSSwitchGlobal(master.pa, 0);
    unsigned numbered = 0;
    uint32_t found[4];
    while (DOV_LSSFastscan(master.pa, nullptr, 0, found) == DOV_OK) {
        DOV_LSSConfigureNodeID(master.pa, static_cast<uint8_t>(2 + numbered), nullptr, nullptr);
        DOV_LSSSwitchGlobal(master.pa, 0);
        ++numbered;
    }
    const double seconds = bench::seconds_since(start);

    // The master's frames and (about) as many answers of the same size.
    std::vector<ZSimFrame> sent(ZSim_SentCount(0, 1) + 16);
    sent.resize(ZSim_TakeSent(0, 1, sent.data(), static_cast<uint32_t>(sent.size())));
    uint64_t bits = 0;
    for (const ZSimFrame &frame : sent) bits += ZSim_FrameBits(&frame.msg);
    const double answered_wire = 2.0 * bits / kBitRate;
    DOV_CloseBoard(0);
    ZSim_Reset();
    return {seconds, silences * kScanTimeoutMs / 1000.0 + answered_wire, numbered};
}

} // namespace

int main() {
    std::printf("Fastscan numbering at 1 Mbit/s, scan time-out %u ms (bound: silences x time-out + wire time)\n",
                kScanTimeoutMs);
    std::printf("(the issue sets no goal for Fastscan; the bound is the least any master takes with this time-out;\n"
                " each answered step also waits a tenth of the time-out for further answers)\n");
    std::printf("%-10s %10s %12s %8s\n", "devices", "seconds", "bound s", "ratio");
    for (unsigned count : {1u, 8u}) {
        const Run run = number_devices(count);
        std::printf("%-10u %10.3f %12.3f %8.2f%s\n", count, run.seconds, run.bound_seconds,
                    run.seconds / run.bound_seconds, run.numbered == count ? "" : "  (NOT ALL NUMBERED)");
    }
    return 0;
}
