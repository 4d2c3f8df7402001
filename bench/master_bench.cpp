// Speed of the master on the simulated board, with devices that answer at
// once: SDO round trips, segmented throughput, node discovery, and the cost
// of idle running ports. A round trip is bound by the receive loop's pass
// (one driver poll, then a 1 ms sleep), so each figure is set beside the mean
// pass length.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "platform/platform.h"
#include "tarnvik/tarnvik.h"
#include "transfer/sdo_transfer.h"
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
    std::printf("expedited SDO read, %zu port(s): %8.0f round trips/s (goal on one port: at least 40000 with the "
                "reception signal), %.3f ms each, mean receive pass %.3f ms\n"
                "  %.2f passes per round trip (goal: at most 1.2 with the 1 ms pass)\n"
                "  CPU per round trip: %.1f us on the calling thread (goal: at most 40 us), "
                "%.1f us in the process (goal: at most 20 us with the reception signal)\n",
                ports.size(), per_second, round_trip_ms, pass, round_trip_ms / pass, caller_us, process_us);
}

// Whole segmented transfers of domain 0x2000 of node 2 by `run` for
// `duration` seconds: the bytes their segments carried.
template <class Run>
uint64_t segmented_bytes(double duration, Run &&run) {
    uint64_t bytes = 0;
    const auto start = Clock::now();
    while (seconds_since(start) < duration) {
        uint32_t counted = 0;
        transfer::Options options;
        options.block = transfer::Block::Never;
        options.progress = [&](uint32_t done, uint32_t) {
            bytes += done - counted;
            counted = done;
        };
        if (!run(options).ok()) break;
    }
    return bytes;
}

uint64_t segmented_uploads(Port &port, double duration) {
    return segmented_bytes(duration, [&](const transfer::Options &options) {
        return transfer::Upload(port.pa, 2, 0x2000, 0, options);
    });
}

uint64_t segmented_downloads(Port &port, double duration, const std::vector<uint8_t> &object) {
    return segmented_bytes(duration, [&](const transfer::Options &options) {
        return transfer::Download(port.pa, 2, 0x2000, 0, object, options);
    });
}

void segmented_upload(Port &port, double duration) {
    uint32_t size = 0;
    const auto start = Clock::now();
    const uint64_t bytes = segmented_bytes(duration, [&](const transfer::Options &options) {
        transfer::Result result = transfer::Upload(port.pa, 2, 0x2000, 0, options);
        size = static_cast<uint32_t>(result.data.size());
        return result;
    });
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
    std::printf("DOV_AddNode of a device with 4 + 4 PDOs: %.1f ms (goal: at most 10 ms)\n", 1000.0 * total / rounds);
}

// Every port of eight boards busy at once, one caller thread per port:
// process CPU per round trip beside the one-port figure.
void thirty_two_ports(double duration) {
    ZSim_SetBoardsPresent(0xFF);
    std::vector<Port> ports;
    for (uint8_t board = 1; board < 8; ++board) DOV_ActiveBoard(board);
    for (uint8_t board = 1; board < 8; ++board) {
        for (uint8_t number = 1; number <= 4; ++number) {
            Port port{};
            uint8_t config[DOV_CONFIG_SIZE] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, DOV_BAUD_1M};
            DOV_InitPort(board, number, port.pa);
            DOV_InitMaster(port.pa, config, 500);
            add_device(port, 2);
            ports.push_back(port);
        }
    }
    std::atomic<uint64_t> total{0};
    const double cpu_before = platform::process_cpu_seconds();
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (Port &port : ports) {
        workers.emplace_back([&port, &total, duration, start] {
            DOV_Msg response{};
            uint32_t size = 0;
            uint64_t count = 0;
            while (seconds_since(start) < duration)
                if (DOV_SDOReadData(port.pa, 2, 0x1000, 0, &response, &size, 0) == DOV_OK) ++count;
            total += count;
        });
    }
    for (auto &worker : workers) worker.join();
    const double elapsed = seconds_since(start);
    std::printf("expedited SDO read, 28 more ports at once (4 already running idle): %8.0f round trips/s, "
                "%.1f us of process CPU per round trip (goal: no more than before)\n",
                total / elapsed, (platform::process_cpu_seconds() - cpu_before) * 1e6 / total);
    for (Port &port : ports) DOV_ShutdownMaster(port.pa);
    for (uint8_t board = 1; board < 8; ++board) DOV_CloseBoard(board);
}

// Bits a frame takes on the wire (stuff bits and intermission included).
double frame_us(uint32_t cob_id, std::initializer_list<uint8_t> data, uint32_t bit_rate) {
    DOV_Msg msg{};
    msg.CobId = cob_id;
    msg.Dlc = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), msg.Data);
    return ZSim_FrameBits(&msg) * 1e6 / bit_rate;
}

