// The driver's side of the SLCAN benchmark (bench/slcan_bench.py runs it on
// one end of a pty pair with ZANDREL_PORTS set; the peer is on the other):
//   receive N  takes N frames off board 0 port 1 on the reception signal
//   send N     sends N frames as fast as the port takes them
//   sdo S      runs the master on the port and reads node 5's 0x1000 by SDO
//              for S seconds
// Prints "ready" when the port is open, then one line of figures.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "bench_support.h"
#include "zandrel/sim.h"
#include "zandrel/zandrel.h"

namespace {

using bench::Clock;

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

bool open_port() {
    const uint8_t config[9] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, DOV_BAUD_1M};
    return CAN_ActiveBoard(0) == ZANDREL_OK && CAN_Init(0, 1) == ZANDREL_OK && CAN_Config(0, 1, config) == ZANDREL_OK;
}

void ready() {
    std::printf("ready\n");
    std::fflush(stdout);
}

// Takes frames until `count` have come (taken or lost to a full FIFO) or
// the line has been quiet for a second.
int receive(unsigned long count) {
    if (!open_port()) return 3;
    ready();
    DOV_Msg msg{};
    unsigned long taken = 0;
    Clock::time_point first{}, last{};
    double cpu_first = 0, cpu_last = 0;
    while (taken + ZSim_RxOverruns(0, 1) < count) {
        if (ZDR_WaitRx(0, 1, taken ? 1000 : 60000) != ZANDREL_OK) break;
        while (CAN_ReceiveMsg(0, 1, &msg) == ZANDREL_OK) {
            if (taken++ == 0) {
                first = Clock::now();
                cpu_first = cpu_seconds();
            }
        }
        last = Clock::now();
        cpu_last = cpu_seconds();
    }
    const double seconds = std::chrono::duration<double>(last - first).count();
    const uint32_t lost = ZSim_RxOverruns(0, 1);
    std::printf("received: %.0f frames/s (%lu frames in %.3f s), %.2f us CPU per frame, %u lost to a full FIFO\n",
                taken / seconds, taken, seconds, (cpu_last - cpu_first) * 1e6 / taken, lost);
    CAN_CloseBoard(0);
    return taken > 0 ? 0 : 1;
}

int send(unsigned long count) {
    if (!open_port()) return 3;
    ready();
    DOV_Msg msg{};
    msg.CobId = 0x0C0;
    msg.Dlc = 8;
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    unsigned long full = 0;
    for (unsigned long i = 0; i < count; ++i) {
        std::memcpy(msg.Data, &i, 4);
        for (;;) {
            const uint16_t code = CAN_SendMsg(0, 1, &msg);
            if (code == ZANDREL_OK) break;
            if (code != ZANDREL_ERR_TX_FULL) return 4;
            ++full;
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // the device is behind
        }
    }
    const double seconds = bench::seconds_since(start);
    CAN_CloseBoard(0); // writes what is queued
    const double cpu = cpu_seconds() - cpu_start;
    std::printf("queued %lu frames in %.3f s (%lu waits for room), %.2f us CPU per frame\n", count, seconds, full,
                cpu * 1e6 / count);
    return 0;
}

int sdo(double seconds) {
    if (DOV_ActiveBoard(0) != DOV_OK) return 3;
    bench::Port port = bench::StartMaster(1);
    if (DOV_AddNode(port.pa, 5) != DOV_OK) return 5;
    ready();
    DOV_Msg response{};
    uint32_t size = 0;
    unsigned long trips = 0;
    const auto start = Clock::now();
    while (bench::seconds_since(start) < seconds) {
        if (DOV_SDOReadData(port.pa, 5, 0x1000, 0, &response, &size, 0) != DOV_OK) return 6;
        ++trips;
    }
    const double took = bench::seconds_since(start);
    std::printf("%lu SDO round trips in %.2f s: %.0f per second, %.2f ms each\n", trips, took, trips / took,
                took * 1e3 / trips);
    DOV_ShutdownMaster(port.pa);
    DOV_CloseBoard(0);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s receive|send N | sdo SECONDS\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "receive") return receive(std::strtoul(argv[2], nullptr, 10));
    if (mode == "send") return send(std::strtoul(argv[2], nullptr, 10));
    if (mode == "sdo") return sdo(std::strtod(argv[2], nullptr));
    return 2;
}
