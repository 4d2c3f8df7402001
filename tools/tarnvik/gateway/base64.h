// Base64 (RFC 2045 alphabet, '=' padding, one line): the form of octet
// strings, unicode strings and domains in CiA 309-3 ASCII commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli::gateway {

std::string Base64Encode(const std::vector<uint8_t> &data);
// Nothing when `text` is not base64 (a character outside the alphabet,
// padding in the middle, a length that is not a multiple of four).
std::optional<std::vector<uint8_t>> Base64Decode(const std::string &text);

} // namespace cli::gateway
