// The master library binds its driver on the first export that needs it (a
// DLL may not load other libraries while it is itself being loaded). Many
// threads arriving at once must see one binding: with the driver beside the
// program every first call works, without it the "Driver Load Error !!" box
// comes exactly once and every call is refused.
//
// first_use_binding_tests present|missing
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_types.h"
#include "platform/platform.h"

namespace stdcall_check {
namespace {

constexpr int kThreads = 8;
bool driver_expected = false;
void *master = nullptr;
std::vector<uint16_t> first_results;  // one per thread
uint16_t later_result = 0;
std::string shown;  // standard error from loading to the last call

size_t Occurrences(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

void LoadAndCallFromManyThreads() {
    master = platform::open_library("Tarnvik.dll");
    if (master == nullptr) return;
    auto active_board = reinterpret_cast<ActiveBoardFn>(platform::find_symbol(master, "DOV_ActiveBoard"));
    if (active_board == nullptr) return;
    std::atomic<int> waiting{kThreads};
    first_results.assign(kThreads, 0xFFFF);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            first_results[i] = active_board(static_cast<uint8_t>(i % 2));
        });
    }
    for (std::thread &thread : threads) thread.join();
    later_result = active_board(0);
}

TEST(FirstUseBinding, ConcurrentFirstCallsBindOnce) {
    ASSERT_NE(master, nullptr);
    ASSERT_EQ(first_results.size(), static_cast<size_t>(kThreads));
    const uint16_t expected = driver_expected ? DOV_OK : DOV_ERR_NO_DRIVER;
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(first_results[i], expected) << "thread " << i;
    EXPECT_EQ(later_result, expected);
    EXPECT_EQ(Occurrences(shown, "Driver Load Error !!"), driver_expected ? 0u : 1u) << shown;
    if (!driver_expected) {
        EXPECT_NE(shown.find("[] Driver Load Error !!"), std::string::npos) << shown;
    }
}

} // namespace
} // namespace stdcall_check

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2 || (std::strcmp(argv[1], "present") != 0 && std::strcmp(argv[1], "missing") != 0)) {
        std::fprintf(stdout, "usage: first_use_binding_tests present|missing\n");
        return 2;
    }
    stdcall_check::driver_expected = std::strcmp(argv[1], "present") == 0;
    const char *capture = "first_use_binding_stderr.txt";
    if (std::freopen(capture, "w", stderr) == nullptr) return 2;
    stdcall_check::LoadAndCallFromManyThreads();
    std::fflush(stderr);
    std::ifstream in(capture);
    std::stringstream text;
    text << in.rdbuf();
    stdcall_check::shown = text.str();
    return RUN_ALL_TESTS();
}
