// The CiA 401 shortcuts: one expedited SDO transfer to the digital and
// analogue objects of an I/O node.
#pragma once

#include <cstdint>

#include "canopen/objects.h"
#include "master/runtime/node_call.h"

namespace tarnvik {

using canopen::object::kAnalogueInputs16;
using canopen::object::kAnalogueOutputs16;
using canopen::object::kDigitalInputs8;
using canopen::object::kDigitalOutputs8;

uint16_t WriteDigitalOutput(NodeCall call, uint8_t channel, uint8_t value);
uint16_t WriteAnalogueOutput(NodeCall call, uint8_t channel, uint16_t value);
// The value is written only on 0.
uint16_t ReadDigitalInput(NodeCall call, uint8_t channel, uint8_t &value);
uint16_t ReadAnalogueInput(NodeCall call, uint8_t channel, uint16_t &value);

} // namespace tarnvik
