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
#include "tarnvik/tarnvik.h"
#include "zandrel/sim.h"
#include "zandrel/sim_device.h"

namespace {

using namespace bench;

constexpr uint8_t kNode = 2;
constexpr uint32_t kBitRate = 1000000;
constexpr uint32_t kSegmentBytes = 7;
constexpr uint32_t kSubBlockBytes = 127 * kSegmentBytes;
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
        segment.Data[0] = static_cast<uint8_t>((frames % 127 + 1) | (last ? 0x80 : 0));
        std::copy_n(object.begin() + offset, std::min<size_t>(kSegmentBytes, object.size() - offset), segment.Data + 1);
        bits += ZSim_FrameBits(&segment);
    }
    return static_cast<double>(bits) / static_cast<double>(frames);
}

Figure segmented_download(Port &port, const std::vector<uint8_t> &object) {
    Figure figure;
    const auto start = Clock::now();
    while (figure.seconds == 0 || seconds_since(start) < kBudgetSeconds) {
        DOV_Msg response{};
        const auto size = static_cast<uint32_t>(object.size());
        uint16_t code = DOV_SDOWriteData(port.pa, kNode, 0x2000, 0, size, &response, nullptr, 0);
        for (size_t offset = 0; code == DOV_SEG_DOWNLOAD_OPEN; offset += kSegmentBytes) {
            if (seconds_since(start) >= kBudgetSeconds && figure.bytes > 0) {
                DOV_SDOAbortTransmission(port.pa, kNode);
                figure.cut = true;
                code = DOV_OK;
                break;
            }
            code = DOV_SDOWriteSegment(port.pa, kNode, &response, object.data() + offset);
            if (response.Data[0] == 0x80) code = 0xFFFF;  // the device aborted
            if (code == DOV_OK || code == DOV_SEG_DOWNLOAD_OPEN) figure.bytes += std::min<size_t>(kSegmentBytes, size - offset);
        }
        figure.seconds = seconds_since(start);
        if (code != DOV_OK) {
            figure.failed = true;
            break;
        }
    }
    return figure;
}

Figure block_download(Port &port, const std::vector<uint8_t> &object) {
    Figure figure;
    const auto start = Clock::now();
    while (figure.seconds == 0 || seconds_since(start) < kBudgetSeconds) {
        DOV_Msg response{};
        const auto size = static_cast<uint32_t>(object.size());
        uint16_t code = DOV_SDOWriteData(port.pa, kNode, 0x2000, 0, size, &response, nullptr, 1);
        size_t offset = 0;
        while (code == DOV_BLOCK_DOWNLOAD_OPEN || code == DOV_ERR_BLOCK_ACK_SEQ) {
            uint8_t ack_seq = 0;
            code = DOV_SDOWriteBlock(port.pa, kNode, &ack_seq, object.data() + offset);
            offset += ack_seq * kSegmentBytes;
        }
        figure.seconds = seconds_since(start);
        if (code != DOV_OK) {
            figure.failed = true;
            break;
        }
        figure.bytes += size;
    }
    return figure;
}

Figure segmented_upload(Port &port, const std::vector<uint8_t> &expected) {
    Figure figure;
    const auto start = Clock::now();
    while (figure.seconds == 0 || seconds_since(start) < kBudgetSeconds) {
        DOV_Msg response{};
        uint32_t size = 0;
        std::vector<uint8_t> received;
        uint16_t code = DOV_SDOReadData(port.pa, kNode, 0x2000, 0, &response, &size, 0);
        while (code == DOV_SEG_UPLOAD_OPEN) {
            if (seconds_since(start) >= kBudgetSeconds && !received.empty()) {
                DOV_SDOAbortTransmission(port.pa, kNode);
                figure.cut = true;
                break;
            }
            code = DOV_SDOReadSegment(port.pa, kNode, &response);
            if (response.Data[0] == 0x80) code = 0xFFFF;
            if (code != DOV_OK && code != DOV_SEG_UPLOAD_OPEN) break;
            const size_t count = std::min<size_t>(kSegmentBytes, size - std::min<size_t>(size, received.size()));
            received.insert(received.end(), response.Data + 1, response.Data + 1 + count);
        }
        figure.seconds = seconds_since(start);
        if (code != DOV_OK && code != DOV_SEG_UPLOAD_OPEN) {
            figure.failed = true;
            break;
        }
        figure.bytes += received.size();
        figure.data_ok = figure.data_ok && size == expected.size() && received.size() <= expected.size() &&
                         std::equal(received.begin(), received.end(), expected.begin());
    }
    return figure;
}

Figure block_upload(Port &port, const std::vector<uint8_t> &expected) {
    Figure figure;
    const auto start = Clock::now();
    while (figure.seconds == 0 || seconds_since(start) < kBudgetSeconds) {
        DOV_Msg response{};
        uint32_t size = 0;
        std::vector<uint8_t> received;
        uint16_t code = DOV_SDOReadData(port.pa, kNode, 0x2000, 0, &response, &size, 1);
        for (bool first = true; code == DOV_BLOCK_UPLOAD_OPEN; first = false) {
            std::vector<uint8_t> buffer(kSubBlockBytes);
            code = DOV_SDOReadBlock(port.pa, kNode, buffer.data());
            if (code == DOV_BLOCK_UPLOAD_OPEN || (code == DOV_OK && first)) {
                const size_t count = std::min<size_t>(kSubBlockBytes, size - received.size());
                received.insert(received.end(), buffer.begin(), buffer.begin() + count);
            }
        }
        figure.seconds = seconds_since(start);
        if (code != DOV_OK) {
            figure.failed = true;
            break;
        }
        figure.bytes += received.size();
        figure.data_ok = figure.data_ok && received == expected;
    }
    return figure;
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
        figures[0] = segmented_download(port, object);
        figures[0].data_ok = figures[0].cut || device_holds(device, object);  // an aborted write changes nothing
        figures[1] = block_download(port, object);
        figures[1].data_ok = device_holds(device, object);
        figures[2] = segmented_upload(port, object);
        figures[3] = block_upload(port, object);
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
