// The master library as a 32-bit automation host uses it: Tarnvik.dll loaded
// with LoadLibraryA, every export looked up by its plain name, and called
// through __stdcall pointers. On 32-bit Windows a callee that does not remove
// its arguments (or removes the wrong number of bytes) leaves the host's stack
// pointer off, which a host notices only later as a crash; the probe measures
// it for every export directly.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "host_types.h"
#include "platform/platform.h"
#include "stack_probe.h"
#include "zandrel/sim.h"

namespace stdcall_check {
namespace {

struct ExportShape {
    const char *name;
    size_t argument_bytes;
    bool returns_float;
    bool callee_pops;
};

#define STDCALL_CHECK_SHAPE(name) \
    {#name, FunctionShape<decltype(name)>::argument_bytes, FunctionShape<decltype(name)>::returns_float, \
     FunctionShape<decltype(name)>::callee_pops},

// Every name the library exports, with the shape its header declares.
const ExportShape master_exports[] = {
#include "master_export_shapes.inc"
};

const ExportShape driver_entries[] = {
#define STDCALL_CHECK_DRIVER_SHAPE(result, name, params) STDCALL_CHECK_SHAPE(name)
    ZANDREL_ENTRY_POINTS(STDCALL_CHECK_DRIVER_SHAPE)
#undef STDCALL_CHECK_DRIVER_SHAPE
};

class StdcallHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        master = platform::open_library("Tarnvik.dll");
        driver = platform::open_library("Zandrel.dll");
    }

    void SetUp() override {
        ASSERT_NE(master, nullptr) << "Tarnvik.dll not found beside the program";
        ASSERT_NE(driver, nullptr) << "Zandrel.dll not found beside the program";
        Sim<void (*)()>("ZSim_Reset")();
    }

    void TearDown() override {
        Export<CloseBoardFn>("DOV_CloseBoard")(0);
        Sim<void (*)()>("ZSim_Reset")();
    }

    template <typename Pointer>
    static Pointer Export(const char *name) {
        return reinterpret_cast<Pointer>(platform::find_symbol(master, name));
    }

    // The simulation control functions use the C default convention.
    template <typename Pointer>
    static Pointer Sim(const char *name) {
        auto function = reinterpret_cast<Pointer>(platform::find_symbol(driver, name));
        if (function == nullptr) ADD_FAILURE() << name << " missing from Zandrel.dll";
        return function;
    }

    static void *master;
    static void *driver;
};

void *StdcallHost::master = nullptr;
void *StdcallHost::driver = nullptr;

TEST_F(StdcallHost, EveryExportIsFoundByItsPlainNameOnly) {
    for (const ExportShape &shape : master_exports) {
        EXPECT_NE(platform::find_symbol(master, shape.name), nullptr) << shape.name;
        const std::string decorated = std::string(shape.name) + "@" + std::to_string(shape.argument_bytes);
        EXPECT_EQ(platform::find_symbol(master, decorated.c_str()), nullptr) << decorated;
        EXPECT_EQ(platform::find_symbol(master, ("_" + decorated).c_str()), nullptr) << decorated;
    }
    for (const ExportShape &shape : driver_entries)
        EXPECT_NE(platform::find_symbol(driver, shape.name), nullptr) << shape.name;
}

#if defined(__i386__)
uint16_t __stdcall TwoArgumentsStdcall(uint8_t a, uint32_t b) { return static_cast<uint16_t>(a + b); }
uint16_t __cdecl TwoArgumentsCdecl(uint8_t a, uint32_t b) { return static_cast<uint16_t>(a + b); }

TEST(StackProbe, TellsTheConventionsApart) {
    const uint32_t arguments[] = {3, 4};
    const ProbeResult by_callee = Probe(reinterpret_cast<const void *>(&TwoArgumentsStdcall), arguments, 2, false);
    EXPECT_EQ(by_callee.bytes_removed, 8);
    EXPECT_EQ(by_callee.eax & 0xFFFF, 7u);
    const ProbeResult by_caller = Probe(reinterpret_cast<const void *>(&TwoArgumentsCdecl), arguments, 2, false);
    EXPECT_EQ(by_caller.bytes_removed, 0);
    EXPECT_EQ(by_caller.eax & 0xFFFF, 7u);
}

TEST_F(StdcallHost, EveryExportRemovesExactlyItsArguments) {
    // All-zero arguments: board 0, null port address and null buffers, which
    // every export answers with a code and nothing else.
    const std::vector<uint32_t> zeros(16, 0);
    for (const ExportShape &shape : master_exports) {
        ASSERT_TRUE(shape.callee_pops) << shape.name << " is not declared __stdcall";
        const void *function = platform::find_symbol(master, shape.name);
        ASSERT_NE(function, nullptr) << shape.name;
        const uint32_t slots = static_cast<uint32_t>(shape.argument_bytes / 4);
        const ProbeResult result = Probe(function, zeros.data(), slots, shape.returns_float);
        EXPECT_EQ(result.bytes_removed, static_cast<int32_t>(shape.argument_bytes)) << shape.name;
    }
}

