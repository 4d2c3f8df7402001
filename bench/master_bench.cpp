// Speed of the master on the simulated board, with devices that answer at
// once: SDO round trips, segmented throughput, node discovery, and the cost
// of idle running ports. A round trip is bound by the receive loop's pass
// (one driver poll, then a 1 ms sleep), so each figure is set beside the mean
// pass length.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "platform/platform.h"
#include "tarnvik/tarnvik.h"
#include "zandrel/sim.h"
#include "zandrel/sim_device.h"

namespace {

using namespace bench;

uint32_t add_device(Port &port, uint8_t id) {
    const ZSimDeviceOptions options = QuietDeviceOptions();
    const uint32_t device = ZSim_AddDevice(ZSim_PortBus(port.pa[0], port.pa[1]), id, &options);
    DOV_AddNode(port.pa, id);
    return device;
}

// Mean receive pass in ms over `seconds`, from how often the ports' receive
// threads polled the driver.
double mean_pass_ms(unsigned ports, double seconds, uint32_t polls) { return seconds * 1000.0 * ports / polls; }

constexpr unsigned kRunningPorts = 4;  // every port's receive thread polls

void expedited_round_trips(std::vector<Port> &ports, double duration) {
    std::atomic<uint64_t> total{0};
    std::atomic<uint64_t> caller_cpu_ns{0};
    const uint32_t polls_before = ZSim_CallCount(ZSIM_CAN_RxMsgCount);
    const double process_cpu_before = platform::process_cpu_seconds();
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (Port &port : ports) {
        workers.emplace_back([&port, &total, &caller_cpu_ns, duration, start] {
            DOV_Msg response{};
            uint32_t size = 0;
            uint64_t count = 0;
            const double cpu_before = platform::thread_cpu_seconds();
            while (seconds_since(start) < duration)
                if (DOV_SDOReadData(port.pa, 2, 0x1000, 0, &response, &size, 0) == DOV_OK) ++count;
            caller_cpu_ns += static_cast<uint64_t>((platform::thread_cpu_seconds() - cpu_before) * 1e9);
            total += count;
        });
    }
    for (auto &worker : workers) worker.join();
    const double elapsed = seconds_since(start);
    const double pass = mean_pass_ms(kRunningPorts, elapsed,
                                     ZSim_CallCount(ZSIM_CAN_RxMsgCount) - polls_before);
    const double per_second = total / elapsed;
    const double round_trip_ms = 1000.0 * ports.size() / per_second;
    const double caller_us = caller_cpu_ns / 1000.0 / total;
    const double process_us = (platform::process_cpu_seconds() - process_cpu_before) * 1e6 / total;
    std::printf("expedited SDO read, %zu port(s): %8.0f round trips/s, %.3f ms each, mean receive pass %.3f ms\n"
                "  %.2f passes per round trip (goal: at most 1.2 with the 1 ms pass)\n"
                "  CPU per round trip: %.1f us on the calling thread (goal: at most 40 us), %.1f us in the process\n",
                ports.size(), per_second, round_trip_ms, pass, round_trip_ms / pass, caller_us, process_us);
}

void segmented_upload(Port &port, double duration) {
    DOV_Msg response{};
    uint32_t size = 0;
    uint64_t bytes = 0;
    const auto start = Clock::now();
    while (seconds_since(start) < duration) {
        uint16_t code = DOV_SDOReadData(port.pa, 2, 0x2000, 0, &response, &size, 0);
        while (code == DOV_SEG_UPLOAD_OPEN) code = DOV_SDOReadSegment(port.pa, 2, &response);
        if (code == DOV_OK) bytes += size;
    }
    std::printf("segmented upload of a %u-byte domain: %8.0f bytes/s\n", size, bytes / seconds_since(start));
}

void discovery(Port &port) {
    const ZSimDeviceOptions options = QuietDeviceOptions();
    ZSim_AddDevice(ZSim_PortBus(port.pa[0], port.pa[1]), 9, &options);
    const int rounds = 5;
    double total = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        DOV_AddNode(port.pa, 9);
        total += seconds_since(start);
        DOV_RemoveNode(port.pa, 9);
    }
    std::printf("DOV_AddNode of a device with 4 + 4 PDOs: %.1f ms\n", 1000.0 * total / rounds);
}

// SYNC every 10 ms for two seconds, timed by the simulation's sent log.
void sync_accuracy(Port &port) {
    constexpr uint32_t kPeriodMs = 10;
    ZSim_TakeSent(port.pa[0], port.pa[1], nullptr, ZSim_SentCount(port.pa[0], port.pa[1]));
    DOV_SendSYNC(port.pa, 0x80, kPeriodMs);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    DOV_SendSYNC(port.pa, 0x80, 0);
    std::vector<ZSimFrame> frames(ZSim_SentCount(port.pa[0], port.pa[1]));
    frames.resize(ZSim_TakeSent(port.pa[0], port.pa[1], frames.data(), static_cast<uint32_t>(frames.size())));
    std::vector<uint64_t> times;
    for (const ZSimFrame &frame : frames)
        if (frame.msg.CobId == 0x80) times.push_back(frame.time_us);
    if (times.size() < 2) {
        std::printf("SYNC accuracy: no frames\n");
        return;
    }
    uint64_t longest = 0;
    for (size_t i = 1; i < times.size(); ++i) longest = std::max(longest, times[i] - times[i - 1]);
    const double mean_ms = (times.back() - times.front()) / 1000.0 / (times.size() - 1);
    std::printf("SYNC every %u ms: mean interval %.3f ms (%+.2f %%; goal: within 1 %%), longest %.3f ms "
                "(goal: at most %u ms)\n",
                kPeriodMs, mean_ms, 100.0 * (mean_ms - kPeriodMs) / kPeriodMs, longest / 1000.0, kPeriodMs + 2);
}

void idle_load(unsigned ports) {
    const std::clock_t cpu_start = std::clock();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    std::printf("idle: %u running port(s) use %.2f %% of one core (%.2f %% per port)\n", ports,
                100.0 * cpu / seconds_since(start), 100.0 * cpu / seconds_since(start) / ports);
}

} // namespace

int main() {
    ZSim_Reset();
    DOV_ActiveBoard(0);
    std::vector<Port> ports;
    for (uint8_t port = 1; port <= 4; ++port) ports.push_back(StartMaster(port));
    idle_load(4);
    for (Port &port : ports) add_device(port, 2);

    std::vector<Port> one{ports[0]};
    expedited_round_trips(one, 2.0);
    expedited_round_trips(ports, 2.0);
    segmented_upload(ports[0], 2.0);
    discovery(ports[0]);
    sync_accuracy(ports[1]);

    for (Port &port : ports) DOV_ShutdownMaster(port.pa);
    DOV_CloseBoard(0);
    return 0;
}
