// Hexadecimal input strings: the byte buffers that the control builds from
// the hex text of its string arguments.
//
// A hex pair is two consecutive characters read as one base-16 number the way
// strtoul reads a two-character string: leading white space and one sign are
// accepted, reading stops at the first character that is not a hexadecimal
// digit (either case), no digit gives 0, a minus sign negates (modulo 2^32),
// and the low 8 bits form the byte. "7f" gives 0x7F, "A" at the end 0x0A,
// "G1" 0, "1G" 0x01, "-1" 0xFF. Positions at or beyond the end of the text,
// and a zero character, count as the end of the string: nothing past the end
// is read.
//
// Threads: pure functions, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "canopen/sdo.h"

namespace quelvar {

// Byte from characters `position` and `position` + 1 of `text`.
std::uint8_t hex_pair(std::string_view text, std::size_t position);

// SDO download data (SDOWriteData, SDOWriteSegment): 1000 zero bytes, the
// first 999 characters of `text` copied in, then bytes 0 .. pair_count - 1
// overwritten with hex pairs 0 .. pair_count - 1 (pair i is characters 2i and
// 2i + 1). pair_count is at most 1000.
inline constexpr std::size_t kSdoDownloadBufferBytes = 1000;
std::array<std::uint8_t, kSdoDownloadBufferBytes> sdo_download_data(std::string_view text, std::size_t pair_count);

// Block download data (SDOWriteBlock): the hex pairs of `text`, two digits per
// byte (an odd last digit is a pair with the end), at most kBlockDataBytes,
// in a zero-filled buffer. The buffer is larger than one sub-block of 127
// segments, so that a library that trusts a server granting up to 255
// segments per sub-block never reads past it.
inline constexpr std::size_t kBlockDataBytes = canopen::sdo::kBlockUploadBytes;
inline constexpr std::size_t kBlockBufferBytes = 255 * canopen::sdo::kSegmentBytes;
std::array<std::uint8_t, kBlockBufferBytes> block_download_data(std::string_view text);

// PDO and frame data (WritePDO, SendFrame): 8 zero bytes, bytes
// 0 .. count - 1 from hex pairs 0 .. count - 1 of `text`. count is at most 8.
std::array<std::uint8_t, 8> pdo_hex_data(std::string_view text, std::size_t count);

} // namespace quelvar
