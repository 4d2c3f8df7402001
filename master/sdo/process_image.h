// The CiA 401 shortcuts: one expedited SDO transfer to the digital and
// analogue objects of an I/O node.
#pragma once

#include <cstdint>

#include "master/runtime/node_call.h"

namespace tarnvik {

inline constexpr uint16_t kDigitalInputs8 = 0x6000;
inline constexpr uint16_t kDigitalOutputs8 = 0x6200;
inline constexpr uint16_t kAnalogueInputs16 = 0x6401;
inline constexpr uint16_t kAnalogueOutputs16 = 0x6411;

uint16_t WriteDigitalOutput(NodeCall call, uint8_t channel, uint8_t value);
uint16_t WriteAnalogueOutput(NodeCall call, uint8_t channel, uint16_t value);
// The value is written only on 0.
uint16_t ReadDigitalInput(NodeCall call, uint8_t channel, uint8_t &value);
uint16_t ReadAnalogueInput(NodeCall call, uint8_t channel, uint16_t &value);

} // namespace tarnvik
