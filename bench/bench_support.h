// What the benchmarks share: timing, a running master on a port of board 0,
// and the options of a simulated I/O device that several nodes can share a
// bus with.
#pragma once

#include <chrono>
#include <cstdint>

#include "tarnvik/tarnvik.h"
#include "zandrel/sim_device.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Port {
    uint8_t pa[2];
};

// Initialises `port` of the active board 0 and starts its master: every
// identifier accepted, 1 Mbit/s, SDO time-out 500 ms.
inline Port StartMaster(uint8_t port) {
    Port started{};
    uint8_t config[DOV_CONFIG_SIZE] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, DOV_BAUD_1M};
    DOV_InitPort(0, port, started.pa);
    DOV_InitMaster(started.pa, config, 500);
    return started;
}

// The default I/O device without boot-up message and without TIME object.
inline ZSimDeviceOptions QuietDeviceOptions() {
    ZSimDeviceOptions options;
    ZSim_DeviceDefaultOptions(&options);
    options.flags |= ZSIM_DEVICE_SILENT_BOOT | ZSIM_DEVICE_NO_TIME_OBJECT;
    return options;
}

} // namespace bench
