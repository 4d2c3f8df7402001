// The text form of a message record that the control hands to scripts.
//
// Fields, concatenated without separators: the format byte in decimal, the
// COB-ID (all 32 bits) in upper-case hexadecimal with at least four digits,
// the RTR byte in decimal, the DLC byte in decimal as received, then two
// upper-case hexadecimal digits per data byte, D0 first, for the first DLC
// bytes but never more than the record's eight. Example: format 0, COB-ID
// 0x585, RTR 0, DLC 8, data 43 00 10 00 91 01 0F 00 give
// "00585084300100091010F00". At most 33 characters.
//
// Threads: pure function, any thread.
#pragma once

#include <string>

#include "tarnvik/tarnvik.h"

namespace quelvar {

std::string record_text(const DOV_Msg &record);

} // namespace quelvar
