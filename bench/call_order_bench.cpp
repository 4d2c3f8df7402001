// Calls from several application threads on one port of the simulated
// board: how long a node-level call waits beside threads that make such
// calls back to back, and how long a stop takes beside threads that write
// PDOs back to back. Node-level calls are served in the order they come, so a
// call waits at most for the running call and for one call of each busy
// thread: its worst latency is set beside (busy threads + 1) round trips, the
// round trip being the port's mean time per call in the same run. A stop
// waits for the running node-level call and the process-data calls of that
// moment: its time is set beside one SDO time-out after the end of a call
// that was running.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <latch>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "tarnvik/tarnvik.h"
#include "zandrel/sim.h"
#include "zandrel/sim_device.h"

namespace {

using namespace bench;

constexpr uint8_t kNode = 2;
constexpr uint8_t kBusyNode = 3;
constexpr uint16_t kSdoTimeoutMs = 500;
constexpr uint32_t kPdoCobId = 0x202;  // the node's receive PDO 1, two bytes mapped

void add_device(const Port &port, uint8_t id) {
    const ZSimDeviceOptions options = QuietDeviceOptions();
    ZSim_AddDevice(ZSim_PortBus(port.pa[0], port.pa[1]), id, &options);
    DOV_AddNode(const_cast<uint8_t *>(port.pa), id);
}

double read_once(Port &port, uint8_t node) {
    DOV_Msg response{};
    uint32_t size = 0;
    const auto start = Clock::now();
    DOV_SDOReadData(port.pa, node, 0x1000, 0, &response, &size, 0);
    return seconds_since(start);
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(fraction * (values.size() - 1))];
}

// The reads of one thread while `busy` other threads read back to back:
// latency, and how many of the busy threads' calls ended while one read
// was under way (at most `busy` when no call goes ahead of one that came
// earlier; one more when the reading thread is preempted after its read).
void latency_beside_busy_threads(Port &port, int busy, int reads, double alone_worst) {
    std::atomic<bool> done{false};
    std::atomic<uint64_t> busy_calls{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < busy; ++i) {
        threads.emplace_back([&] {
            while (!done) {
                read_once(port, kBusyNode);
                ++busy_calls;
            }
        });
    }
    // Let the busy threads get going first.
    while (busy_calls < static_cast<uint64_t>(4 * busy)) std::this_thread::yield();
    const uint64_t calls_before = busy_calls;
    std::vector<double> latencies;
    uint64_t most_ahead = 0;
    const auto start = Clock::now();
    for (int i = 0; i < reads; ++i) {
        const uint64_t before = busy_calls;
        latencies.push_back(read_once(port, kNode));
        most_ahead = std::max(most_ahead, busy_calls - before);
    }
    const double elapsed = seconds_since(start);
    const uint64_t served = busy_calls - calls_before + static_cast<uint64_t>(reads);
    done = true;
    for (std::thread &thread : threads) thread.join();
    const double worst = *std::max_element(latencies.begin(), latencies.end());
    std::printf("node-level call beside %d busy thread(s), %d calls: median %.3f ms, 99th percentile %.3f ms, "
                "worst %.3f ms (goal: at most %d round trips alone = %.3f ms); port's mean per call %.3f ms; "
                "most busy calls that ended during one call: %llu (goal: at most %d)\n",
                busy, reads, 1000 * percentile(latencies, 0.5), 1000 * percentile(latencies, 0.99), 1000 * worst,
                busy + 1, 1000 * (busy + 1) * alone_worst, 1000 * elapsed / served,
                static_cast<unsigned long long>(most_ahead), busy);
}

