// SDO abort codes the simulated devices answer with (CiA 301 values).
#pragma once

#include <cstdint>

namespace zsim::device::abort_code {

inline constexpr uint32_t toggle_not_alternated = 0x05030000;
inline constexpr uint32_t sdo_timeout = 0x05040000;
inline constexpr uint32_t invalid_command = 0x05040001;
inline constexpr uint32_t invalid_block_size = 0x05040002;
inline constexpr uint32_t invalid_sequence = 0x05040003;
inline constexpr uint32_t unsupported_access = 0x06010000;
inline constexpr uint32_t read_write_only = 0x06010001;
inline constexpr uint32_t write_read_only = 0x06010002;
inline constexpr uint32_t no_object = 0x06020000;
inline constexpr uint32_t not_mappable = 0x06040041;
inline constexpr uint32_t pdo_length_exceeded = 0x06040042;
inline constexpr uint32_t parameter_incompatible = 0x06040043;
inline constexpr uint32_t length_mismatch = 0x06070010;
inline constexpr uint32_t length_too_high = 0x06070012;
inline constexpr uint32_t length_too_low = 0x06070013;
inline constexpr uint32_t no_sub_index = 0x06090011;
inline constexpr uint32_t value_range = 0x06090030;
inline constexpr uint32_t value_too_high = 0x06090031;
inline constexpr uint32_t value_too_low = 0x06090032;
inline constexpr uint32_t general_error = 0x08000000;
inline constexpr uint32_t no_data = 0x08000024;

} // namespace zsim::device::abort_code
