// The binding step with no master library on the search path.
#include <gtest/gtest.h>

#include <string>

#include "control/core/control_codes.h"
#include "control/core/dispatch_table.h"
#include "control/core/library_binding.h"
#include "fake_master.h"

namespace {

using namespace quelvar;

TEST(NoLibrary, ShowsTheLibraryFailureAndLooksUpNothing) {
    test::StderrCapture capture;
    EXPECT_FALSE(bind_master_library());
    EXPECT_EQ(capture.take(), "[Error] API_CANopenDllHandle\n[Error] Tarnvik.dll is old version or damaged!\n");
    EXPECT_EQ(master_library_handle(), nullptr);
    for (std::size_t row = 0; row < kEntryCount; ++row) EXPECT_EQ(entry_address(static_cast<Entry>(row)), nullptr);
}

TEST(NoLibrary, EveryMethodAnswersWithoutACall) {
    test::StderrCapture capture;
    bind_master_library();
    capture.take();
    for (const Method &m : dispatch_methods()) {
        SCOPED_TRACE(std::string(m.name));
        std::vector<Argument> args;
        Short s = 7;
        Long l = 0x60000108;
        Float f = 7.0f;
        platform::UniqueBstr in(platform::bstr_from_ansi("0102"));
        platform::UniqueBstr out(platform::bstr_from_ansi("kept"));
        for (ArgType type : m.param_types) {
            switch (type) {
            case ArgType::Short: args.push_back(Argument::of(Short{1})); break;
            case ArgType::Long: args.push_back(Argument::of(Long{0x60000108})); break;
            case ArgType::Float: args.push_back(Argument::of(Float{1.0f})); break;
            case ArgType::Bstr: args.push_back(Argument::of(in.get())); break;
            case ArgType::ShortRef: args.push_back(Argument::of(&s)); break;
            case ArgType::LongRef: args.push_back(Argument::of(&l)); break;
            case ArgType::FloatRef: args.push_back(Argument::of(&f)); break;
            case ArgType::BstrRef: args.push_back(Argument::of(out.out())); break;
            }
        }
        test::StderrCapture boxes;
        const auto result = m.invoke(args);
        ASSERT_TRUE(result);
        EXPECT_EQ(boxes.take(), "");
        if (m.result == ResultType::Float) {
            EXPECT_EQ(result->version, 0.0f);
        } else if (m.name == "ResPDOCount") {
            EXPECT_EQ(result->code, 0);
        } else {
            EXPECT_EQ(result->code, kCodeEntryMissing);
        }
        EXPECT_EQ(s, 7);
        EXPECT_EQ(l, 0x60000108);
        EXPECT_EQ(f, 7.0f);
        EXPECT_EQ(platform::ansi_from_bstr(out.get()), "kept");
    }
}

} // namespace
