// The dispatch methods against the master library stand-in: the exact call
// each makes (export, port address, arguments in order, data bytes), the
// outputs it writes and the codes it returns.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "control/core/control_codes.h"
#include "control/core/library_binding.h"
#include "control/core/quelvar_methods.h"
#include "fake_master.h"

namespace {

using namespace quelvar;
using quelvar::test::expect_call;
using quelvar::test::input_of;
using quelvar::test::make_record;
using Bytes = std::vector<uint8_t>;

platform::UniqueBstr text(const char *ansi) { return platform::UniqueBstr(platform::bstr_from_ansi(ansi)); }
std::string ansi(const platform::UniqueBstr &s) { return platform::ansi_from_bstr(s.get()); }

class MethodsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fake.loaded());
        ASSERT_TRUE(bind_master_library());
        fake.reset();
    }

    test::FakeMaster fake;
};

// ---- Plain forwarding ----------------------------------------------------------

struct ForwardCase {
    const char *what;
    std::function<Short()> method;
    const char *export_name;
    std::vector<int> port; // empty: no port address
    std::vector<int64_t> args;
};

TEST_F(MethodsTest, ForwardsArgumentsInOrderWithLowBytePortAddress) {
    const ForwardCase cases[] = {
        {"ActiveBoard by value", [] { return ActiveBoard(3); }, "DOV_ActiveBoard", {}, {3}},
        {"ActiveBoard low byte", [] { return ActiveBoard(259); }, "DOV_ActiveBoard", {}, {3}},
        {"CloseBoard", [] { return CloseBoard(0x107); }, "DOV_CloseBoard", {}, {7}},
        {"InitPort", [] { return InitPort(259, 2); }, "DOV_InitPort", {3, 2}, {3, 2, 1}},
        {"ShutdownMaster", [] { return ShutdownMaster(3, 2); }, "DOV_ShutdownMaster", {3, 2}, {}},
        {"ShutdownMaster low bytes", [] { return ShutdownMaster(259, 0x102); }, "DOV_ShutdownMaster", {3, 2}, {}},
        {"AddNode", [] { return AddNode(0, 1, 5); }, "DOV_AddNode", {0, 1}, {5}},
        {"RemoveNode", [] { return RemoveNode(1, 4, 127); }, "DOV_RemoveNode", {1, 4}, {127}},
        {"SDOAbortTransmission", [] { return SDOAbortTransmission(2, 3, 0x105); }, "DOV_SDOAbortTransmission",
         {2, 3}, {5}},
        {"NMTChangeState", [] { return NMTChangeState(0, 1, 5, 0x81); }, "DOV_NMTChangeState", {0, 1}, {5, 0x81}},
        {"SendSYNC", [] { return SendSYNC(0, 1, 0x80, 100); }, "DOV_SendSYNC", {0, 1}, {0x80, 100}},
        {"SendSYNC long as received", [] { return SendSYNC(0, 1, 0x1FFFFFFF, -1); }, "DOV_SendSYNC", {0, 1},
         {0x1FFFFFFF, 0xFFFFFFFF}},
        {"NMTGuarding twice GuardTime", [] { return NMTGuarding(0, 1, 5, 100, 3); }, "DOV_NMTGuarding", {0, 1},
         {5, 100, 3, 100}},
        {"NMTGuarding sign-extended period", [] { return NMTGuarding(0, 1, 5, -1, 3); }, "DOV_NMTGuarding", {0, 1},
         {5, 0xFFFF, 3, 0xFFFFFFFF}},
        {"NMTHeartbeat", [] { return NMTHeartbeat(0, 1, 5, 100, 250); }, "DOV_NMTHeartbeat", {0, 1}, {5, 100, 250}},
        {"LSSSetTimeouts 16-bit times", [] { return LSSSetTimeouts(0, 1, 1000, -1); }, "DOV_LSSSetTimeouts", {0, 1},
         {1000, 0xFFFF}},
        {"LSSSwitchGlobal", [] { return LSSSwitchGlobal(0, 1, 0x101); }, "DOV_LSSSwitchGlobal", {0, 1}, {1}},
        {"LSSSwitchSelective 32 bits", [] { return LSSSwitchSelective(0, 2, 0x5A44, 0x191, 0x10000, -1); },
         "DOV_LSSSwitchSelective", {0, 2}, {0x5A44, 0x191, 0x10000, 0xFFFFFFFF}},
        {"LSSActivateBitTiming", [] { return LSSActivateBitTiming(0, 1, -1); }, "DOV_LSSActivateBitTiming", {0, 1},
         {0xFFFF}},
        {"LSSIdentifyRemoteSlave", [] { return LSSIdentifyRemoteSlave(0, 1, 1, 2, 3, 4, 5, -1); },
         "DOV_LSSIdentifyRemoteSlave", {0, 1}, {1, 2, 3, 4, 5, 0xFFFFFFFF}},
        {"LSSIdentifyNonConfigured", [] { return LSSIdentifyNonConfigured(1, 3); }, "DOV_LSSIdentifyNonConfigured",
         {1, 3}, {}},
        {"NMTHeartbeat 16-bit times", [] { return NMTHeartbeat(0x100, 0x102, 0x105, -1, -2); }, "DOV_NMTHeartbeat",
         {0, 2}, {5, 0xFFFF, 0xFFFE}},
        {"InstallPDO", [] { return InstallPDO(0, 1, 5, 0, 0x205, 255, 10, 20, 1); }, "DOV_InstallPDO", {0, 1},
         {5, 0, 0x205, 255, 10, 20, 1}},
        {"InstallPDO widths", [] { return InstallPDO(0, 1, 5, 1, -1, -1, -1, -2, 0x100); }, "DOV_InstallPDO",
         {0, 1}, {5, 1, 0xFFFFFFFF, 255, 0xFFFF, 0xFFFE, 0}},
        {"RxPDOConfig", [] { return RxPDOConfig(0, 1, 5, 0x205, 255, 1); }, "DOV_InstallPDO", {0, 1},
         {5, 0, 0x205, 255, 0, 0, 1}},
        {"TxPDOConfig", [] { return TxPDOConfig(0, 1, 5, 0x185, 254, 100, 1); }, "DOV_InstallPDO", {0, 1},
         {5, 1, 0x185, 254, 0, 100, 1}},
        {"RemovePDO", [] { return RemovePDO(0, 2, 9, 0x309); }, "DOV_RemovePDO", {0, 2}, {9, 0x309}},
        {"WriteDO", [] { return WriteDO(0, 1, 3, 1, 0x15A); }, "DOV_WriteDO", {0, 1}, {3, 1, 0x5A}},
        {"ResPDOCount", [] { return ResPDOCount(7, 4); }, "DOV_ResPDOCount", {7, 4}, {}},
    };
    for (const ForwardCase &c : cases) {
        SCOPED_TRACE(c.what);
        fake.reset();
        EXPECT_EQ(c.method(), 0);
        ASSERT_EQ(fake.call_count(), 1);
        const FakeCall call = fake.last();
        EXPECT_EQ(call.name, std::string(c.export_name));
        if (c.port.empty()) {
            EXPECT_EQ(call.has_port, 0);
        } else {
            EXPECT_EQ(call.port[0], c.port[0]);
            EXPECT_EQ(call.port[1], c.port[1]);
        }
        EXPECT_EQ(std::vector<int64_t>(call.args, call.args + call.arg_count), c.args);
    }
}