TEST_F(StdcallHost, EveryDriverEntryRemovesExactlyItsArguments) {
    const std::vector<uint32_t> zeros(16, 0);
    for (const ExportShape &shape : driver_entries) {
        ASSERT_TRUE(shape.callee_pops) << shape.name << " is not declared __stdcall";
        const void *function = platform::find_symbol(driver, shape.name);
        ASSERT_NE(function, nullptr) << shape.name;
        const ProbeResult result =
            Probe(function, zeros.data(), static_cast<uint32_t>(shape.argument_bytes / 4), shape.returns_float);
        EXPECT_EQ(result.bytes_removed, static_cast<int32_t>(shape.argument_bytes)) << shape.name;
    }
}

TEST_F(StdcallHost, ResultsComeBackThroughTheProbeAsThroughTypedCalls) {
    const void *version = platform::find_symbol(master, "DOV_GetVersion");
    const ProbeResult got_version = Probe(version, nullptr, 0, true);
    EXPECT_EQ(got_version.bytes_removed, 0);
    EXPECT_FLOAT_EQ(got_version.st0, 1.2f);

    uint8_t pa[2] = {0xEE, 0xEE};
    const uint32_t activate[] = {0};
    EXPECT_EQ(Probe(platform::find_symbol(master, "DOV_ActiveBoard"), activate, 1, false).eax & 0xFFFF, DOV_OK);
    const uint32_t init_port[] = {0, 3, reinterpret_cast<uint32_t>(pa)};
    const ProbeResult port = Probe(platform::find_symbol(master, "DOV_InitPort"), init_port, 3, false);
    EXPECT_EQ(port.bytes_removed, 12);
    EXPECT_EQ(port.eax & 0xFFFF, DOV_OK);
    EXPECT_EQ(pa[0], 0);
    EXPECT_EQ(pa[1], 3);
}
#endif

TEST_F(StdcallHost, AHostStartsAMasterAndGetsSyncFrames) {
    auto get_version = Export<GetVersionFn>("DOV_GetVersion");
    auto active_board = Export<ActiveBoardFn>("DOV_ActiveBoard");
    auto init_port = Export<InitPortFn>("DOV_InitPort");
    auto init_master = Export<InitMasterFn>("DOV_InitMaster");
    auto send_sync = Export<SendSyncFn>("DOV_SendSYNC");
    auto shutdown_master = Export<ShutdownMasterFn>("DOV_ShutdownMaster");
    auto close_board = Export<CloseBoardFn>("DOV_CloseBoard");
    ASSERT_TRUE(get_version && active_board && init_port && init_master && send_sync && shutdown_master &&
                close_board);
    auto take_sent = Sim<uint32_t (*)(uint8_t, uint8_t, ZSimFrame *, uint32_t)>("ZSim_TakeSent");
    ASSERT_NE(take_sent, nullptr);

    EXPECT_EQ(get_version(), 1.2f);
    ASSERT_EQ(active_board(0), DOV_OK);
    std::array<uint8_t, 2> pa{0xEE, 0xEE};
    EXPECT_EQ(init_port(0, 1, nullptr), DOV_ERR_NULL_POINTER);
    ASSERT_EQ(init_port(0, 1, pa.data()), DOV_OK);
    EXPECT_EQ(pa[0], 0);
    EXPECT_EQ(pa[1], 1);

    std::array<uint8_t, DOV_CONFIG_SIZE> config{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 9};
    EXPECT_EQ(init_master(pa.data(), config.data(), 100), DOV_ERR_BAUD);
    config[8] = DOV_BAUD_1M;
    ASSERT_EQ(init_master(pa.data(), config.data(), 100), DOV_OK);
    take_sent(0, 1, nullptr, 1u << 20);

    // A 10 ms SYNC until twenty have gone: the worker's 1 ms passes must be
    // 1 ms under Windows too (without a raised timer resolution they last
    // 15.6 ms and the SYNC comes every 16 ms or more).
    ASSERT_EQ(send_sync(pa.data(), 0x80, 10), DOV_OK);
    std::vector<ZSimFrame> sync;
    std::vector<ZSimFrame> sent(1024);
    const uint32_t start = platform::tick_count();
    while (sync.size() < 20 && platform::tick_count() - start < 10000) {
        sent.resize(take_sent(0, 1, sent.data(), 1024));
        for (const ZSimFrame &frame : sent)
            if (frame.msg.CobId == 0x80) sync.push_back(frame);
        sent.resize(1024);
        platform::sleep_ms(1);
    }
    EXPECT_EQ(shutdown_master(pa.data()), DOV_OK);
    ASSERT_GE(sync.size(), 20u);
    const double mean_gap_ms =
        static_cast<double>(sync.back().time_us - sync.front().time_us) / 1000.0 / static_cast<double>(sync.size() - 1);
    EXPECT_GE(mean_gap_ms, 9.5);
    EXPECT_LE(mean_gap_ms, 14.0);

    EXPECT_EQ(close_board(0), DOV_OK);
    EXPECT_EQ(shutdown_master(nullptr), DOV_ERR_BAD_PORT);
}

} // namespace
} // namespace stdcall_check
