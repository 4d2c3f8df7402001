#include "master/sdo/process_image.h"

#include "master/sdo/sdo_transfers.h"

namespace tarnvik {

uint16_t WriteDigitalOutput(PortAddress address, uint8_t node_id, uint8_t channel, uint8_t value) {
    DOV_Msg response;
    return SdoWriteData(address, node_id, kDigitalOutputs8, channel, 1, response, &value, 0);
}

uint16_t WriteAnalogueOutput(PortAddress address, uint8_t node_id, uint8_t channel, uint16_t value) {
    DOV_Msg response;
    const uint8_t bytes[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
    return SdoWriteData(address, node_id, kAnalogueOutputs16, channel, 2, response, bytes, 0);
}

uint16_t ReadDigitalInput(PortAddress address, uint8_t node_id, uint8_t channel, uint8_t &value) {
    DOV_Msg response;
    uint32_t size = 0;
    const uint16_t code = SdoReadData(address, node_id, kDigitalInputs8, channel, response, size, 0);
    if (code == 0) value = response.Data[4];
    return code;
}

uint16_t ReadAnalogueInput(PortAddress address, uint8_t node_id, uint8_t channel, uint16_t &value) {
    DOV_Msg response;
    uint32_t size = 0;
    const uint16_t code = SdoReadData(address, node_id, kAnalogueInputs16, channel, response, size, 0);
    if (code == 0) value = static_cast<uint16_t>(response.Data[4] | (response.Data[5] << 8));
    return code;
}

} // namespace tarnvik
