// The configuration record of InitMaster: 9 bytes (acceptance code, mask,
// baud index) kept module-wide between calls, as the last successful
// conversion, all zero when the module is loaded.
//
// Threads: InitMaster calls on any thread serialise on the record's lock,
// held from the conversion to the return of the library call.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "control/core/automation_types.h"
#include "tarnvik/tarnvik.h"

namespace quelvar {

using ConfigRecord = std::array<std::uint8_t, DOV_CONFIG_SIZE>;

// When AccCode and AccMask are both exactly 8 characters: bytes 0..3 become
// hex pairs 0..3 of AccCode, bytes 4..7 hex pairs 0..3 of AccMask, byte 8 the
// low byte of Baud, and the time-out argument is wSDOTimeout. Otherwise the
// record is left as it is and the time-out argument is 0. Returns the
// time-out argument.
std::uint16_t apply_init_master_conversion(ConfigRecord &record, std::string_view AccCode, std::string_view AccMask,
                                           Short Baud, Short wSDOTimeout);

// Holds the module-wide lock for its lifetime and gives the record.
class ConfigRecordAccess {
public:
    ConfigRecordAccess();
    ConfigRecord &record() { return *record_; }

private:
    std::lock_guard<std::mutex> lock_;
    ConfigRecord *record_;
};

} // namespace quelvar
