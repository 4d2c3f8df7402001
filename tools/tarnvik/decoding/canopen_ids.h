// The CANopen identifiers and SDO command bytes the tool speaks and decodes
// (CiA 301 predefined connection set).
#pragma once

#include <cstdint>

namespace cli::canopen {

constexpr uint32_t kNmt = 0x000;
constexpr uint32_t kSync = 0x080;
constexpr uint32_t kEmcyBase = 0x080;  // + node id
constexpr uint32_t kTime = 0x100;
constexpr uint32_t kSdoResponseBase = 0x580;
constexpr uint32_t kSdoRequestBase = 0x600;
constexpr uint32_t kNmtErrorControlBase = 0x700;  // boot-up, heartbeat, guarding
constexpr uint32_t kLssResponse = 0x7E4;
constexpr uint32_t kLssRequest = 0x7E5;

// SDO command bytes.
constexpr uint8_t kUploadRequest = 0x40;
constexpr uint8_t kUploadSegmentRequest = 0x60;  // | toggle << 4
constexpr uint8_t kAbort = 0x80;

// The bit of a guarding reply that toggles.
constexpr uint8_t kToggleBit = 0x80;

// Object indexes of the identity the scan reads.
constexpr uint16_t kDeviceType = 0x1000;
constexpr uint16_t kDeviceName = 0x1008;
constexpr uint16_t kEmcyCobId = 0x1014;
constexpr uint16_t kProducerHeartbeatTime = 0x1017;
constexpr uint16_t kIdentity = 0x1018;

// PDO parameter bases: communication, mapping.
constexpr uint16_t kRxPdoCommunication = 0x1400;
constexpr uint16_t kRxPdoMapping = 0x1600;
constexpr uint16_t kTxPdoCommunication = 0x1800;
constexpr uint16_t kTxPdoMapping = 0x1A00;
constexpr unsigned kPdoParameterRange = 0x200;  // 512 PDOs per parameter base
constexpr uint8_t kPdoCobIdSub = 1;            // the COB-ID entry of a communication parameter
constexpr uint32_t kPdoInvalid = 0x80000000u;  // bit 31 of the COB-ID entry: the PDO does not exist

// Abort codes the tool gives or looks for.
constexpr uint32_t kAbortToggle = 0x05030000;
constexpr uint32_t kAbortUnknownCommand = 0x05040001;
constexpr uint32_t kAbortGeneral = 0x08000000;

} // namespace cli::canopen
