// The dispatch table: identifiers, names and types as the type library
// declares them, and every method reached through it.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "control/core/dispatch_table.h"
#include "control/core/library_binding.h"
#include "fake_master.h"

namespace {

using namespace quelvar;

// Method name and the export it calls, in dispatch identifier order.
const std::pair<const char *, const char *> kExpected[] = {
    {"GetVersion", "DOV_GetVersion"},
    {"ActiveBoard", "DOV_ActiveBoard"},
    {"CloseBoard", "DOV_CloseBoard"},
    {"InitPort", "DOV_InitPort"},
    {"InitMaster", "DOV_InitMaster"},
    {"ShutdownMaster", "DOV_ShutdownMaster"},
    {"AddNode", "DOV_AddNode"},
    {"RemoveNode", "DOV_RemoveNode"},
    {"SDOReadData", "DOV_SDOReadData"},
    {"SDOReadSegment", "DOV_SDOReadSegment"},
    {"ReadSDOThreeBytes", "DOV_SDOReadData"},
    {"SDOWriteData", "DOV_SDOWriteData"},
    {"SDOWriteSegment", "DOV_SDOWriteSegment"},
    {"SDOAbortTransmission", "DOV_SDOAbortTransmission"},
    {"NMTGetState", "DOV_NMTGetState"},
    {"NMTChangeState", "DOV_NMTChangeState"},
    {"SendSYNC", "DOV_SendSYNC"},
    {"ReadEMCY", "DOV_ReadEMCY"},
    {"InstallPDO", "DOV_InstallPDO"},
    {"RemovePDO", "DOV_RemovePDO"},
    {"RemotePDO", "DOV_RemotePDO"},
    {"ResponsePDO", "DOV_ResponsePDO"},
    {"ResPDOCount", "DOV_ResPDOCount"},
    {"SDOReadBlock", "DOV_SDOReadBlock"},
    {"SDOWriteBlock", "DOV_SDOWriteBlock"},
    {"WriteDO", "DOV_WriteDO"},
    {"WriteAO", "DOV_WriteAO"},
    {"ReadAI", "DOV_ReadAI"},
    {"ReadDI", "DOV_ReadDI"},
    {"NMTGuarding", "DOV_NMTGuarding"},
    {"GetPDOByte", "DOV_RemotePDO"},
    {"GetPDOFloat", "DOV_RemotePDO"},
    {"SetPDOByte", "DOV_WritePDO"},
    {"ReadSDOByte", "DOV_SDOReadData"},
    {"ReadSDOFloat", "DOV_SDOReadData"},
    {"WriteSDOByte", "DOV_SDOWriteData"},
    {"WriteSDOFloat", "DOV_SDOWriteData"},
    {"RxPDOConfig", "DOV_InstallPDO"},
    {"TxPDOConfig", "DOV_InstallPDO"},
    {"SetPDOFloat", "DOV_WritePDO"},
    {"WriteSDOThreeBytes", "DOV_SDOWriteData"},
    {"MappingPDO", "DOV_MappingPDO"},
    {"WritePDO", "DOV_WritePDO"},
    {"GetPDOShort", "DOV_RemotePDO"},
    {"GetPDOLong", "DOV_RemotePDO"},
    {"SetPDOShort", "DOV_WritePDO"},
    {"SetPDOLong", "DOV_WritePDO"},
    {"ReadSDOShort", "DOV_SDOReadData"},
    {"ReadSDOLong", "DOV_SDOReadData"},
    {"WriteSDOShort", "DOV_SDOWriteData"},
    {"WriteSDOLong", "DOV_SDOWriteData"},
    {"NMTHeartbeat", "DOV_NMTHeartbeat"},
    {"LSSSetTimeouts", "DOV_LSSSetTimeouts"},
    {"LSSSwitchGlobal", "DOV_LSSSwitchGlobal"},
    {"LSSSwitchSelective", "DOV_LSSSwitchSelective"},
    {"LSSConfigureNodeID", "DOV_LSSConfigureNodeID"},
    {"LSSConfigureBitTiming", "DOV_LSSConfigureBitTiming"},
    {"LSSActivateBitTiming", "DOV_LSSActivateBitTiming"},
    {"LSSStoreConfiguration", "DOV_LSSStoreConfiguration"},
    {"LSSInquire", "DOV_LSSInquire"},
    {"LSSIdentifyRemoteSlave", "DOV_LSSIdentifyRemoteSlave"},
    {"LSSIdentifyNonConfigured", "DOV_LSSIdentifyNonConfigured"},
    {"LSSFastscan", "DOV_LSSFastscan"},
    {"BootStart", "DOV_BootStart"},
    {"BootStop", "DOV_BootStop"},
    {"BootNodeState", "DOV_BootNodeState"},
    {"BootReadEvent", "DOV_BootReadEvent"},
    {"ScanNodes", "DOV_ScanNodes"},
};

// Arguments of the declared types with harmless values: counts and lengths 1,
// a mapping entry of eight digits. The variables outlive the call.
class ArgumentSet {
public:
    explicit ArgumentSet(const Method &m) {
        for (ArgType type : m.param_types) {
            switch (type) {
            case ArgType::Short: args_.push_back(Argument::of(Short{1})); break;
            case ArgType::Long: args_.push_back(Argument::of(Long{0x60000108})); break;
            case ArgType::Float: args_.push_back(Argument::of(Float{1.0f})); break;
            case ArgType::Bstr: args_.push_back(Argument::of(in_.get())); break;
            case ArgType::ShortRef: args_.push_back(Argument::of(&shorts_.emplace_back(0))); break;
            case ArgType::LongRef: args_.push_back(Argument::of(&longs_.emplace_back(0x60000108))); break;
            case ArgType::FloatRef: args_.push_back(Argument::of(&floats_.emplace_back(0.0f))); break;
            case ArgType::BstrRef: args_.push_back(Argument::of(strings_.emplace_back().out())); break;
            }
        }
    }
    const std::vector<Argument> &args() const { return args_; }

private:
    platform::UniqueBstr in_{platform::bstr_from_ansi("0102")};
    std::deque<Short> shorts_;
    std::deque<Long> longs_;
    std::deque<Float> floats_;
    std::deque<platform::UniqueBstr> strings_;
    std::vector<Argument> args_;
};

TEST(DispatchTable, IdentifiersAndNamesInTypeLibraryOrder) {
    const auto methods = dispatch_methods();
    ASSERT_EQ(methods.size(), 68u);
    for (std::size_t i = 0; i < methods.size(); ++i) {
        EXPECT_EQ(methods[i].dispid, static_cast<int32_t>(i + 1));
        EXPECT_EQ(methods[i].name, kExpected[i].first);
        EXPECT_EQ(methods[i].param_names.size(), methods[i].param_types.size()) << methods[i].name;
        EXPECT_EQ(find_method(methods[i].dispid), &methods[i]);
        EXPECT_EQ(find_method(methods[i].name), &methods[i]);
    }
    EXPECT_EQ(find_method(0), nullptr);
    EXPECT_EQ(find_method(69), nullptr);
    EXPECT_EQ(find_method(-552), nullptr); // AboutBox belongs to the COM layer
    EXPECT_EQ(find_method("sdoreaddata"), find_method(9));
    EXPECT_EQ(find_method("SDOReadDat"), nullptr);
}

TEST(DispatchTable, ParameterNamesAndTypes) {
    const Method *version = find_method(1);
    EXPECT_EQ(version->result, ResultType::Float);
    EXPECT_TRUE(version->param_types.empty());

    const Method *read = find_method("SDOReadData");
    EXPECT_EQ(read->result, ResultType::Short);
    EXPECT_EQ(std::vector<std::string>(read->param_names.begin(), read->param_names.end()),
              (std::vector<std::string>{"BoardNo", "Port", "NodeID", "Index", "SubIndex", "RData", "RSize", "Block"}));
    using A = ArgType;
    EXPECT_EQ(std::vector<A>(read->param_types.begin(), read->param_types.end()),
              (std::vector<A>{A::Short, A::Short, A::Short, A::Short, A::Short, A::BstrRef, A::ShortRef, A::Short}));

    const Method *write = find_method("SDOWriteData");
    EXPECT_EQ(std::vector<A>(write->param_types.begin(), write->param_types.end()),
              (std::vector<A>{A::Short, A::Short, A::Short, A::Short, A::Short, A::Long, A::BstrRef, A::Bstr,
                              A::Short}));

    const Method *mapping = find_method(42);
    EXPECT_EQ(std::string(mapping->param_names.back()), "MappingObject");
    EXPECT_EQ(mapping->param_types.back(), A::LongRef);

    const Method *floats = find_method("SetPDOFloat");
    EXPECT_EQ(std::vector<A>(floats->param_types.begin(), floats->param_types.end()),
              (std::vector<A>{A::Short, A::Short, A::Long, A::Short, A::Float, A::Float}));
    EXPECT_EQ(std::string(find_method("GetPDOByte")->param_names[10]), "Data_7");
    EXPECT_EQ(std::string(find_method("InitMaster")->param_names[5]), "wSDOTimeout");

    // The newest method, after the others; its times are shorts like NMTGuarding's.
    const Method *heartbeat = find_method(52);
    EXPECT_EQ(heartbeat->name, "NMTHeartbeat");
    EXPECT_EQ(heartbeat->result, ResultType::Short);
    EXPECT_EQ(std::vector<std::string>(heartbeat->param_names.begin(), heartbeat->param_names.end()),
              (std::vector<std::string>{"BoardNo", "Port", "NodeID", "ProducerTime", "ConsumerTime"}));
    EXPECT_EQ(std::vector<A>(heartbeat->param_types.begin(), heartbeat->param_types.end()),
              (std::vector<A>(5, A::Short)));
}

class DispatchTableCalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fake.loaded());
        ASSERT_TRUE(bind_master_library());
        fake.reset();
    }
    test::FakeMaster fake;
};