TEST_F(MethodsTest, GetVersionReturnsTheLibraryNumber) {
    EXPECT_EQ(GetVersion(), 1.2f);
    fake.set_version(-3.5f);
    EXPECT_EQ(GetVersion(), -3.5f);
    expect_call(fake.last(), "DOV_GetVersion", {}, {});
}

TEST_F(MethodsTest, ResPDOCountIsTheLibraryCount) {
    fake.set_code("DOV_ResPDOCount", 255);
    EXPECT_EQ(ResPDOCount(0, 1), 255);
}

// ---- InitMaster ----------------------------------------------------------------

TEST_F(MethodsTest, InitMasterConvertsStringsIntoTheKeptRecord) {
    auto code = text("00000000"), mask = text("FFFFFFFF");
    EXPECT_EQ(InitMaster(0x100, 1, code.get(), mask.get(), 8, 500), 0);
    FakeCall call = fake.last();
    expect_call(call, "DOV_InitMaster", {0, 1}, {1, 500});
    EXPECT_EQ(input_of(call), (Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 8}));

    // A string of another length: the record of the last conversion, time-out 0.
    auto short_code = text("1234567");
    fake.set_code("DOV_InitMaster", 11);
    EXPECT_EQ(InitMaster(0, 2, short_code.get(), mask.get(), 3, 700), 11);
    call = fake.last();
    expect_call(call, "DOV_InitMaster", {0, 2}, {1, 0});
    EXPECT_EQ(input_of(call), (Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 8}));

    // Null strings are empty strings.
    EXPECT_EQ(InitMaster(0, 2, nullptr, nullptr, 3, 700), 11);
    EXPECT_EQ(fake.last().args[1], 0);

    auto code2 = text("7f-1 AG1"), mask2 = text("000007FF");
    fake.set_code("DOV_InitMaster", 0);
    EXPECT_EQ(InitMaster(1, 3, code2.get(), mask2.get(), 0x104, -2), 0);
    call = fake.last();
    expect_call(call, "DOV_InitMaster", {1, 3}, {1, 0xFFFE});
    EXPECT_EQ(input_of(call), (Bytes{0x7F, 0xFF, 0x0A, 0x00, 0x00, 0x00, 0x07, 0xFF, 4}));
}

TEST_F(MethodsTest, InitMasterStringsEndAtTheirFirstZeroCharacter) {
    // Eight characters with a zero inside: the method sees a shorter string.
    const platform::OleChar with_zero[] = {u'1', u'1', u'1', u'1', 0, u'1', u'1', u'1'};
    platform::UniqueBstr code(platform::sys_alloc_string_len(with_zero, 8));
    auto mask = text("FFFFFFFF");
    EXPECT_EQ(InitMaster(0, 1, code.get(), mask.get(), 8, 500), 0);
    EXPECT_EQ(fake.last().args[1], 0);
}

// ---- Message record text -------------------------------------------------------

