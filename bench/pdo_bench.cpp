// Process data on the simulated board: how many received PDO frames per
// second the master files without loss while a device produces at the rate
// of a 1 Mbit/s bus, and how many receive passes lie between a SYNC and its
// synchronous PDOs being in the queue.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "tarnvik/tarnvik.h"
#include "zandrel/sim.h"
#include "zandrel/sim_device.h"

namespace {

using namespace bench;

// A producer on the bus sending TPDO 0x185 at the rate a 1 Mbit/s bus
// carries such frames (their bit count with stuffing), paced per half
// millisecond.
void filing_rate(Port &port, double duration) {
    const uint8_t bus = ZSim_PortBus(port.pa[0], port.pa[1]);
    std::atomic<bool> producing{true};
    std::atomic<uint64_t> sent{0};
    std::thread producer([&] {
        DOV_Msg frame{};
        frame.CobId = 0x185;
        frame.Dlc = 8;
        const double frames_per_second = 1e6 / ZSim_FrameBits(&frame);
        const auto start = Clock::now();
        while (producing) {
            const uint64_t due = static_cast<uint64_t>(seconds_since(start) * frames_per_second);
            for (; sent < due; ++sent) {
                frame.Data[0] = static_cast<uint8_t>(sent);
                ZSim_BusTransmit(bus, &frame, 0);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    uint64_t filed = 0;
    DOV_Msg record{};
    const auto start = Clock::now();
    while (seconds_since(start) < duration) {
        if (DOV_ResponsePDO(port.pa, &record) == DOV_OK) ++filed;
        else std::this_thread::yield();
    }
    producing = false;
    producer.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    while (DOV_ResponsePDO(port.pa, &record) == DOV_OK) ++filed;
    const double elapsed = seconds_since(start);
    std::printf("PDO frames at 1 Mbit/s bus rate: %.0f sent/s, %.0f filed/s, filed/sent = %.4f\n", sent / elapsed,
                filed / elapsed, static_cast<double>(filed) / static_cast<double>(sent));
}

// SYNC to the device's synchronous TPDO in the queue, in receive passes.
void sync_latency(Port &port) {
    const ZSimDeviceOptions options = QuietDeviceOptions();
    ZSim_AddDevice(ZSim_PortBus(port.pa[0], port.pa[1]), 6, &options);
    DOV_AddNode(port.pa, 6);
    const uint8_t digital[4] = {0x08, 0x01, 0x00, 0x60};
    DOV_MappingPDO(port.pa, 6, 1, 0x386, 1, digital);
    DOV_InstallPDO(port.pa, 6, 1, 0x386, 1, 0, 0, 1);
    DOV_NMTChangeState(port.pa, 6, 0x01);
    DOV_Msg record{};
    while (DOV_ResponsePDO(port.pa, &record) == DOV_OK) {
    }

    const int rounds = 200;
    double total_ms = 0;
    const uint32_t polls_before = ZSim_CallCount(ZSIM_CAN_RxMsgCount);
    const auto run_start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        while (DOV_ResponsePDO(port.pa, &record) == DOV_OK) {
        }
        ZSim_TakeSent(port.pa[0], port.pa[1], nullptr, 0xFFFFFFFF);
        DOV_SendSYNC(port.pa, 0x80, 1);  // the first SYNC goes out a millisecond from now
        ZSimFrame sync{};
        while (ZSim_TakeSent(port.pa[0], port.pa[1], &sync, 1) == 0) std::this_thread::yield();
        DOV_SendSYNC(port.pa, 0x80, 0);
        for (;;) {
            if (DOV_ResponsePDO(port.pa, &record) == DOV_OK && record.CobId == 0x386) break;
            std::this_thread::yield();
        }
        total_ms += (ZSim_Now() - sync.time_us) / 1000.0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double pass_ms = seconds_since(run_start) * 1000.0 / (ZSim_CallCount(ZSIM_CAN_RxMsgCount) - polls_before);
    const double latency_ms = total_ms / rounds;
    std::printf("SYNC to synchronous PDO in the queue: %.3f ms, mean receive pass %.3f ms = %.2f passes\n",
                latency_ms, pass_ms, latency_ms / pass_ms);
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ZSim_Reset();
    DOV_ActiveBoard(0);
    Port port = StartMaster(1);
    // Frames of 0x185 are filed once the COB-ID is registered: a node 5
    // whose transmit PDO 0 it is.
    const ZSimDeviceOptions options = QuietDeviceOptions();
    ZSim_AddDevice(ZSim_PortBus(0, 1), 5, &options);
    DOV_AddNode(port.pa, 5);

    filing_rate(port, 2.0);
    sync_latency(port);

    DOV_ShutdownMaster(port.pa);
    DOV_CloseBoard(0);
    return 0;
}