// How late a timed wait of 200 us ends, median of 1000, on a thread whose
// timed waits are made punctual (as the simulated driver makes a waiting
// receiver's): what a round trip takes beyond the wire at the least, since
// whoever receives the answer sleeps until its last bit has passed.
double timed_wake_us() {
    std::thread probe_thread;
    double median = 0;
    probe_thread = std::thread([&median] {
        platform::prefer_punctual_timeouts();
        std::mutex mutex;
        std::condition_variable never;
        std::vector<double> late;
        for (int i = 0; i < 1000; ++i) {
            const auto until = Clock::now() + std::chrono::microseconds(200);
            std::unique_lock lock(mutex);
            while (Clock::now() < until) never.wait_until(lock, until);
            late.push_back(std::chrono::duration<double, std::micro>(Clock::now() - until).count());
        }
        std::sort(late.begin(), late.end());
        median = late[late.size() / 2];
    });
    probe_thread.join();
    return median;
}

// The same transfers on a bus timed at 1 Mbit/s, beside what the wire
// allows: a round trip is the request's time plus the answer's.
void timed_bus(Port &port, double duration) {
    constexpr uint32_t kRate = 1000000;
    const uint8_t bus = ZSim_PortBus(port.pa[0], port.pa[1]);
    const double wake_us = timed_wake_us();
    std::printf("a timed wake-up on this system ends %.1f us late (median; the receiver of an answer sleeps until "
                "its last bit has passed)\n",
                wake_us);
    ZSim_SetBusBitRate(bus, kRate);
    DOV_Msg response{};
    uint32_t size = 0;

    // Requests go out with 8 data bytes, as CiA 301 has them (unused bytes 0).
    const double expedited_us = frame_us(0x602, {0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0}, kRate) +
                                frame_us(0x582, {0x43, 0x00, 0x10, 0x00, 0x91, 0x01, 0x0F, 0x00}, kRate);
    uint64_t count = 0;
    auto start = Clock::now();
    while (seconds_since(start) < duration)
        if (DOV_SDOReadData(port.pa, 2, 0x1000, 0, &response, &size, 0) == DOV_OK) ++count;
    const double rate = count / seconds_since(start);
    std::printf("1 Mbit/s bus, expedited SDO read: %8.0f round trips/s = %.3f of the wire limit %.0f/s "
                "(goal: at least 0.95 with the reception signal; one timed wake-up of this system added to the "
                "wire gives %.3f)\n",
                rate, rate * expedited_us / 1e6, 1e6 / expedited_us, expedited_us / (expedited_us + wake_us));

    const double upload_us =
        frame_us(0x602, {0x60, 0, 0, 0, 0, 0, 0, 0}, kRate) + frame_us(0x582, {0, 1, 2, 3, 4, 5, 6, 7}, kRate);
    start = Clock::now();
    uint64_t bytes = segmented_uploads(port, duration);
    const double upload = bytes / seconds_since(start);
    std::printf("1 Mbit/s bus, segmented upload: %8.0f bytes/s = %.3f of the wire limit %.0f bytes/s "
                "(goal: at least 0.95 with the reception signal; wire + one wake-up: %.3f)\n",
                upload, upload * upload_us / 7e6, 7e6 / upload_us, upload_us / (upload_us + wake_us));

    // The wire limit of the bytes sent: their stuff bits are part of it.
    constexpr uint8_t kFill = 0x5A;
    const double download_us = frame_us(0x602, {0x00, kFill, kFill, kFill, kFill, kFill, kFill, kFill}, kRate) +
                               frame_us(0x582, {0x20, 0, 0, 0, 0, 0, 0, 0}, kRate);
    std::vector<uint8_t> object(4096, kFill);
    start = Clock::now();
    bytes = segmented_downloads(port, duration, object);
    const double download = bytes / seconds_since(start);
    std::printf("1 Mbit/s bus, segmented download: %8.0f bytes/s = %.3f of the wire limit %.0f bytes/s "
                "(goal: at least 0.95 with the reception signal; wire + one wake-up: %.3f)\n",
                download, download * download_us / 7e6, 7e6 / download_us, download_us / (download_us + wake_us));
    ZSim_SetBusBitRate(bus, 0);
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
    std::printf("idle: %u running port(s) use %.2f %% of one core (%.2f %% per port; goal: at most 0.2 %% "
                "with the reception signal, no worse than before with the 1 ms pass)\n", ports,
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
    timed_bus(ports[0], 2.0);
    thirty_two_ports(2.0);

    for (Port &port : ports) DOV_ShutdownMaster(port.pa);
    DOV_CloseBoard(0);
    return 0;
}
