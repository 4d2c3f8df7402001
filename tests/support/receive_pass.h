// Waiting for the master's receive thread instead of sleeping: every pass
// begins with one CAN_RxMsgCount call, so once two more passes have begun,
// one complete pass ran after the call, and every frame that was waiting in
// the driver then has been filed. With a driver that signals reception, the
// thread sleeps between frames; the wait wakes it.
#pragma once

#include <gtest/gtest.h>

#include "await_condition.h"
#include "platform/platform.h"
#include "zandrel/sim.h"

#if defined(_WIN32)
#define ZSIM_LIBRARY_NAME "Zandrel.dll"
#else
// The SONAME: the driver the test is linked with, whatever the search path.
#define ZSIM_LIBRARY_NAME "libZandrel.so.1"
#endif

namespace tarnvik::test {

// Wakes the port's receive thread when the driver can (looked up by name: the
// driver may be one without the reception signal).
inline void WakeReceiveThread(uint8_t board, uint8_t port) {
    using Wake = uint16_t(ZANDREL_CALL *)(uint8_t, uint8_t);
    static const Wake wake = [] {
        void *library = platform::open_library(ZSIM_LIBRARY_NAME);
        return library ? reinterpret_cast<Wake>(platform::find_symbol(library, "ZDR_WakeRx")) : nullptr;
    }();
    if (wake) wake(board, port);
}

// One complete receive pass after this call (of any running port's thread:
// the count is the driver's, so with several ports running it may be
// another's; tests that use it run one port).
inline void AwaitReceivePass(uint8_t board = 0, uint8_t port = 1) {
    const uint32_t start = ZSim_CallCount(ZSIM_CAN_RxMsgCount);
    AwaitCondition([&] {
        WakeReceiveThread(board, port);
        return ZSim_CallCount(ZSIM_CAN_RxMsgCount) >= start + 2;
    });
}

// The same for a helper thread that may find the pass no longer wanted (its
// waiter gone, the port's threads ended): true once the pass ran, false as
// soon as `abandon()` holds.
template <typename Abandon>
bool AwaitReceivePassUnless(uint8_t board, uint8_t port, Abandon &&abandon) {
    const uint32_t start = ZSim_CallCount(ZSIM_CAN_RxMsgCount);
    bool abandoned = false;
    const bool ended = AwaitCondition(
        [&] {
            WakeReceiveThread(board, port);
            if (ZSim_CallCount(ZSIM_CAN_RxMsgCount) >= start + 2) return true;
            abandoned = abandon();
            return abandoned;
        },
        std::chrono::seconds(60));
    return ended && !abandoned;
}

} // namespace tarnvik::test