TEST_F(DispatchTableCalls, EveryMethodCallsItsExportOnceAndPassesItsCode) {
    const uint16_t driver_code = 0x1234; // a board driver's own code, passed through
    for (const Method &m : dispatch_methods()) {
        SCOPED_TRACE(std::string(m.name));
        fake.reset();
        fake.set_all_codes(driver_code);
        ArgumentSet set(m);
        test::StderrCapture capture; // WriteAO's box
        const auto result = m.invoke(set.args());
        ASSERT_TRUE(result);
        ASSERT_EQ(fake.call_count(), 1);
        const FakeCall call = fake.last();
        EXPECT_EQ(call.name, std::string(kExpected[m.dispid - 1].second));
        if (call.has_port) {
            EXPECT_EQ(call.port[0], 1);
            EXPECT_EQ(call.port[1], 1);
        }
        if (m.result == ResultType::Float) {
            EXPECT_EQ(result->type, ResultType::Float);
            EXPECT_EQ(result->version, 1.2f);
        } else {
            EXPECT_EQ(result->type, ResultType::Short);
            EXPECT_EQ(result->code, static_cast<Short>(driver_code));
        }
    }
}

TEST_F(DispatchTableCalls, ArgumentsKeepTheirOrder) {
    platform::UniqueBstr rdata;
    Short rsize = 0;
    const Argument args[] = {Argument::of(Short{2}),    Argument::of(Short{3}),    Argument::of(Short{4}),
                             Argument::of(Short{0x1018}), Argument::of(Short{5}), Argument::of(rdata.out()),
                             Argument::of(&rsize),      Argument::of(Short{1})};
    const auto result = find_method("SDOReadData")->invoke(std::span(args));
    ASSERT_TRUE(result);
    test::expect_call(fake.last(), "DOV_SDOReadData", {2, 3}, {4, 0x1018, 5, 1, 1, 1});
}

