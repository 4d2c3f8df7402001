// The layer setting services of CiA 305 as they go on the wire: command
// specifiers, the fields of the requests and answers, the standard bit
// timing table. One home for these numbers; the master and its tests use
// them.
#pragma once

#include <array>
#include <cstdint>

namespace tarnvik::lss {

// Command specifiers (byte 0 of every LSS frame; requests on 0x7E5, answers
// on 0x7E4, always 8 data bytes).
inline constexpr uint8_t kSwitchStateGlobal = 0x04;
inline constexpr uint8_t kConfigureNodeId = 0x11;
inline constexpr uint8_t kConfigureBitTiming = 0x13;
inline constexpr uint8_t kActivateBitTiming = 0x15;
inline constexpr uint8_t kStoreConfiguration = 0x17;
inline constexpr uint8_t kSwitchSelectiveVendor = 0x40;   // then 0x41 product, 0x42 revision, 0x43 serial
inline constexpr uint8_t kSwitchSelectiveAnswer = 0x44;
inline constexpr uint8_t kIdentifyVendor = 0x46;          // then 0x47 product, 0x48/0x49 revision low/high,
                                                          // 0x4A/0x4B serial low/high
inline constexpr uint8_t kIdentifyNonConfigured = 0x4C;
inline constexpr uint8_t kIdentifySlaveAnswer = 0x4F;     // answer to 0x46..0x4B and to Fastscan
inline constexpr uint8_t kNonConfiguredAnswer = 0x50;
inline constexpr uint8_t kFastscan = 0x51;
inline constexpr uint8_t kInquireVendor = 0x5A;           // then 0x5B product, 0x5C revision, 0x5D serial
inline constexpr uint8_t kInquireNodeId = 0x5E;

// Switch state global: the mode byte.
inline constexpr uint8_t kModeWaiting = 0;
inline constexpr uint8_t kModeConfiguration = 1;

// Node id of a slave that has none ("not configured").
inline constexpr uint8_t kUnconfiguredNodeId = 0xFF;

// Fastscan: BitChecked 0x80 resets the scan of every non-configured slave
// (all of them answer); 0..31 compare the bits BitChecked..31 of one of the
// four LSS numbers (LSSSub 0 vendor, 1 product, 2 revision, 3 serial).
inline constexpr uint8_t kFastscanReset = 0x80;
inline constexpr uint8_t kLssNumbers = 4;

// The parts of an LSS address, in the order of 0x1018 sub 1..4.
using LssAddress = std::array<uint32_t, kLssNumbers>;

// The standard bit timing table (table selector 0) is the public header's
// DOV_LSS_BIT_TIMING_* list.
inline constexpr uint8_t kStandardTable = 0;

// The error codes of a confirmation (byte 1): 0 done; 1 the service's own
// refusal (node id out of range, bit timing or storing not supported); 2 for
// store: the storage medium could not be written; 0xFF the manufacturer's,
// detailed in byte 2.
inline constexpr uint8_t kConfirmOk = 0;
inline constexpr uint8_t kConfirmManufacturer = 0xFF;

} // namespace tarnvik::lss
