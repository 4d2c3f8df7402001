// Test access to the master library stand-in (fake_tarnvik/): its recorder
// and script functions, found by name in the library that the control binds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "control/core/library_binding.h"
#include "fake_tarnvik/fake_tarnvik.h"
#include "platform/platform.h"

namespace quelvar::test {

class FakeMaster {
public:
    // The library the binding step loads by name (a fake directory is first
    // on the search path of these tests).
    FakeMaster() : FakeMaster(master_library_file_name()) {}

    explicit FakeMaster(const char *file_name) : handle_(platform::open_library(file_name)) {
        load(reset_, "Fake_Reset");
        load(call_count_, "Fake_CallCount");
        load(get_call_, "Fake_GetCall");
        load(set_code_, "Fake_SetCode");
        load(set_record_, "Fake_SetRecord");
        load(set_out_value_, "Fake_SetOutValue");
        load(set_outputs_on_failure_, "Fake_SetOutputsOnFailure");
        load(set_block_data_, "Fake_SetBlockData");
        load(set_version_, "Fake_SetVersion");
        load(set_echo_, "Fake_SetEcho");
    }

    bool loaded() const { return complete_; }
    void reset() { reset_(); }
    int call_count() { return call_count_(); }
    FakeCall call(int index) {
        FakeCall result{};
        EXPECT_EQ(get_call_(index, &result), 1) << "no call " << index;
        return result;
    }
    FakeCall last() { return call(call_count() - 1); }
    void set_code(const char *export_name, uint16_t code) { set_code_(export_name, code); }
    void set_record(const DOV_Msg &record) { set_record_(&record); }
    void set_out_value(uint32_t value) { set_out_value_(value); }
    void set_outputs_on_failure(bool write) { set_outputs_on_failure_(write ? 1 : 0); }
    void set_block_data(const std::vector<uint8_t> &data) {
        set_block_data_(data.data(), static_cast<uint32_t>(data.size()));
    }
    void set_version(float version) { set_version_(version); }
    void set_echo(bool on) { set_echo_(on ? 1 : 0); }
    // Every export answers `code` (DOV_ResPDOCount: that count).
    void set_all_codes(uint16_t code) {
        for (const EntryName &row : master_entries()) set_code_(row.export_name, code);
    }

private:
    template <typename F> void load(F &function, const char *name) {
        function = reinterpret_cast<F>(platform::find_symbol(handle_, name));
        if (function == nullptr) complete_ = false;
    }

    void *handle_;
    bool complete_ = handle_ != nullptr;
    Fake_Reset_t reset_ = nullptr;
    Fake_CallCount_t call_count_ = nullptr;
    Fake_GetCall_t get_call_ = nullptr;
    Fake_SetCode_t set_code_ = nullptr;
    Fake_SetRecord_t set_record_ = nullptr;
    Fake_SetOutValue_t set_out_value_ = nullptr;
    Fake_SetOutputsOnFailure_t set_outputs_on_failure_ = nullptr;
    Fake_SetBlockData_t set_block_data_ = nullptr;
    Fake_SetVersion_t set_version_ = nullptr;
    Fake_SetEcho_t set_echo_ = nullptr;
};

// A message record with the fields the control reads.
inline DOV_Msg make_record(uint8_t format, uint32_t cob_id, uint8_t rtr, uint8_t dlc,
                           std::initializer_list<uint8_t> data) {
    DOV_Msg record{};
    record.Format = format;
    record.CobId = cob_id;
    record.Rtr = rtr;
    record.Dlc = dlc;
    std::size_t i = 0;
    for (uint8_t byte : data) {
        if (i < sizeof record.Data) record.Data[i++] = byte;
    }
    return record;
}

// Checks name, port address bytes (when given) and the scalar arguments.
inline void expect_call(const FakeCall &call, const std::string &name, std::initializer_list<int> port,
                        std::initializer_list<int64_t> args) {
    EXPECT_EQ(call.name, name);
    if (port.size() == 2) {
        ASSERT_EQ(call.has_port, 1) << name;
        EXPECT_EQ(call.port[0], *port.begin()) << name << " board";
        EXPECT_EQ(call.port[1], *(port.begin() + 1)) << name << " port";
    } else {
        EXPECT_EQ(call.has_port, 0) << name;
    }
    EXPECT_EQ(std::vector<int64_t>(call.args, call.args + call.arg_count), std::vector<int64_t>(args)) << name;
}

inline std::vector<uint8_t> input_of(const FakeCall &call) {
    return std::vector<uint8_t>(call.input, call.input + call.input_len);
}

// Captures what the message boxes (and the fake's echo) write to stderr.
class StderrCapture {
public:
    StderrCapture() { testing::internal::CaptureStderr(); }
    ~StderrCapture() {
        if (!taken_) testing::internal::GetCapturedStderr();
    }
    std::string take() {
        taken_ = true;
        return testing::internal::GetCapturedStderr();
    }

private:
    bool taken_ = false;
};

} // namespace quelvar::test
