// A node's PDO parameters as it holds them (communication 0x1400/0x1800 and
// mapping 0x1600/0x1A00 objects), read by SDO; and a PDO frame decoded by
// its mapping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarnvik/tarnvik.h"

namespace cli {

class Session;

struct MappedObject {
    uint16_t index;
    uint8_t sub;
    uint8_t bits;
};

struct PdoParameters {
    bool transmit;            // a transmit PDO of the node (TPDO), else a receive PDO (RPDO)
    unsigned number;          // 1..512
    uint32_t cob_id_entry;    // sub 1 as the node holds it (flag bits included)
    std::optional<uint8_t> type;
    std::optional<uint16_t> inhibit;  // 100 us units
    std::optional<uint16_t> event_ms;
    std::vector<MappedObject> mapping;

    uint32_t cob_id() const { return cob_id_entry & (cob_id_entry & 0x20000000u ? 0x1FFFFFFFu : 0x7FFu); }
    bool valid() const { return (cob_id_entry & 0x80000000u) == 0; }
    bool remote_allowed() const { return (cob_id_entry & 0x40000000u) == 0; }
    std::string name() const;  // "TPDO1"
};

// Every PDO of one direction, up to the first number the node does not
// have. With `details`, also the transmission type, inhibit time and event
// timer.
std::vector<PdoParameters> ReadPdos(Session &session, uint8_t node, bool transmit, bool details);

// "event-driven (profile)" and the like.
std::string TransmissionTypeText(uint8_t type, bool transmit);

// "6000.01=0x05 6401.01=0x03E8" from the frame's data and the mapping.
struct MappedValue {
    MappedObject object;
    bool present;    // the frame was long enough
    uint64_t value;
};
std::vector<MappedValue> DecodeByMapping(const DOV_Msg &frame, const std::vector<MappedObject> &mapping);
std::string MappedObjectText(const MappedObject &object);  // "6000.01/8"

} // namespace cli
