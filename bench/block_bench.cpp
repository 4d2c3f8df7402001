// Block SDO transfers against segmented ones on the simulated board: bytes
// per second moving domain 0x2000 of a simulated device up and down, on the
// instant bus and on the bus timed at 1 Mbit/s. Each figure is set beside the
// wire limit at 1 Mbit/s: 7 payload bytes per 8-byte segment frame, the
// frame's time taken from the simulated bus's own bit count (stuff bits
// included) averaged over the segments of the object.
//
// Usage: tarnvik_block_bench [domain_size]   (7..65536 bytes, default 4096)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "canopen/sdo.h"
#include "tarnvik/tarnvik.h"
#include "transfer/sdo_transfer.h"
#include "zandrel/sim.h"
#include "zandrel/sim_device.h"

namespace {

using namespace bench;

constexpr uint8_t kNode = 2;
constexpr uint32_t kBitRate = 1000000;
constexpr uint32_t kSegmentBytes = canopen::sdo::kSegmentBytes;
// Each figure is measured over about this long; a segmented transfer still
// running then is cut short (its bytes so far count) and aborted.
constexpr double kBudgetSeconds = 1.0;

// What one measurement moved: bytes in whole steps (segments or sub-blocks),
// the time it took, and whether what arrived was what was sent.
struct Figure {
    uint64_t bytes = 0;
    double seconds = 0;
    bool failed = false;  // a code other than the expected ones came back
    bool cut = false;     // the budget ended within a transfer
    bool data_ok = true;
    double per_second() const { return seconds > 0 ? bytes / seconds : 0; }
};

std::vector<uint8_t> Object(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t seed = 12345;
    for (uint8_t &byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

// The segments of a block transfer of `object` on `cob_id` (D0 = sequence
// number, 7 data bytes), for their mean bit count on the wire.
double mean_segment_bits(const std::vector<uint8_t> &object, uint32_t cob_id) {
    uint64_t bits = 0, frames = 0;
    for (size_t offset = 0; offset < object.size(); offset += kSegmentBytes, ++frames) {
        DOV_Msg segment{};
        segment.CobId = cob_id;
        segment.Dlc = 8;
        const bool last = offset + kSegmentBytes >= object.size();
        segment.Data[0] = static_cast<uint8_t>((frames % canopen::sdo::kBlockMostSegments + 1) |
                                               (last ? canopen::sdo::kBlockSegmentLast : 0));
        std::copy_n(object.begin() + offset, std::min<size_t>(kSegmentBytes, object.size() - offset), segment.Data + 1);
        bits += ZSim_FrameBits(&segment);
    }
    return static_cast<double>(bits) / static_cast<double>(frames);
}

// Transfers by `run` (one whole transfer per call) until the budget is
// spent; a transfer that may be cut (`cuttable`) is ended by the budget
// within it, the others always run to their end.
template <class Run>
Figure measure(transfer::Block block, bool cuttable, const std::vector<uint8_t> *expected, Run &&run) {
    Figure figure;
    const auto start = Clock::now();
    while (figure.seconds == 0 || seconds_since(start) < kBudgetSeconds) {
        uint32_t counted = 0;
        transfer::Options options;
        options.block = block;
        options.progress = [&](uint32_t done, uint32_t) {
            figure.bytes += done - counted;
            counted = done;
        };
        options.cancelled = [&] {
            figure.cut = cuttable && figure.bytes > 0 && seconds_since(start) >= kBudgetSeconds;
            return figure.cut;
        };
        const transfer::Result result = run(options);
        figure.seconds = seconds_since(start);
        if (result.outcome == transfer::Outcome::Cancelled) {
            // What came of a cut upload is the object's beginning.
            if (expected)
                figure.data_ok = figure.data_ok && result.data.size() <= expected->size() &&
                                 std::equal(result.data.begin(), result.data.end(), expected->begin());
            break;
        }
        if (!result.ok() || result.block != (block == transfer::Block::Always)) {
            figure.failed = true;
            break;
        }
        if (expected) figure.data_ok = figure.data_ok && result.data == *expected;
    }
    return figure;
}

Figure download(Port &port, const std::vector<uint8_t> &object, transfer::Block block) {
    return measure(block, block == transfer::Block::Never, nullptr, [&](const transfer::Options &options) {
        return transfer::Download(port.pa, kNode, 0x2000, 0, object, options);
    });
}

Figure upload(Port &port, const std::vector<uint8_t> &expected, transfer::Block block) {
    return measure(block, block == transfer::Block::Never, &expected, [&](const transfer::Options &options) {
        return transfer::Upload(port.pa, kNode, 0x2000, 0, options);
    });
}

// Whether the device holds `object` in 0x2000.
bool device_holds(uint32_t device, const std::vector<uint8_t> &object) {
    std::vector<uint8_t> value(65536);
    uint32_t size = 0;
    if (ZSim_DeviceReadObject(device, 0x2000, 0, value.data(), 65536, &size) != 0) return false;
    value.resize(size);
    return value == object;
}

void print(const char *bus, const char *what, const Figure &figure, double wire_limit, const char *goal = "") {
    if (figure.failed) {
        std::printf("%-16s %-20s failed\n", bus, what);
        return;
    }
    std::printf("%-16s %-20s %9.0f bytes/s = %5.3f x the 1 Mbit/s wire limit%s%s%s\n", bus, what,
                figure.per_second(), figure.per_second() / wire_limit, goal, figure.data_ok ? "" : "  (DATA MISMATCH)",
                figure.cut ? "  (measured over part of a transfer)" : "");
}

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const unsigned long domain_size = argc > 1 ? std::strtoul(argv[1], nullptr, 0) : 4096;
    // From 7 bytes on, a domain goes in segments (up to 4 would be expedited).
    if (domain_size < kSegmentBytes || domain_size > 65536) {
        std::fprintf(stderr, "usage: %s [domain_size 7..65536]\n", argv[0]);
        return 2;
    }

    ZSim_Reset();
    DOV_ActiveBoard(0);
    Port port = StartMaster(1);
    ZSimDeviceOptions options = QuietDeviceOptions();
    options.domain_size = static_cast<uint32_t>(domain_size);
    const uint8_t bus = ZSim_PortBus(0, 1);
    const uint32_t device = ZSim_AddDevice(bus, kNode, &options);
    if (DOV_AddNode(port.pa, kNode) != DOV_OK) {
        std::fprintf(stderr, "node %u did not answer\n", kNode);
        return 1;
    }

    const std::vector<uint8_t> object = Object(domain_size);
    const double upload_bits = mean_segment_bits(object, 0x580 + kNode);
    const double download_bits = mean_segment_bits(object, 0x600 + kNode);
    const double upload_limit = kSegmentBytes * kBitRate / upload_bits;
    const double download_limit = kSegmentBytes * kBitRate / download_bits;
    std::printf("domain 0x2000 of %lu bytes on node %u\n", domain_size, kNode);
    std::printf("wire limit at 1 Mbit/s, 7 payload bytes per 8-byte frame: upload segments %.1f bits = %.1f us "
                "each -> %.0f bytes/s; download segments %.1f bits = %.1f us -> %.0f bytes/s\n",
                upload_bits, upload_bits * 1e6 / kBitRate, upload_limit, download_bits,
                download_bits * 1e6 / kBitRate, download_limit);

    bool all_ok = true;
    for (const uint32_t rate : {0u, kBitRate}) {
        ZSim_SetBusBitRate(bus, rate);
        const char *name = rate == 0 ? "instant bus" : "1 Mbit/s bus";
        // Downloads first: the uploads read back what they wrote.
        Figure figures[4];
        figures[0] = download(port, object, transfer::Block::Never);
        figures[0].data_ok = figures[0].cut || device_holds(device, object);  // an aborted write changes nothing
        figures[1] = download(port, object, transfer::Block::Always);
        figures[1].data_ok = device_holds(device, object);
        figures[2] = upload(port, object, transfer::Block::Never);
        figures[3] = upload(port, object, transfer::Block::Always);
        print(name, "segmented download", figures[0], download_limit);
        // On the timed bus a block transfer should come close to the wire.
        const char *block_goal = rate == 0 ? "" : " (goal: at least 0.975)";
        print(name, "block download", figures[1], download_limit, block_goal);
        print(name, "segmented upload", figures[2], upload_limit);
        print(name, "block upload", figures[3], upload_limit, block_goal);
        const auto ratio = [](const Figure &block, const Figure &segmented) {
            return segmented.per_second() > 0 ? block.per_second() / segmented.per_second() : 0.0;
        };
        std::printf("%-16s block / segmented: download %.1f x, upload %.1f x\n", name, ratio(figures[1], figures[0]),
                    ratio(figures[3], figures[2]));
        for (const Figure &figure : figures) all_ok = all_ok && !figure.failed && figure.data_ok;
    }

    DOV_ShutdownMaster(port.pa);
    DOV_CloseBoard(0);
    ZSim_Reset();
    return all_ok ? 0 : 1;
}