struct RecordMethodCase {
    const char *export_name;
    std::function<Short(Bstr *)> method;
};

const DOV_Msg kSegment = make_record(0, 0x59A, 0, 8, {0x00, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50});
const char *const kSegmentText = "0059A08004A4B4C4D4E4F50";

std::vector<RecordMethodCase> record_methods() {
    return {
        {"DOV_SDOReadData", [](Bstr *r) { Short size = 0; return SDOReadData(0, 1, 0x1A, 0x1008, 0, r, &size, 0); }},
        {"DOV_SDOReadSegment", [](Bstr *r) { return SDOReadSegment(0, 1, 0x1A, r); }},
        {"DOV_SDOWriteSegment", [](Bstr *r) { return SDOWriteSegment(0, 1, 0x1A, r, nullptr); }},
        {"DOV_ReadEMCY", [](Bstr *r) { return ReadEMCY(0, 1, r); }},
        {"DOV_RemotePDO", [](Bstr *r) { return RemotePDO(0, 1, 0x19A, r); }},
        {"DOV_ResponsePDO", [](Bstr *r) { return ResponsePDO(0, 1, r); }},
    };
}

TEST_F(MethodsTest, RecordTextReplacesRDataOnSuccess) {
    for (const RecordMethodCase &c : record_methods()) {
        SCOPED_TRACE(c.export_name);
        fake.reset();
        fake.set_record(kSegment);
        auto rdata = text("previous"); // released by the method
        EXPECT_EQ(c.method(rdata.out()), 0);
        EXPECT_EQ(ansi(rdata), kSegmentText);
        EXPECT_EQ(fake.last().name, std::string(c.export_name));
    }
}

TEST_F(MethodsTest, RecordTextMethodsLeaveRDataEmptyOnAnyOtherCode) {
    // The library fills its record on these codes too; the control shows nothing.
    for (uint16_t code : {90, 91, 92, 93, 100, 2, 0x1234}) {
        for (const RecordMethodCase &c : record_methods()) {
            SCOPED_TRACE(std::string(c.export_name) + " code " + std::to_string(code));
            fake.reset();
            fake.set_record(kSegment);
            fake.set_code(c.export_name, code);
            auto rdata = text("previous");
            EXPECT_EQ(c.method(rdata.out()), static_cast<Short>(code));
            EXPECT_EQ(rdata.get(), nullptr);
        }
    }
}

TEST_F(MethodsTest, NullRDataIsSkipped) {
    fake.set_record(kSegment);
    EXPECT_EQ(SDOReadSegment(0, 1, 0x1A, nullptr), 0);
    EXPECT_EQ(ResponsePDO(0, 1, nullptr), 0);
    EXPECT_EQ(fake.call_count(), 2);
}

// ---- SDO transfers -------------------------------------------------------------

TEST_F(MethodsTest, SDOReadDataMarshallingAndSize) {
    fake.set_record(make_record(0, 0x585, 0, 8, {0x43, 0x00, 0x10, 0x00, 0x91, 0x01, 0x0F, 0x00}));
    fake.set_out_value(0x12345);
    platform::UniqueBstr rdata;
    Short rsize = -1;
    EXPECT_EQ(SDOReadData(0, 1, 5, static_cast<Short>(0xA000), 0x101, rdata.out(), &rsize, 1), 0);
    expect_call(fake.last(), "DOV_SDOReadData", {0, 1}, {5, 0xA000, 1, 1, 1, 1});
    EXPECT_EQ(ansi(rdata), "00585084300100091010F00");
    EXPECT_EQ(rsize, 0x2345); // low 16 bits

    // Segmented upload opened: 90, RData empty, RSize unchanged.
    fake.set_code("DOV_SDOReadData", 90);
    rsize = -7;
    EXPECT_EQ(SDOReadData(0, 1, 5, 0x1008, 0, rdata.out(), &rsize, 0), 90);
    EXPECT_EQ(rdata.get(), nullptr);
    EXPECT_EQ(rsize, -7);
}

