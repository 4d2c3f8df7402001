// Windows sleeps in steps of its timer period, 15.6 ms unless raised. The
// worker loops pause 1 ms per pass, so while a master runs (a FineTimer is
// held) a 1 ms sleep must last about 1 ms, and the tick count must advance in
// 1 ms steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "platform/platform.h"

namespace {

// Milliseconds `count` 1 ms sleeps take: the shortest of a few tries, since a
// busy machine can hold any one try up, while a 15.6 ms timer never makes
// one short.
uint32_t sleeps_take(int count) {
    uint32_t shortest = UINT32_MAX;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const uint32_t start = platform::tick_count();
        for (int i = 0; i < count; ++i) platform::sleep_ms(1);
        shortest = std::min(shortest, platform::tick_count() - start);
    }
    return shortest;
}

TEST(FineTimer, OneMillisecondSleepsLastAboutOneMillisecond) {
    platform::FineTimer fine;
    const uint32_t elapsed = sleeps_take(100);
    EXPECT_GE(elapsed, 95u);
    EXPECT_LE(elapsed, 600u);  // 15.6 ms steps would take about 1560 ms
}

TEST(FineTimer, HoldersNestAndTheLastOneReleases) {
    {
        platform::FineTimer outer;
        {
            platform::FineTimer inner;
        }
        EXPECT_LE(sleeps_take(50), 300u);  // the outer holder still keeps 1 ms sleeps
    }
    platform::FineTimer again;  // taking it again after the last release works
    EXPECT_LE(sleeps_take(20), 150u);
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
