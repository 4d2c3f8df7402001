// CiA 301 words for emergency messages.
#pragma once

#include <cstdint>
#include <string>

namespace texts {

// The class of an emergency error code ("communication: life guard error").
std::string ErrorCodeText(uint16_t code);

// The set bits of an error register ("generic, communication").
std::string ErrorRegisterText(uint8_t reg);

} // namespace texts
