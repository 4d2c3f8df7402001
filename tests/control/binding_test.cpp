// The binding step against a complete library, again and again, and against
// an older library after a complete one. Runs with the complete stand-in
// first on the library search path. The first test needs a fresh module
// (each test runs in a process of its own under ctest).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "control/core/control_codes.h"
#include "control/core/library_binding.h"
#include "control/core/quelvar_methods.h"
#include "fake_master.h"

namespace {

using namespace quelvar;

TEST(FreshModule, InitMasterBeforeAnyConversionPassesAZeroRecord) {
    ASSERT_TRUE(bind_master_library());
    test::FakeMaster fake;
    ASSERT_TRUE(fake.loaded());
    fake.reset();
    platform::UniqueBstr code(platform::bstr_from_ansi("0000000")); // 7 characters
    platform::UniqueBstr mask(platform::bstr_from_ansi("FFFFFFFF"));
    EXPECT_EQ(InitMaster(0, 1, code.get(), mask.get(), 8, 500), 0);
    const FakeCall call = fake.last();
    test::expect_call(call, "DOV_InitMaster", {0, 1}, {1, 0});
    EXPECT_EQ(test::input_of(call), std::vector<uint8_t>(9, 0)); // baud index 0: the library refuses it
}

TEST(Binding, EveryInstanceBindsAgainSilently) {
    test::StderrCapture capture;
    for (int instance = 0; instance < 3; ++instance) EXPECT_TRUE(bind_master_library());
    EXPECT_EQ(capture.take(), "");

    void *library = platform::open_library(master_library_file_name());
    EXPECT_EQ(master_library_handle(), library);
    for (std::size_t row = 0; row < kEntryCount; ++row) {
        EXPECT_EQ(entry_address(static_cast<Entry>(row)),
                  platform::find_symbol(library, master_entries()[row].export_name))
            << master_entries()[row].export_name;
    }
}

TEST(Binding, FailedInstanceAfterAGoodOneKeepsTheLaterEntries) {
    ASSERT_TRUE(bind_master_library());
    void *complete = master_library_handle();
    test::FakeMaster fake;
    ASSERT_TRUE(fake.loaded());

    test::StderrCapture capture;
    EXPECT_FALSE(bind_master_library_from(FAKE_OLD_LIBRARY_PATH));
    EXPECT_EQ(capture.take(), "[Error] API_SDOReadBlock\n[Error] Tarnvik.dll is old version or damaged!\n");

    void *old_library = platform::open_library(FAKE_OLD_LIBRARY_PATH);
    ASSERT_NE(old_library, complete);
    EXPECT_EQ(master_library_handle(), old_library);
    // Rows after the missing one keep the complete library's entries, the
    // optional one too (the old library lacks it).
    for (std::size_t row = 0; row < kEntryCount; ++row) {
        const char *name = master_entries()[row].export_name;
        void *expected = row < 24 ? platform::find_symbol(old_library, name)
                         : row == 24 ? nullptr
                                     : platform::find_symbol(complete, name);
        EXPECT_EQ(entry_address(static_cast<Entry>(row)), expected) << name;
    }

    // The missing entry is never called; the kept ones still reach the good library.
    test::FakeMaster old_fake(FAKE_OLD_LIBRARY_PATH);
    ASSERT_TRUE(old_fake.loaded());
    fake.reset();
    old_fake.reset();
    platform::UniqueBstr rdata(platform::bstr_from_ansi("kept"));
    EXPECT_EQ(SDOReadBlock(0, 1, 5, rdata.out()), kCodeEntryMissing);
    EXPECT_EQ(platform::ansi_from_bstr(rdata.get()), "kept");
    Short ackseq = 0;
    EXPECT_EQ(SDOWriteBlock(0, 1, 5, &ackseq, nullptr), 0);
    EXPECT_EQ(fake.call_count(), 1);
    EXPECT_STREQ(fake.last().name, "DOV_SDOWriteBlock");
    EXPECT_EQ(AddNode(0, 1, 5), 0);
    EXPECT_EQ(old_fake.call_count(), 1);
    EXPECT_STREQ(old_fake.last().name, "DOV_AddNode");
}

TEST(Binding, LibraryWithoutTheOptionalExportBindsSilently) {
    ASSERT_TRUE(bind_master_library());
    void *complete = master_library_handle();
    test::FakeMaster fake;
    ASSERT_TRUE(fake.loaded());
    ASSERT_NE(entry_address(Entry::NMTHeartbeat), nullptr);

    // A library of the 31 required exports only: bound, no box, the newer
    // method answers 210 and calls nothing, the others reach that library.
    test::StderrCapture capture;
    EXPECT_TRUE(bind_master_library_from(FAKE_31_LIBRARY_PATH));
    EXPECT_EQ(capture.take(), "");
    void *library = platform::open_library(FAKE_31_LIBRARY_PATH);
    ASSERT_NE(library, complete);
    EXPECT_EQ(master_library_handle(), library);
    for (std::size_t row = 0; row < kRequiredEntryCount; ++row) {
        const char *name = master_entries()[row].export_name;
        EXPECT_EQ(entry_address(static_cast<Entry>(row)), platform::find_symbol(library, name)) << name;
    }
    EXPECT_EQ(entry_address(Entry::NMTHeartbeat), nullptr);
    EXPECT_EQ(entry_address(Entry::LSSFastscan), nullptr);
    EXPECT_EQ(entry_address(Entry::BootReadEvent), nullptr);
    test::FakeMaster required_only(FAKE_31_LIBRARY_PATH);
    ASSERT_TRUE(required_only.loaded());
    fake.reset();
    required_only.reset();
    EXPECT_EQ(NMTHeartbeat(0, 1, 5, 100, 250), kCodeEntryMissing);
    EXPECT_EQ(LSSSwitchGlobal(0, 1, 1), kCodeEntryMissing);
    EXPECT_EQ(NMTGuarding(0, 1, 5, 100, 3), 0);
    EXPECT_EQ(required_only.call_count(), 1);
    EXPECT_STREQ(required_only.last().name, "DOV_NMTGuarding");
    EXPECT_EQ(fake.call_count(), 0);

    // The next instance that finds a library with the export binds it again
    // (by path: with two modules of one name loaded, Windows may hand either
    // to a load by name).
    EXPECT_TRUE(bind_master_library_from(FAKE_LIBRARY_PATH));
    EXPECT_EQ(master_library_handle(), complete);
    EXPECT_EQ(entry_address(Entry::NMTHeartbeat), platform::find_symbol(complete, "DOV_NMTHeartbeat"));
    EXPECT_EQ(NMTHeartbeat(0, 1, 5, 100, 250), 0);
    test::expect_call(fake.last(), "DOV_NMTHeartbeat", {0, 1}, {5, 100, 250});
}

TEST(Binding, MethodsRunWhileAnotherInstanceBinds) {
    ASSERT_TRUE(bind_master_library());
    test::FakeMaster fake;
    ASSERT_TRUE(fake.loaded());
    fake.reset();
    std::atomic<bool> stop{false};
    std::thread binder([&] {
        for (int i = 0; i < 200; ++i) bind_master_library();
        stop = true;
    });
    int calls = 0;
    while (!stop || calls < 100) {
        ASSERT_EQ(ActiveBoard(1), 0);
        ++calls;
    }
    binder.join();
    EXPECT_EQ(fake.call_count(), calls);
}

TEST(Binding, InitMasterCallsSerialiseOnTheRecord) {
    ASSERT_TRUE(bind_master_library());
    test::FakeMaster fake;
    ASSERT_TRUE(fake.loaded());
    fake.reset();
    auto run = [](const char *text, Short baud, Short timeout) {
        platform::UniqueBstr s(platform::bstr_from_ansi(text));
        for (int i = 0; i < 200; ++i) InitMaster(0, 1, s.get(), s.get(), baud, timeout);
    };
    std::thread a(run, "11111111", 1, 100);
    std::thread b(run, "22222222", 2, 200);
    a.join();
    b.join();
    ASSERT_EQ(fake.call_count(), 400);
    for (int i = 0; i < 400; ++i) {
        const FakeCall call = fake.call(i);
        const uint8_t fill = call.args[1] == 100 ? 0x11 : 0x22;
        std::vector<uint8_t> expected(8, fill);
        expected.push_back(fill == 0x11 ? 1 : 2);
        EXPECT_EQ(test::input_of(call), expected) << i;
    }
}

} // namespace
