// Object dictionary entries that the master, the simulated devices and the
// tools name (CiA 301 communication profile, CiA 401 I/O objects).
#pragma once

#include <cstdint>

namespace canopen::object {

inline constexpr uint16_t kDeviceType = 0x1000;
inline constexpr uint16_t kErrorRegister = 0x1001;
inline constexpr uint16_t kPredefinedErrorField = 0x1003;
inline constexpr uint16_t kSyncCobId = 0x1005;
inline constexpr uint16_t kCommunicationCyclePeriod = 0x1006;
inline constexpr uint16_t kDeviceName = 0x1008;
inline constexpr uint16_t kHardwareVersion = 0x1009;
inline constexpr uint16_t kSoftwareVersion = 0x100A;
inline constexpr uint16_t kGuardTime = 0x100C;
inline constexpr uint16_t kLifeTimeFactor = 0x100D;
inline constexpr uint16_t kTimeCobId = 0x1012;
inline constexpr uint16_t kEmcyCobId = 0x1014;
inline constexpr uint16_t kConsumerHeartbeatTime = 0x1016;
inline constexpr uint16_t kProducerHeartbeatTime = 0x1017;
inline constexpr uint16_t kIdentity = 0x1018;

// PDO parameters: a base + the PDO's number - 1 (512 PDOs per base).
inline constexpr uint16_t kRxPdoCommunication = 0x1400;
inline constexpr uint16_t kRxPdoMapping = 0x1600;
inline constexpr uint16_t kTxPdoCommunication = 0x1800;
inline constexpr uint16_t kTxPdoMapping = 0x1A00;
inline constexpr uint16_t kPdoParameterRange = 0x200;
// Sub-indices of a communication parameter.
inline constexpr uint8_t kPdoCobIdSub = 1;
inline constexpr uint8_t kPdoTransmissionTypeSub = 2;
inline constexpr uint8_t kPdoInhibitTimeSub = 3;
inline constexpr uint8_t kPdoEventTimerSub = 5;

// The first object of the manufacturer-specific area.
inline constexpr uint16_t kManufacturerArea = 0x2000;

// CiA 401: the channel (group) is the sub-index.
inline constexpr uint16_t kDigitalInputs8 = 0x6000;
inline constexpr uint16_t kDigitalOutputs8 = 0x6200;
inline constexpr uint16_t kAnalogueInputs16 = 0x6401;
inline constexpr uint16_t kAnalogueOutputs16 = 0x6411;

} // namespace canopen::object
