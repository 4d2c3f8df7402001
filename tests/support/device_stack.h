// Which device stack the simulated devices of the device suites play: by
// default the simulation's own behaviour; with TARNVIK_TEST_DEVICE_STACK=current
// that of current device stacks (SDO requests whose DLC is not 8 ignored, no
// answer to guarding requests, a heartbeat every 100 ms instead), so that the
// same suites show the master working against such devices.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zandrel/sim_device.h"

namespace tarnvik::test {

inline uint32_t DeviceStackFlags() {
    const char *stack = std::getenv("TARNVIK_TEST_DEVICE_STACK");
    return stack != nullptr && std::strcmp(stack, "current") == 0 ? ZSIM_DEVICE_CURRENT_STACK : 0;
}

// The default device, as the suites' stack plays it.
inline ZSimDeviceOptions SuiteDeviceOptions() {
    ZSimDeviceOptions options;
    ZSim_DeviceDefaultOptions(&options);
    options.flags |= DeviceStackFlags();
    return options;
}

} // namespace tarnvik::test
