// Process data on the simulated board: how many received PDO frames per
// second the master files without loss while a device produces at the rate
// of a 1 Mbit/s bus, and how many receive passes lie between a SYNC and its
// synchronous PDOs being in the queue, and PDO reception at 100 000 frames
// per second beside SDO transfers that wait for their answers.
#include <algorithm>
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


// PDO frames at 100 000 per second on the instant bus, while the main thread
// (with `sdo`) reads by SDO back to back from a device that answers a
// millisecond late, so that a transfer waits nearly all the time: frames lost,
// and the time from a frame's transmission to DOV_ResponsePDO handing it out.
void reception_beside_sdo(Port &port, bool sdo, double duration) {
    constexpr uint32_t kRate = 100000;
    const uint8_t bus = ZSim_PortBus(port.pa[0], port.pa[1]);
    DOV_Msg record{};
    while (DOV_ResponsePDO(port.pa, &record) == DOV_OK) {
    }
    std::atomic<bool> producing{true};
    std::atomic<uint64_t> sent{0};
    std::thread producer([&] {
        DOV_Msg frame{};
        frame.CobId = 0x185;
        frame.Dlc = 8;
        const auto start = Clock::now();
        while (producing) {
            const uint64_t due = static_cast<uint64_t>(seconds_since(start) * kRate);
            for (uint64_t n = sent; n < due; ++n) {
                const uint64_t now_us = ZSim_Now();
                frame.Data[0] = static_cast<uint8_t>(n);
                frame.Data[1] = static_cast<uint8_t>(n >> 8);
                for (int i = 0; i < 6; ++i) frame.Data[2 + i] = static_cast<uint8_t>(now_us >> (8 * i));
                ZSim_BusTransmit(bus, &frame, 0);
                sent = n + 1;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::atomic<bool> consuming{true};
    uint64_t received = 0, out_of_order = 0;
    std::vector<double> latencies;
    std::thread consumer([&] {
        DOV_Msg msg{};
        uint16_t expected = 0;
        while (consuming || DOV_ResPDOCount(port.pa) != 0) {
            if (DOV_ResponsePDO(port.pa, &msg) != DOV_OK) {
                std::this_thread::yield();
                continue;
            }
            if (msg.CobId != 0x185) continue;
            const uint64_t now_us = ZSim_Now();
            uint64_t stamp = 0;
            for (int i = 0; i < 6; ++i) stamp |= uint64_t{msg.Data[2 + i]} << (8 * i);
            latencies.push_back(static_cast<double>(now_us - stamp));
            const uint16_t number = static_cast<uint16_t>(msg.Data[0] | msg.Data[1] << 8);
            if (number != expected) ++out_of_order;
            expected = static_cast<uint16_t>(number + 1);
            ++received;
        }
    });
    uint64_t transfers = 0;
    const auto start = Clock::now();
    while (seconds_since(start) < duration) {
        if (sdo) {
            uint32_t size = 0;
            if (DOV_SDOReadData(port.pa, 5, 0x1000, 0, &record, &size, 0) == DOV_OK) ++transfers;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    producing = false;
    producer.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    consuming = false;
    consumer.join();
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double fraction) {
        return latencies.empty() ? 0.0 : latencies[static_cast<size_t>(fraction * (latencies.size() - 1))];
    };
    std::printf("PDO frames at %u/s%s: %llu sent, %llu lost (goal: none), %llu out of order; latency to "
                "DOV_ResponsePDO median %.1f us, 99th percentile %.1f us, worst %.1f us\n",
                kRate, sdo ? " beside SDO reads that wait 1 ms each" : ", no SDO transfer",
                static_cast<unsigned long long>(sent.load()), static_cast<unsigned long long>(sent - received),
                static_cast<unsigned long long>(out_of_order), at(0.5), at(0.99), at(1.0));
    if (sdo) std::printf("  %llu SDO reads beside them\n", static_cast<unsigned long long>(transfers));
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
    const uint32_t device = ZSim_AddDevice(ZSim_PortBus(0, 1), 5, &options);
    DOV_AddNode(port.pa, 5);

    filing_rate(port, 2.0);
    sync_latency(port);
    ZSim_DeviceSetReplyDelay(device, 1, 0);
    reception_beside_sdo(port, false, 2.0);
    reception_beside_sdo(port, true, 2.0);

    DOV_ShutdownMaster(port.pa);
    DOV_CloseBoard(0);
    return 0;
}
