// The texts of the SDO abort codes.
#pragma once

#include <cstdint>

namespace texts {

// The meaning of a CiA 301 SDO abort code, or "unknown abort code".
const char *AbortText(uint32_t code);

} // namespace texts