TEST_F(DispatchTableCalls, WrongCountOrTypeCallsNothing) {
    const Method *add = find_method("AddNode");
    const Argument two[] = {Argument::of(Short{0}), Argument::of(Short{1})};
    EXPECT_FALSE(add->invoke(std::span(two)));
    const Argument wrong_type[] = {Argument::of(Short{0}), Argument::of(Short{1}), Argument::of(Long{5})};
    EXPECT_FALSE(add->invoke(std::span(wrong_type)));
    EXPECT_FALSE(find_method(1)->invoke(std::span(two)));
    EXPECT_EQ(fake.call_count(), 0);
    const Argument right[] = {Argument::of(Short{0}), Argument::of(Short{1}), Argument::of(Short{5})};
    EXPECT_TRUE(add->invoke(std::span(right)));
    EXPECT_EQ(fake.call_count(), 1);
}

TEST(MasterEntries, BindingOrderAndFailureNames) {
    const auto &rows = master_entries();
    EXPECT_STREQ(rows[0].export_name, "DOV_GetVersion");
    EXPECT_STREQ(rows[0].failure_name, "API_GetDllVersion"); // not formed from the export name
    EXPECT_STREQ(rows[24].export_name, "DOV_SDOReadBlock");
    EXPECT_STREQ(rows[24].failure_name, "API_SDOReadBlock");
    EXPECT_STREQ(rows[25].export_name, "DOV_SDOWriteBlock");
    EXPECT_STREQ(rows[30].export_name, "DOV_ReadAI");
    for (std::size_t i = 1; i < kRequiredEntryCount; ++i) {
        EXPECT_EQ(std::string("API_") + (rows[i].export_name + 4), rows[i].failure_name) << i;
    }
    // The optional rows after them: no failure name, since their absence is none.
    ASSERT_EQ(rows.size(), kRequiredEntryCount + 17);
    EXPECT_STREQ(rows[31].export_name, "DOV_NMTHeartbeat");
    EXPECT_STREQ(rows[32].export_name, "DOV_LSSSetTimeouts");
    EXPECT_STREQ(rows[42].export_name, "DOV_LSSFastscan");
    EXPECT_STREQ(rows[46].export_name, "DOV_BootReadEvent");
    EXPECT_STREQ(rows[47].export_name, "DOV_ScanNodes");
    for (std::size_t i = kRequiredEntryCount; i < rows.size(); ++i) EXPECT_EQ(rows[i].failure_name, nullptr) << i;
}

} // namespace
