// SDO abort codes the simulated devices answer with, by the devices' names
// (the values and their texts: canopen/sdo_aborts.h).
#pragma once

#include <cstdint>

#include "canopen/sdo_aborts.h"

namespace zsim::device::abort_code {

namespace abort = canopen::abort;

inline constexpr uint32_t toggle_not_alternated = abort::kToggleNotAlternated;
inline constexpr uint32_t sdo_timeout = abort::kTimedOut;
inline constexpr uint32_t invalid_command = abort::kUnknownCommand;
inline constexpr uint32_t invalid_block_size = abort::kInvalidBlockSize;
inline constexpr uint32_t invalid_sequence = abort::kInvalidSequence;
inline constexpr uint32_t unsupported_access = abort::kUnsupportedAccess;
inline constexpr uint32_t read_write_only = abort::kReadOfWriteOnly;
inline constexpr uint32_t write_read_only = abort::kWriteOfReadOnly;
inline constexpr uint32_t no_object = abort::kNoObject;
inline constexpr uint32_t not_mappable = abort::kNotMappable;
inline constexpr uint32_t pdo_length_exceeded = abort::kPdoLengthExceeded;
inline constexpr uint32_t parameter_incompatible = abort::kParameterIncompatible;
inline constexpr uint32_t length_mismatch = abort::kLengthMismatch;
inline constexpr uint32_t length_too_high = abort::kLengthTooHigh;
inline constexpr uint32_t length_too_low = abort::kLengthTooLow;
inline constexpr uint32_t no_sub_index = abort::kNoSubIndex;
inline constexpr uint32_t value_range = abort::kInvalidValue;
inline constexpr uint32_t value_too_high = abort::kValueTooHigh;
inline constexpr uint32_t value_too_low = abort::kValueTooLow;
inline constexpr uint32_t general_error = abort::kGeneralError;
inline constexpr uint32_t no_data = abort::kNoData;

} // namespace zsim::device::abort_code