TEST_F(MethodsTest, SDOWriteDataHexPairsAndKeptRDataOnFailure) {
    struct {
        const char *sdata;
        Long size;
        Bytes bytes;
    } const cases[] = {
        {"0102", 2, {0x01, 0x02, 0x00, 0x00}},
        {"0102", 1, {0x01, 0x02, 0x00, 0x00}},
        {"A1B2C3D4", 4, {0xA1, 0xB2, 0xC3, 0xD4}},
        {"E8030000", 4, {0xE8, 0x03, 0x00, 0x00}},
        {"e8 3", 2, {0xE8, 0x03, 0x00, 0x00}},
        {"", 4, {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sdata);
        fake.reset();
        fake.set_record(make_record(0, 0x585, 0, 8, {0x60, 0x00, 0x20}));
        auto sdata = text(c.sdata);
        platform::UniqueBstr rdata;
        EXPECT_EQ(SDOWriteData(0, 1, 5, 0x2000, 1, c.size, rdata.out(), sdata.get(), 0), 0);
        const FakeCall call = fake.last();
        expect_call(call, "DOV_SDOWriteData", {0, 1}, {5, 0x2000, 1, c.size, 1, 1, 0});
        EXPECT_EQ(input_of(call), c.bytes);
        EXPECT_EQ(ansi(rdata), "00585086000200000000000");
    }

    // Segmented download accepted (91): the caller's string stays.
    fake.set_code("DOV_SDOWriteData", 91);
    auto sdata = text("0102030405060708090A");
    auto rdata = text("mine");
    EXPECT_EQ(SDOWriteData(0, 1, 5, 0x2000, 1, 10, rdata.out(), sdata.get(), 0), 91);
    EXPECT_EQ(ansi(rdata), "mine");

    // DataSize and Block as the library takes them.
    fake.set_code("DOV_SDOWriteData", 0);
    EXPECT_EQ(SDOWriteData(0, 1, 5, 0x2000, 1, -1, rdata.out(), sdata.get(), 0x101), 0);
    EXPECT_EQ(fake.last().args[3], 0xFFFFFFFF);
    EXPECT_EQ(fake.last().args[6], 1);
}

TEST_F(MethodsTest, SDOWriteSegmentSendsSevenHexPairs) {
    struct {
        const char *sdata;
        Bytes bytes;
    } const cases[] = {
        {"01020304050607", {1, 2, 3, 4, 5, 6, 7}},
        {"0102030405060708", {1, 2, 3, 4, 5, 6, 7}},
        {"ABC", {0xAB, 0x0C, 0, 0, 0, 0, 0}},
        {"", {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sdata);
        fake.reset();
        auto sdata = text(c.sdata);
        auto rdata = text("previous");
        EXPECT_EQ(SDOWriteSegment(0, 1, 5, rdata.out(), sdata.get()), 0);
        const FakeCall call = fake.last();
        expect_call(call, "DOV_SDOWriteSegment", {0, 1}, {5, 1, 1});
        EXPECT_EQ(input_of(call), c.bytes);
    }
}

TEST_F(MethodsTest, SDOReadBlockDeliversTextOnlyOnZero) {
    const std::string object = "Quelvar test object!"; // 20 bytes
    fake.set_block_data(Bytes(object.begin(), object.end()));
    platform::UniqueBstr rdata;
    EXPECT_EQ(SDOReadBlock(0, 1, 5, rdata.out()), 0);
    expect_call(fake.last(), "DOV_SDOReadBlock", {0, 1}, {5, 1});
    EXPECT_EQ(ansi(rdata), object);

    // More sub-blocks follow: nothing delivered.
    fake.set_code("DOV_SDOReadBlock", 92);
    EXPECT_EQ(SDOReadBlock(0, 1, 5, rdata.out()), 92);
    EXPECT_EQ(rdata.get(), nullptr);

    // Up to the first zero byte.
    fake.set_code("DOV_SDOReadBlock", 0);
    fake.set_block_data({'a', 'b', 0, 'c'});
    EXPECT_EQ(SDOReadBlock(0, 1, 5, rdata.out()), 0);
    EXPECT_EQ(ansi(rdata), "ab");

    // A full sub-block without a zero byte ends at the data's end.
    fake.set_block_data(Bytes(889, 'x'));
    EXPECT_EQ(SDOReadBlock(0, 1, 5, rdata.out()), 0);
    EXPECT_EQ(platform::sys_string_len(rdata.get()), 889u);
}

TEST_F(MethodsTest, SDOWriteBlockForwardsHexDataAndAckseq) {
    std::string digits;
    for (int i = 0; i < 1000; ++i) digits += "A5";
    auto sdata = text(digits.c_str());
    fake.set_out_value(127);
    for (uint16_t code : {93, 0}) {
        SCOPED_TRACE(code);
        fake.reset();
        fake.set_out_value(127);
        fake.set_code("DOV_SDOWriteBlock", code);
        Short ackseq = -1;
        EXPECT_EQ(SDOWriteBlock(0, 1, 5, &ackseq, sdata.get()), static_cast<Short>(code));
        const FakeCall call = fake.last();
        expect_call(call, "DOV_SDOWriteBlock", {0, 1}, {5, 1, 1});
        EXPECT_EQ(input_of(call), Bytes(889, 0xA5));
        EXPECT_EQ(ackseq, 127);
    }

    // Other codes leave Ackseq alone; short data is zero beyond its pairs.
    auto short_data = text("01020");
    for (uint16_t code : {95, 97, 98, 100}) {
        SCOPED_TRACE(code);
        fake.reset();
        fake.set_out_value(100);
        fake.set_code("DOV_SDOWriteBlock", code);
        Short ackseq = 42;
        EXPECT_EQ(SDOWriteBlock(0, 1, 5, &ackseq, short_data.get()), static_cast<Short>(code));
        Bytes expected(889, 0);
        expected[0] = 0x01;
        expected[1] = 0x02;
        EXPECT_EQ(input_of(fake.last()), expected);
        EXPECT_EQ(ackseq, 42);
    }
}

// ---- Typed SDO readers and writers ---------------------------------------------

TEST_F(MethodsTest, TypedSdoReadersStoreTheDecodedValue) {
    fake.set_record(make_record(0, 0x585, 0, 8, {0x4F, 0x00, 0x10, 0x00, 0x2A, 0x01, 0x00, 0x00}));
    Short s = -1;
    EXPECT_EQ(ReadSDOByte(0, 1, 5, 0x1000, 0, &s), 0);
    EXPECT_EQ(s, 298);
    expect_call(fake.last(), "DOV_SDOReadData", {0, 1}, {5, 0x1000, 0, 1, 1, 0});

    fake.set_record(make_record(0, 0x585, 0, 8, {0x43, 0x00, 0x10, 0x00, 0x34, 0x12, 0x00, 0x00}));
    EXPECT_EQ(ReadSDOShort(0, 1, 5, 0x1000, 0, &s), 0);
    EXPECT_EQ(s, 0x34);

    fake.set_record(make_record(0, 0x585, 0, 8, {0x4B, 0x00, 0x10, 0x00, 0xFE, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(ReadSDOShort(0, 1, 5, 0x1000, 0, &s), 0);
    EXPECT_EQ(s, -2);

    Long l = 0;
    fake.set_record(make_record(0, 0x585, 0, 8, {0x47, 0x00, 0x10, 0x00, 0x01, 0x02, 0x03, 0xFF}));
    EXPECT_EQ(ReadSDOThreeBytes(0, 1, 5, 0x1000, 0, &l), 0);
    EXPECT_EQ(l, static_cast<Long>(0xFF030201u));

    fake.set_record(make_record(0, 0x585, 0, 8, {0x43, 0x00, 0x10, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(ReadSDOLong(0, 1, 5, 0x1000, 0, &l), 0);
    EXPECT_EQ(l, -2);

    Float f = -1.0f;
    fake.set_record(make_record(0, 0x585, 0, 8, {0x43, 0x00, 0x10, 0x00, 0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(ReadSDOFloat(0, 1, 5, 0x1000, 0, &f), 0);
    EXPECT_EQ(f, 1.0f);
    fake.set_record(make_record(0, 0x585, 0, 8, {0x4B, 0x00, 0x10, 0x00, 0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(ReadSDOFloat(0, 1, 5, 0x1000, 0, &f), 0);
    EXPECT_EQ(f, 0.0f);
}

TEST_F(MethodsTest, TypedSdoReadersZeroTheirOutputOnEveryOtherOutcome) {
    // Abort returned with code 0: 200.
    fake.set_record(make_record(0, 0x585, 0, 8, {0x80, 0x00, 0x10, 0x00, 0x00, 0x00, 0x02, 0x06}));
    Long l = 77;
    EXPECT_EQ(ReadSDOLong(0, 1, 5, 0x1000, 0, &l), kCodeNotExpedited);
    EXPECT_EQ(l, 0);

    // DLC 0: 0 and value 0.
    fake.set_record(make_record(0, 0x585, 0, 0, {0x43, 0, 0, 0, 1, 2, 3, 4}));
    Short s = 77;
    EXPECT_EQ(ReadSDOShort(0, 1, 5, 0x1000, 0, &s), 0);
    EXPECT_EQ(s, 0);

    // Library failure (segmented answer, time-out): its code, value 0.
    fake.set_record(make_record(0, 0x585, 0, 8, {0x43, 0, 0, 0, 1, 2, 3, 4}));
    for (uint16_t code : {90, 100}) {
        fake.set_code("DOV_SDOReadData", code);
        Float f = 5.0f;
        EXPECT_EQ(ReadSDOFloat(0, 1, 5, 0x1000, 0, &f), static_cast<Short>(code));
        EXPECT_EQ(f, 0.0f);
        s = 77;
        EXPECT_EQ(ReadSDOByte(0, 1, 5, 0x1000, 0, &s), static_cast<Short>(code));
        EXPECT_EQ(s, 0);
    }
    EXPECT_EQ(ReadSDOThreeBytes(0, 1, 5, 0x1000, 0, nullptr), 100);
}

TEST_F(MethodsTest, TypedSdoWritersSendLittleEndianBytes) {
    struct {
        const char *what;
        std::function<Short()> method;
        uint32_t size;
        Bytes bytes;
    } const cases[] = {
        {"byte", [] { return WriteSDOByte(0, 1, 5, 0x2000, 1, 0x1A5); }, 1, {0xA5}},
        {"short", [] { return WriteSDOShort(0, 1, 5, 0x2000, 1, -2); }, 2, {0xFE, 0xFF}},
        {"three bytes", [] { return WriteSDOThreeBytes(0, 1, 5, 0x2000, 1, 0x12345678); }, 3, {0x78, 0x56, 0x34}},
        {"long", [] { return WriteSDOLong(0, 1, 5, 0x2000, 1, -2); }, 4, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"float", [] { return WriteSDOFloat(0, 1, 5, 0x2000, 1, 1.0f); }, 4, {0x00, 0x00, 0x80, 0x3F}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake.reset();
        EXPECT_EQ(c.method(), 0);
        const FakeCall call = fake.last();
        expect_call(call, "DOV_SDOWriteData", {0, 1}, {5, 0x2000, 1, c.size, 1, 1, 0});
        EXPECT_EQ(Bytes(call.input, call.input + c.size), c.bytes);
    }
    fake.set_code("DOV_SDOWriteData", 100);
    EXPECT_EQ(WriteSDOLong(0, 1, 5, 0x2000, 1, 1), 100);
}

// ---- NMT state, process image ----------------------------------------------------

TEST_F(MethodsTest, NMTGetStateWritesStateWhateverTheCode) {
    Short state = -1;
    fake.set_out_value(0xFF);
    EXPECT_EQ(NMTGetState(0, 1, 5, &state), 0);
    expect_call(fake.last(), "DOV_NMTGetState", {0, 1}, {5, 1});
    EXPECT_EQ(state, 255); // zero-extended

    fake.set_code("DOV_NMTGetState", 55);
    fake.set_out_value(5);
    EXPECT_EQ(NMTGetState(0, 1, 5, &state), 55);
    EXPECT_EQ(state, 5);

    // The library failed before setting the byte: 0.
    fake.set_outputs_on_failure(false);
    fake.set_code("DOV_NMTGetState", 100);
    EXPECT_EQ(NMTGetState(0, 1, 5, &state), 100);
    EXPECT_EQ(state, 0);
}

// ---- Layer setting services ------------------------------------------------------

TEST_F(MethodsTest, LSSConfirmationsWriteTheirErrorBytesOnSuccessAndRefusal) {
    Short error = -1, specific = -1;
    fake.set_out_value(0x0000);
    EXPECT_EQ(LSSConfigureNodeID(0, 1, 0x105, &error, &specific), 0);
    expect_call(fake.last(), "DOV_LSSConfigureNodeID", {0, 1}, {5, 1, 1});
    EXPECT_EQ(error, 0);
    EXPECT_EQ(specific, 0);

    fake.set_code("DOV_LSSConfigureBitTiming", DOV_LSS_REFUSED);
    fake.set_out_value(0x07FF);
    EXPECT_EQ(LSSConfigureBitTiming(0, 1, 0, 2, &error, &specific), DOV_LSS_REFUSED);
    expect_call(fake.last(), "DOV_LSSConfigureBitTiming", {0, 1}, {0, 2, 1, 1});
    EXPECT_EQ(error, 255);
    EXPECT_EQ(specific, 7);

    // Any other code leaves them, whatever the library wrote.
    error = specific = -1;
    fake.set_code("DOV_LSSStoreConfiguration", DOV_ERR_TIMEOUT);
    EXPECT_EQ(LSSStoreConfiguration(0, 1, &error, &specific), DOV_ERR_TIMEOUT);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(specific, -1);
    EXPECT_EQ(LSSStoreConfiguration(0, 1, nullptr, nullptr), DOV_ERR_TIMEOUT);
}

TEST_F(MethodsTest, LSSInquireAndFastscanHandBackTheir32Bits) {
    Long value = 1;
    fake.set_out_value(0xFFFFFFFE);
    EXPECT_EQ(LSSInquire(0, 1, 3, &value), 0);
    expect_call(fake.last(), "DOV_LSSInquire", {0, 1}, {3, 1});
    EXPECT_EQ(value, -2);

    // Known parts are read from the references the mask names, the address
    // found is written into all four.
    Long vendor = 0x5A44, product = -1, revision = 7, serial = 9;
    fake.set_out_value(0x100);
    EXPECT_EQ(LSSFastscan(0, 1, 0x3, &vendor, &product, &revision, &serial), 0);
    expect_call(fake.last(), "DOV_LSSFastscan", {0, 1}, {0x5A44, 0xFFFFFFFF, 7, 9, 3, 1});
    EXPECT_EQ(vendor, 0x100);
    EXPECT_EQ(product, 0x101);
    EXPECT_EQ(revision, 0x102);
    EXPECT_EQ(serial, 0x103);

    fake.set_code("DOV_LSSFastscan", DOV_ERR_TIMEOUT);
    fake.set_code("DOV_LSSInquire", DOV_ERR_TIMEOUT);
    EXPECT_EQ(LSSFastscan(0, 1, 0, &vendor, nullptr, nullptr, &serial), DOV_ERR_TIMEOUT);
    EXPECT_EQ(LSSInquire(0, 1, 4, &value), DOV_ERR_TIMEOUT);
    EXPECT_EQ(vendor, 0x100);
    EXPECT_EQ(serial, 0x103);
    EXPECT_EQ(value, -2);
}

TEST_F(MethodsTest, BootMethodsPassThePathAndHandBackStatesAndTexts) {
    auto path = text("C:\\net\\master.dcf");
    EXPECT_EQ(BootStart(0, 1, path.get()), 0);
    expect_call(fake.last(), "DOV_BootStart", {0, 1}, {1, 0});
    const std::string sent = "C:\\net\\master.dcf";
    EXPECT_EQ(input_of(fake.last()), (Bytes(sent.begin(), sent.end())));
    EXPECT_EQ(BootStop(0, 1), 0);
    expect_call(fake.last(), "DOV_BootStop", {0, 1}, {});

    Short state = -1;
    auto error = text("previous");
    fake.set_out_value(DOV_BOOT_NODE_WRONG_IDENTITY);
    EXPECT_EQ(BootNodeState(0, 1, 5, &state, error.out()), 0);
    expect_call(fake.last(), "DOV_BootNodeState", {0, 1}, {5, 1, 1, DOV_BOOT_TEXT_SIZE});
    EXPECT_EQ(state, DOV_BOOT_NODE_WRONG_IDENTITY);
    EXPECT_EQ(ansi(error), "the error");

    Short node = -1;
    auto event = text("previous");
    fake.set_out_value(DOV_BOOT_NODE_OPERATIONAL);
    EXPECT_EQ(BootReadEvent(0, 1, 250, &node, &state, event.out()), 0);
    expect_call(fake.last(), "DOV_BootReadEvent", {0, 1}, {250, 1});
    EXPECT_EQ(node, 5);
    EXPECT_EQ(state, DOV_BOOT_NODE_OPERATIONAL);
    EXPECT_EQ(ansi(event), "node 5: operational");

    // Outputs only on 0.
    fake.set_code("DOV_BootReadEvent", DOV_ERR_TIMEOUT);
    node = state = -1;
    EXPECT_EQ(BootReadEvent(0, 1, 0, &node, &state, event.out()), DOV_ERR_TIMEOUT);
    EXPECT_EQ(node, -1);
    EXPECT_EQ(ansi(event), "node 5: operational");
}

TEST_F(MethodsTest, ScanNodesGivesTheIdsThatAnswered) {
    auto found = text("previous");
    EXPECT_EQ(ScanNodes(0, 1, 250, found.out()), 0);
    expect_call(fake.last(), "DOV_ScanNodes", {0, 1}, {0, 0, 250, 1});  // every id 1..127
    EXPECT_EQ(ansi(found), "2,5");
    fake.set_code("DOV_ScanNodes", DOV_ERR_NOT_RUNNING);
    EXPECT_EQ(ScanNodes(0, 1, -1, found.out()), DOV_ERR_NOT_RUNNING);
    expect_call(fake.last(), "DOV_ScanNodes", {0, 1}, {0, 0, 0xFFFF, 1});
    EXPECT_EQ(ansi(found), "") << "emptied on a failure";
}

TEST_F(MethodsTest, ReadInputsStoreOnlyOnSuccess) {
    Short value = -1;
    fake.set_out_value(0x81);
    EXPECT_EQ(ReadDI(0, 1, 3, 1, &value), 0);
    expect_call(fake.last(), "DOV_ReadDI", {0, 1}, {3, 1, 1});
    EXPECT_EQ(value, 129);

    fake.set_out_value(0xABCD);
    EXPECT_EQ(ReadAI(0, 1, 3, 2, &value), 0);
    expect_call(fake.last(), "DOV_ReadAI", {0, 1}, {3, 2, 1});
    EXPECT_EQ(value, static_cast<Short>(0xABCD));

    fake.set_code("DOV_ReadDI", 55);
    fake.set_code("DOV_ReadAI", 90);
    value = 7;
    EXPECT_EQ(ReadDI(0, 1, 3, 1, &value), 55);
    EXPECT_EQ(ReadAI(0, 1, 3, 1, &value), 90);
    EXPECT_EQ(value, 7);
}

TEST_F(MethodsTest, WriteAOShowsTheValueBeforeTheCall) {
    fake.set_echo(true);
    struct {
        Short value;
        const char *shown;
        int64_t sent;
    } const cases[] = {{1000, "3E8", 1000}, {-1, "FFFF", 0xFFFF}, {0, "0", 0}};
    for (const auto &c : cases) {
        test::StderrCapture capture;
        EXPECT_EQ(WriteAO(0, 1, 3, 2, c.value), 0);
        EXPECT_EQ(capture.take(), std::string("[InSDO_Temp] ") + c.shown + "\n[fake] DOV_WriteAO\n");
        expect_call(fake.last(), "DOV_WriteAO", {0, 1}, {3, 2, c.sent});
    }
}

// ---- PDOs ----------------------------------------------------------------------

TEST_F(MethodsTest, MappingPDONeedsEightHexDigits) {
    struct {
        uint32_t entry;
        Short code;
        Bytes bytes; // empty: no call
    } const cases[] = {
        {0x60000108, 0, {0x08, 0x01, 0x00, 0x60}},
        {0x10000000, 0, {0x00, 0x00, 0x00, 0x10}},
        {0x80000000, 0, {0x00, 0x00, 0x00, 0x80}},
        {0x0FFFFFFF, kCodeBadMappingEntry, {}},
        {0x00050008, kCodeBadMappingEntry, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        fake.reset();
        Long entry = static_cast<Long>(c.entry);
        EXPECT_EQ(MappingPDO(0, 1, 5, 1, 0x185, 1, &entry), c.code);
        EXPECT_EQ(entry, static_cast<Long>(c.entry)); // never written
        if (c.bytes.empty()) {
            EXPECT_EQ(fake.call_count(), 0);
        } else {
            const FakeCall call = fake.last();
            expect_call(call, "DOV_MappingPDO", {0, 1}, {5, 1, 0x185, 1, 1});
            EXPECT_EQ(input_of(call), c.bytes);
        }
    }
    EXPECT_EQ(MappingPDO(0, 1, 5, 1, 0x185, 1, nullptr), kCodeBadMappingEntry);
    EXPECT_EQ(fake.call_count(), 0);
}

TEST_F(MethodsTest, WritePDOLengthRule) {
    auto sdata = text("A1B2C3");
    EXPECT_EQ(WritePDO(0, 1, 0x205, sdata.get(), 3, 2), 0);
    FakeCall call = fake.last();
    expect_call(call, "DOV_WritePDO", {0, 1}, {0x205, 1, 3, 2});
    EXPECT_EQ(input_of(call), (Bytes{0xA1, 0xB2, 0, 0, 0, 0, 0, 0}));

    EXPECT_EQ(WritePDO(0, 1, 0x205, sdata.get(), 0, 8), 0);
    EXPECT_EQ(input_of(fake.last()), (Bytes{0xA1, 0xB2, 0xC3, 0, 0, 0, 0, 0}));

    fake.reset();
    for (Short length : {0, 9, -1, 257}) EXPECT_EQ(WritePDO(0, 1, 0x205, sdata.get(), 0, length), 0);
    EXPECT_EQ(fake.call_count(), 0);

    fake.set_code("DOV_WritePDO", 78);
    EXPECT_EQ(WritePDO(0, 1, 0x205, sdata.get(), 0, 1), 78);
}

TEST_F(MethodsTest, TypedPdoSettersWriteFromOffsetZero) {
    EXPECT_EQ(SetPDOShort(0, 1, 0x205, 2, 0x102, 0x304, 0x506, 0x708), 0);
    FakeCall call = fake.last();
    expect_call(call, "DOV_WritePDO", {0, 1}, {0x205, 1, 0, 4});
    EXPECT_EQ(input_of(call), (Bytes{0x02, 0x01, 0x04, 0x03, 0, 0, 0, 0}));

    EXPECT_EQ(SetPDOFloat(0, 1, 0x205, 2, 1.0f, 2.0f), 0);
    call = fake.last();
    expect_call(call, "DOV_WritePDO", {0, 1}, {0x205, 1, 0, 8});
    EXPECT_EQ(input_of(call), (Bytes{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40}));

    EXPECT_EQ(SetPDOLong(0, 1, 0x205, 1, 0x11223344, 5), 0);
    EXPECT_EQ(input_of(fake.last()), (Bytes{0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0}));

    EXPECT_EQ(SetPDOByte(0, 1, 0x205, 8, 1, 2, 3, 4, 5, 6, 7, 0x108), 0);
    call = fake.last();
    expect_call(call, "DOV_WritePDO", {0, 1}, {0x205, 1, 0, 8});
    EXPECT_EQ(input_of(call), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    fake.reset();
    EXPECT_EQ(SetPDOLong(0, 1, 0x205, 3, 1, 2), 0);
    EXPECT_EQ(SetPDOByte(0, 1, 0x205, 256, 1, 2, 3, 4, 5, 6, 7, 8), 0);
    EXPECT_EQ(SetPDOShort(0, 1, 0x205, 0, 1, 2, 3, 4), 0);
    EXPECT_EQ(SetPDOFloat(0, 1, 0x205, 3, 1.0f, 2.0f), 0);
    EXPECT_EQ(fake.call_count(), 0);

    fake.set_code("DOV_WritePDO", 2);
    EXPECT_EQ(SetPDOShort(0, 1, 0x205, 1, 1, 2, 3, 4), 2);
}

TEST_F(MethodsTest, TypedPdoGettersUnpackTheRemoteAnswer) {
    fake.set_record(make_record(0, 0x185, 0, 3, {0x01, 0x02, 0x03}));
    Short s[4] = {-1, -1, -1, -1};
    EXPECT_EQ(GetPDOShort(0, 1, 0x185, &s[0], &s[1], &s[2], &s[3]), 0);
    expect_call(fake.last(), "DOV_RemotePDO", {0, 1}, {0x185, 1});
    EXPECT_EQ(s[0], 0x0201);
    EXPECT_EQ(s[1], -1);

    fake.set_record(make_record(0, 0x185, 0, 8, {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(GetPDOShort(0, 1, 0x185, &s[0], &s[1], &s[2], &s[3]), 0);
    EXPECT_EQ(s[3], 0x0807);

    Short b[8] = {};
    EXPECT_EQ(GetPDOByte(0, 1, 0x185, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], nullptr), 0);
    EXPECT_EQ(b[6], 7);
    EXPECT_EQ(b[7], 0);

    fake.set_record(make_record(1, 0x1800185, 0, 8, {0x00, 0x00, 0x80, 0xBF, 0xFE, 0xFF, 0xFF, 0xFF}));
    Long l[2] = {};
    EXPECT_EQ(GetPDOLong(0, 1, 0x1800185, &l[0], &l[1]), 0);
    EXPECT_EQ(l[1], -2);
    Float f[2] = {};
    EXPECT_EQ(GetPDOFloat(0, 1, 0x1800185, &f[0], &f[1]), 0);
    EXPECT_EQ(f[0], -1.0f);

    // A failed request changes no output.
    fake.set_code("DOV_RemotePDO", 100);
    s[0] = 9;
    EXPECT_EQ(GetPDOShort(0, 1, 0x185, &s[0], &s[1], &s[2], &s[3]), 100);
    EXPECT_EQ(s[0], 9);
}

} // namespace
