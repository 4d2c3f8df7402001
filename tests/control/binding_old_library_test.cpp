// The binding step against an older library that lacks DOV_SDOReadBlock
// (row 25) and the newer, optional DOV_NMTHeartbeat. Runs with that
// stand-in first on the library search path.
#include <gtest/gtest.h>

#include "control/core/control_codes.h"
#include "control/core/library_binding.h"
#include "control/core/quelvar_methods.h"
#include "fake_master.h"

namespace {

using namespace quelvar;

TEST(OldLibrary, ShowsTheMissingExportAndStopsThere) {
    test::StderrCapture capture;
    EXPECT_FALSE(bind_master_library());
    EXPECT_EQ(capture.take(), "[Error] API_SDOReadBlock\n[Error] Tarnvik.dll is old version or damaged!\n");

    void *library = platform::open_library(master_library_file_name());
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(master_library_handle(), library);
    for (std::size_t row = 0; row < kEntryCount; ++row) {
        const char *name = master_entries()[row].export_name;
        // Rows 26..31 exist in this library: null shows they were not looked up.
        void *expected = row < 24 ? platform::find_symbol(library, name) : nullptr;
        EXPECT_EQ(entry_address(static_cast<Entry>(row)), expected) << name;
    }
    EXPECT_NE(platform::find_symbol(library, "DOV_SDOWriteBlock"), nullptr);
}

TEST(OldLibrary, MethodsOfMissingEntriesCallNothing) {
    test::StderrCapture capture;
    bind_master_library();
    test::FakeMaster fake;
    ASSERT_TRUE(fake.loaded());
    fake.reset();

    platform::UniqueBstr rdata(platform::bstr_from_ansi("kept"));
    Short value = 7;
    EXPECT_EQ(SDOReadBlock(0, 1, 5, rdata.out()), kCodeEntryMissing);
    EXPECT_EQ(SDOWriteBlock(0, 1, 5, &value, nullptr), kCodeEntryMissing);
    EXPECT_EQ(ResPDOCount(0, 1), 0);
    EXPECT_EQ(WriteDO(0, 1, 5, 1, 1), kCodeEntryMissing);
    EXPECT_EQ(WriteAO(0, 1, 5, 1, 1), kCodeEntryMissing);
    EXPECT_EQ(ReadDI(0, 1, 5, 1, &value), kCodeEntryMissing);
    EXPECT_EQ(ReadAI(0, 1, 5, 1, &value), kCodeEntryMissing);
    EXPECT_EQ(NMTHeartbeat(0, 1, 5, 100, 250), kCodeEntryMissing);
    EXPECT_EQ(fake.call_count(), 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(platform::ansi_from_bstr(rdata.get()), "kept");
    EXPECT_EQ(capture.take().find("InSDO_Temp"), std::string::npos); // no box without a call

    // Entries bound before the missing one work.
    EXPECT_EQ(ActiveBoard(2), 0);
    EXPECT_EQ(ResponsePDO(0, 1, rdata.out()), 0);
    EXPECT_EQ(fake.call_count(), 2);
}

} // namespace
