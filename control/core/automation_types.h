// The automation types of the control's methods, as its type library
// declares them: short (16-bit signed), long (32-bit signed), float (IEEE 754
// single) and BSTR, plus the by-reference forms (plain pointers).
#pragma once

#include <cstdint>

#include "platform/bstr/bstr.h"

namespace quelvar {

using Short = std::int16_t;
using Long = std::int32_t;
using Float = float;
using Bstr = platform::Bstr;

static_assert(sizeof(Float) == 4, "float is an IEEE 754 single");

} // namespace quelvar
