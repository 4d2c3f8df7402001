// Windows sleeps in steps of its timer period, 15.6 ms unless raised. The
// worker loops pause 1 ms per pass, so while a master runs (a FineTimer is
// held) a 1 ms sleep must last about 1 ms, and the tick count must advance in
// 1 ms steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "platform/platform.h"

namespace {

TEST(FineTimer, OneMillisecondSleepsLastAboutOneMillisecond) {
    platform::FineTimer fine;
    const uint32_t start = platform::tick_count();
    for (int i = 0; i < 100; ++i) platform::sleep_ms(1);
    const uint32_t elapsed = platform::tick_count() - start;
    EXPECT_GE(elapsed, 95u);
    EXPECT_LE(elapsed, 600u);  // 15.6 ms steps would take about 1560 ms
}

TEST(FineTimer, HoldersNestAndTheLastOneReleases) {
    {
        platform::FineTimer outer;
        {
            platform::FineTimer inner;
        }
        // The outer holder still keeps 1 ms sleeps.
        const uint32_t start = platform::tick_count();
        for (int i = 0; i < 50; ++i) platform::sleep_ms(1);
        EXPECT_LE(platform::tick_count() - start, 300u);
    }
    platform::FineTimer again;  // taking it again after the last release works
    const uint32_t start = platform::tick_count();
    for (int i = 0; i < 20; ++i) platform::sleep_ms(1);
    EXPECT_LE(platform::tick_count() - start, 150u);
}

TEST(TickCount, AdvancesInOneMillisecondSteps) {
    // A busy machine may hold this thread up between two readings, so the
    // resolution is the smallest step seen; a 15.6 ms clock never shows 1 ms.
    uint32_t last = platform::tick_count();
    uint32_t smallest_step = UINT32_MAX;
    for (int step = 0; step < 20; ++step) {
        uint32_t now;
        while ((now = platform::tick_count()) == last) {
        }
        smallest_step = std::min(smallest_step, now - last);
        last = now;
    }
    EXPECT_EQ(smallest_step, 1u);
}

} // namespace
