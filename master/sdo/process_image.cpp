#include "master/sdo/process_image.h"

#include "master/sdo/sdo_transfers.h"

namespace tarnvik {

uint16_t WriteDigitalOutput(NodeCall call, uint8_t channel, uint8_t value) {
    DOV_Msg response;
    return SdoWriteData(call, kDigitalOutputs8, channel, 1, response, &value, 0);
}

uint16_t WriteAnalogueOutput(NodeCall call, uint8_t channel, uint16_t value) {
    DOV_Msg response;
    uint8_t bytes[2];
    PutLe16(bytes, value);
    return SdoWriteData(call, kAnalogueOutputs16, channel, 2, response, bytes, 0);
}

uint16_t ReadDigitalInput(NodeCall call, uint8_t channel, uint8_t &value) {
    DOV_Msg response;
    uint32_t size = 0;
    const uint16_t code = SdoReadData(call, kDigitalInputs8, channel, response, size, 0);
    if (code == 0) value = response.Data[4];
    return code;
}

uint16_t ReadAnalogueInput(NodeCall call, uint8_t channel, uint16_t &value) {
    DOV_Msg response;
    uint32_t size = 0;
    const uint16_t code = SdoReadData(call, kAnalogueInputs16, channel, response, size, 0);
    if (code == 0) value = ReadLe16(response.Data + 4);
    return code;
}

} // namespace tarnvik
