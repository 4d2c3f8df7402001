// One-call access to the CiA 401 digital and analogue channels of I/O nodes.
#pragma once

#include <cstdint>

#include "master/runtime/port_address.h"

namespace tarnvik {

inline constexpr uint16_t kDigitalInputs8 = 0x6000;
inline constexpr uint16_t kDigitalOutputs8 = 0x6200;
inline constexpr uint16_t kAnalogueInputs16 = 0x6401;
inline constexpr uint16_t kAnalogueOutputs16 = 0x6411;

uint16_t WriteDigitalOutput(PortAddress address, uint8_t node_id, uint8_t channel, uint8_t value);
uint16_t WriteAnalogueOutput(PortAddress address, uint8_t node_id, uint8_t channel, uint16_t value);
// `value` is written only when the result is 0.
uint16_t ReadDigitalInput(PortAddress address, uint8_t node_id, uint8_t channel, uint8_t &value);
uint16_t ReadAnalogueInput(PortAddress address, uint8_t node_id, uint8_t channel, uint16_t &value);

} // namespace tarnvik
