// Emergency producer: the EMCY frame and the bookkeeping CiA 301 asks for in
// the error register (0x1001) and the pre-defined error field (0x1003).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "can_frame.h"
#include "canopen/emergency.h"
#include "object_dictionary.h"

namespace zsim::device {

inline constexpr uint16_t emcy_life_guard = canopen::emergency::kLifeGuardError;  // or heartbeat error
inline constexpr uint16_t emcy_pdo_length = canopen::emergency::kPdoLengthError;  // PDO not processed
inline constexpr uint8_t error_register_generic = canopen::emergency::kRegisterGeneric;
inline constexpr uint8_t error_register_communication = canopen::emergency::kRegisterCommunication;
inline constexpr uint8_t error_field_depth = 8;       // sub-indices of 0x1003

// Records an emergency in the dictionary: 0x1001 becomes `error_register`;
// an error code other than 0 (error reset) enters 0x1003 as its newest
// entry (sub-index 1, older entries move down, the oldest falls off), with
// the first two manufacturer bytes as the additional information. Returns
// the frame to send on the EMCY COB-ID (0x1014), or nothing when the object
// is marked not valid (bit 31) or missing.
std::optional<CanFrame> raise_emergency(ObjectDictionary &od, uint16_t error_code, uint8_t error_register,
                                        const std::array<uint8_t, 5> &manufacturer);

// Adds dictionary entries for 0x1001 and 0x1003.
void define_error_objects(ObjectDictionary &od);

} // namespace zsim::device
