// What every method of the control shares: the port address, the ANSI text
// of string arguments, and the string outputs. Internal to the methods.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "control/core/automation_types.h"
#include "control/core/record_text.h"
#include "tarnvik/tarnvik.h"

namespace quelvar::detail {

// Argument widths toward the library.
inline std::uint8_t low_byte(Short value) { return static_cast<std::uint8_t>(value); }
inline std::uint16_t word(Short value) { return static_cast<std::uint16_t>(value); }
inline std::uint32_t sign_extended(Short value) { return static_cast<std::uint32_t>(static_cast<Long>(value)); }
inline std::uint32_t bits(Long value) { return static_cast<std::uint32_t>(value); }
inline Short result(std::uint16_t code) { return static_cast<Short>(code); }

// Board number then port number: the low bytes of the method's arguments.
using PortAddress = std::array<std::uint8_t, 2>;

inline PortAddress port_address(Short BoardNo, Short Port) {
    return {static_cast<std::uint8_t>(BoardNo), static_cast<std::uint8_t>(Port)};
}

// The ANSI text of a string argument as the method sees it: a C string, so
// it ends at the first zero character. Null is the empty string.
std::string ansi_text(Bstr text);

// Releases what `output` holds and leaves it empty (null). Null `output`:
// nothing happens.
void clear_string(Bstr *output);

// Releases what `output` holds and stores a new string with `text`. Null
// `output`: nothing happens.
void store_string(Bstr *output, std::string_view text);

// For the methods that hand back one message record as text: empties RData,
// runs `call(record)` with a zero-filled record and, when it returns 0,
// stores the record text in RData. Returns the call's code.
template <typename Call> Short with_record_text(Bstr *RData, Call call) {
    DOV_Msg record{};
    clear_string(RData);
    const std::uint16_t code = call(&record);
    if (code == 0) store_string(RData, record_text(record));
    return result(code);
}

} // namespace quelvar::detail
