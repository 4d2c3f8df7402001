// The object dictionary a device starts with, built from its configuration:
// the CiA 301 communication objects, the PDO parameters and the CiA 401 I/O.
#pragma once

#include "device_config.h"
#include "object_dictionary.h"

namespace zsim::device {

ObjectDictionary build_dictionary(const DeviceConfig &config);

// The byte at offset i of the domain object 0x2000 as created (a pattern
// with period 251, so that shifted data never matches).
inline uint8_t domain_pattern(std::size_t i) { return static_cast<uint8_t>(i % 251); }

} // namespace zsim::device
