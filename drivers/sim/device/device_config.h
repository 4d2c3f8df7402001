// What a simulated device is made of: its node id, the objects it starts with
// and the behaviours it offers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zsim::device {

enum class Profile {
    io401,         // communication objects, PDOs mapped to CiA 401 I/O, domain 0x2000
    communication, // communication objects and PDO parameters only (mappings empty)
    empty,         // no objects at all; tests define every entry
};

struct DeviceConfig {
    uint8_t node_id = 1;
    Profile profile = Profile::io401;
    uint16_t receive_pdos = 4;  // 0..512
    uint16_t transmit_pdos = 4; // 0..512
    uint8_t digital_inputs = 2;  // 8-bit groups of 0x6000
    uint8_t digital_outputs = 2; // 8-bit groups of 0x6200
    uint8_t analog_inputs = 4;   // 16-bit channels of 0x6401
    uint8_t analog_outputs = 4;  // 16-bit channels of 0x6411
    uint32_t device_type = 0x000F0191; // CiA 401 with digital and analogue inputs and outputs
    std::array<uint32_t, 4> identity{0x00005A44, 0x00000191, 0x00010000, 0}; // 0x1018 sub 1..4; serial 0 = 0x10000 + id
    uint32_t sync_cob_id = 0x80;
    bool time_object = true;
    uint32_t time_cob_id = 0x100;
    uint32_t emcy_cob_id = 0; // 0 = 0x80 + node id
    std::size_t domain_size = 4096;
    std::string name = "Zandrel simulated I/O device";
    bool silent_boot = false;      // no boot-up message when created
    bool life_guard_emcy = true;   // signal a life guarding event by EMCY
    bool strict_cob_ids = false;   // refuse changing the identifier of a valid SYNC (producer) or EMCY object
    uint32_t boot_delay_ms = 0;    // from reset to boot-up message
    uint32_t sdo_timeout_ms = 1000; // a transfer left idle this long is aborted (0 = never)
    // Behaves as current device stacks do: SDO requests whose DLC is not 8
    // are ignored, guarding requests are not answered, and the heartbeat
    // (0x1017) starts at kCurrentStackHeartbeatMs.
    bool current_stack = false;
};

inline constexpr uint16_t kCurrentStackHeartbeatMs = 100;

} // namespace zsim::device
