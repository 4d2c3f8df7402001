// Waiting in a test until something another thread does has happened.
#pragma once

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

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

} // namespace tarnvik::test
