// The LSS master of a port (CiA 305): its requests go to 0x7E5, the slaves'
// answers come from the port's LSS answer ring, which the receive thread
// fills. One service at a time per port (the callers hold the port's service
// lock); every wait sleeps until a frame is filed or its time-out passes.
#pragma once

#include <cstdint>

#include "master/lss/lss_protocol.h"
#include "master/runtime/port.h"

namespace tarnvik {

// What a confirmed configuration service's answer said (bytes 1 and 2).
struct LssConfirmation {
    uint8_t ErrorCode = 0;
    uint8_t SpecificError = 0;
};

// Switch state global: `mode` 0 waiting, 1 configuration. No answer.
// 0 or the driver's code; 124 for another mode (nothing sent).
uint16_t LssSwitchGlobal(Port &port, uint8_t mode);

// Switch state selective: the slave with this LSS address enters the
// configuration state and answers. 0, 100 (no answer), a driver code.
uint16_t LssSwitchSelective(Port &port, const lss::LssAddress &address);

// Configure node-id (1..127, or 0xFF for none) / bit timing / store
// configuration, for the slave(s) in configuration state. 0; 140 with the
// answer's error codes in `confirmation`; 100; a driver code; 124 for a node
// id outside those (nothing sent).
uint16_t LssConfigureNodeId(Port &port, uint8_t node_id, LssConfirmation &confirmation);
uint16_t LssConfigureBitTiming(Port &port, uint8_t table, uint8_t index, LssConfirmation &confirmation);
uint16_t LssStoreConfiguration(Port &port, LssConfirmation &confirmation);

// Activate bit timing: the slaves in configuration state switch to their
// pending bit timing after `switch_delay_ms` and start talking after the same
// delay again. No answer. 0 or the driver's code.
uint16_t LssActivateBitTiming(Port &port, uint16_t switch_delay_ms);

// Inquire identity / node-id of the slave in configuration state: `item` 0
// vendor, 1 product, 2 revision, 3 serial, 4 node id. 0 with `value`; 100; a
// driver code; 124 for another item (nothing sent).
inline constexpr uint8_t kLssInquireItems = 5;
uint16_t LssInquire(Port &port, uint8_t item, uint32_t &value);

// Identify remote slave: does a slave with this vendor and product, its
// revision and serial within [low, high], answer? 0 yes, 100 none did
// within the scan time-out, a driver code.
uint16_t LssIdentifyRemoteSlave(Port &port, uint32_t vendor, uint32_t product, uint32_t revision_low,
                                uint32_t revision_high, uint32_t serial_low, uint32_t serial_high);
// Identify non-configured remote slave: does any slave without a node id
// (0xFF) answer? 0 yes, 100 none, a driver code.
uint16_t LssIdentifyNonConfigured(Port &port);

// Fastscan: finds one non-configured slave in waiting state bit by bit and
// leaves it, alone, in configuration state. The parts of its address whose
// bit is set in `known_mask` (bit 0 vendor .. bit 3 serial) are taken from
// `known` and only verified. 0 with its address in `found`; 100 no
// non-configured slave answered (or none with the known parts); 141 the
// slave being scanned stopped answering; a driver code.
uint16_t LssFastscan(Port &port, const lss::LssAddress &known, uint8_t known_mask, lss::LssAddress &found);

} // namespace tarnvik
