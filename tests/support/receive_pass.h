// Waiting for the master's receive thread instead of sleeping: every pass
// begins with one CAN_RxMsgCount call, so once two more passes have begun,
// one complete pass ran after the call, and every frame that was waiting in
// the driver then has been filed.
#pragma once

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "zandrel/sim.h"

namespace tarnvik::test {

// Waits until `condition()` holds, failing the test after `limit`.
template <typename Condition>
bool AwaitCondition(Condition &&condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "condition not met within " << limit.count() << " ms";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// One complete receive pass after this call (of any running port's thread:
// the count is the driver's, so with several ports running it may be
// another's; tests that use it run one port).
inline void AwaitReceivePass() {
    const uint32_t start = ZSim_CallCount(ZSIM_CAN_RxMsgCount);
    AwaitCondition([&] { return ZSim_CallCount(ZSIM_CAN_RxMsgCount) >= start + 2; });
}

} // namespace tarnvik::test