// Stops beside three threads writing a PDO back to back (and, with
// `transfers`, a thread reading by SDO back to back): each stop's time from
// call to return.
void stop_beside_process_data(Port &port, bool transfers, int rounds) {
    constexpr int kWriters = 3;
    std::vector<double> stops;
    double longest_call = 0;
    for (int round = 0; round < rounds; ++round) {
        uint8_t config[DOV_CONFIG_SIZE] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, DOV_BAUD_1M};
        const uint16_t codes[] = {DOV_InitMaster(port.pa, config, kSdoTimeoutMs), DOV_AddNode(port.pa, kNode),
                                  DOV_InstallPDO(port.pa, kNode, 0, kPdoCobId, 255, 0, 0, 2)};
        for (uint16_t code : codes)
            if (code != DOV_OK) {
                std::printf("DOV_ShutdownMaster beside threads writing PDOs: not measured, the set-up failed (%u)\n", code);
                return;
            }
        const int expected = kWriters + (transfers ? 1 : 0);
        // Each thread counts down once it made its first call (or failed it).
        std::latch running(expected);
        std::atomic<bool> failed{false};
        std::atomic<bool> stopping{false};  // from here on the master may refuse the calls
        std::atomic<bool> done{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kWriters; ++i) {
            threads.emplace_back([&] {
                const uint8_t data[2] = {1, 2};
                bool counted = false;
                while (!done) {
                    const bool ok = DOV_WritePDO(port.pa, kPdoCobId, data, 0, 2) == DOV_OK;
                    if (!counted) counted = (running.count_down(), true);
                    if (!ok) {
                        failed = !stopping;
                        break;
                    }
                }
            });
        }
        std::atomic<double> reader_longest{0};
        if (transfers) {
            threads.emplace_back([&] {
                bool counted = false;
                double longest = 0;
                DOV_Msg response{};
                uint32_t size = 0;
                while (!done) {
                    const auto start = Clock::now();
                    const bool ok = DOV_SDOReadData(port.pa, kNode, 0x1000, 0, &response, &size, 0) == DOV_OK;
                    if (!counted) counted = (running.count_down(), true);
                    if (!ok) break;
                    longest = std::max(longest, seconds_since(start));
                }
                reader_longest = longest;
            });
        }
        running.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stopping = true;
        const auto start = Clock::now();
        DOV_ShutdownMaster(port.pa);
        stops.push_back(seconds_since(start));
        done = true;
        for (std::thread &thread : threads) thread.join();
        longest_call = std::max(longest_call, reader_longest.load());
        if (failed) {
            std::printf("DOV_ShutdownMaster beside threads writing PDOs: not measured, a PDO write failed before the stop\n");
            return;
        }
    }
    const double worst = *std::max_element(stops.begin(), stops.end());
    std::printf("DOV_ShutdownMaster beside %d threads writing PDOs%s: median %.3f ms, worst %.3f ms over %d stops "
                "(goal: at most the running call's %.3f ms + the SDO time-out of %u ms)\n",
                kWriters, transfers ? " and one reading by SDO" : "", 1000 * percentile(stops, 0.5), 1000 * worst, rounds,
                1000 * longest_call, kSdoTimeoutMs);
}

} // namespace

int main() {
    ZSim_Reset();
    DOV_ActiveBoard(0);
    Port port = StartMaster(1);
    add_device(port, kNode);
    add_device(port, kBusyNode);

    std::vector<double> alone;
    for (int i = 0; i < 1000; ++i) alone.push_back(read_once(port, kNode));
    const double alone_worst = *std::max_element(alone.begin(), alone.end());
    std::printf("node-level call alone (the round trip), 1000 calls: median %.3f ms, 99th percentile %.3f ms, "
                "worst %.3f ms\n",
                1000 * percentile(alone, 0.5), 1000 * percentile(alone, 0.99), 1000 * alone_worst);
    for (int busy : {1, 2, 4}) latency_beside_busy_threads(port, busy, 1000, alone_worst);

    DOV_ShutdownMaster(port.pa);
    stop_beside_process_data(port, false, 10);
    stop_beside_process_data(port, true, 10);
    DOV_CloseBoard(0);
    return 0;
}
