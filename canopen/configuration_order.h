// The order in which a node's configuration is written (CiA 301): a PDO
// whose parameters change is made not valid (bit 31 of its COB-ID) before
// the first change and valid again after the last, and a mapping is switched
// off (sub-index 0 = 0) while its entries change. Shared by every writer of
// configurations (the tool's configure, the master's network boot), which
// carry the steps out over their own SDO channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "canopen/frame.h"
#include "canopen/objects.h"

namespace canopen::configuration {

using object::kPdoCobIdSub;
using object::kPdoParameterRange;
using object::kRxPdoCommunication;
using object::kRxPdoMapping;
using object::kTxPdoCommunication;
using object::kTxPdoMapping;
inline constexpr uint32_t kPdoNotValid = kCobIdInvalid;  // bit 31 of a PDO's COB-ID entry

// One PDO of a node: its number from 0 and its direction.
struct Pdo {
    bool transmit = false;
    unsigned number = 0;
    bool operator<(const Pdo &other) const {
        return transmit != other.transmit ? transmit < other.transmit : number < other.number;
    }
    bool operator==(const Pdo &other) const = default;
    uint16_t communication() const {
        return static_cast<uint16_t>((transmit ? kTxPdoCommunication : kRxPdoCommunication) + number);
    }
    std::string name() const { return (transmit ? "TPDO" : "RPDO") + std::to_string(number + 1); }
};

// The PDO whose communication or mapping parameters an index holds.
struct PdoParameter {
    Pdo pdo;
    bool mapping = false;
};
std::optional<PdoParameter> PdoParameterOf(uint16_t index);

// An entry the configuration writes, in the order its file gives them.
struct ConfigurationEntry {
    uint16_t index = 0;
    uint8_t sub = 0;
};

enum class ConfigurationStepKind {
    Write,         // the entry's value
    Disable,       // read the PDO's COB-ID entry; unless the read is aborted or the PDO is not valid
                   // already, write it back with bit 31 set (remember what it was)
    MappingOff,    // the mapping's sub-index 0 set to 0 (read the count first when the
                   // configuration has none of its own, `value` empty)
    MappingCount,  // the mapping's count: the configuration's (`value`), or the one it had
    Enable         // the PDO's COB-ID entry: the configuration's (`value`), or what it had when
                   // Disable changed it, else nothing
};

struct ConfigurationStep {
    ConfigurationStepKind kind = ConfigurationStepKind::Write;
    uint16_t index = 0;
    uint8_t sub = 0;
    std::optional<std::size_t> value;  // position in the entries, or none
    Pdo pdo{};                         // for the PDO steps
};

// The writes of `entries` in the order they are made.
std::vector<ConfigurationStep> PlanConfiguration(std::span<const ConfigurationEntry> entries);

} // namespace canopen::configuration
