#include "commands/pdo_parameters.h"

#include <cstdio>

#include "canopen/objects.h"
#include "session/sdo_transfer.h"

namespace cli {
namespace {
constexpr unsigned kMaxPdoNumber = 512;
constexpr unsigned kMaxMapped = 64;  // a PDO carries 64 bits at most

std::optional<uint32_t> read_entry(Session &session, uint8_t node, uint16_t index, uint8_t sub) {
    uint32_t abort_code = 0;
    const uint32_t value = ReadNumber(session, node, index, sub, &abort_code);
    if (abort_code) return std::nullopt;
    return value;
}
} // namespace

std::string PdoParameters::name() const { return (transmit ? "TPDO" : "RPDO") + std::to_string(number); }

std::vector<PdoParameters> ReadPdos(Session &session, uint8_t node, bool transmit, bool details) {
    const uint16_t communication = transmit ? canopen::object::kTxPdoCommunication : canopen::object::kRxPdoCommunication;
    const uint16_t mapping = transmit ? canopen::object::kTxPdoMapping : canopen::object::kRxPdoMapping;
    std::vector<PdoParameters> pdos;
    for (unsigned p = 0; p < kMaxPdoNumber; ++p) {
        const auto cob_id = read_entry(session, node, static_cast<uint16_t>(communication + p), 1);
        if (!cob_id) break;
        PdoParameters pdo{transmit, p + 1, *cob_id, std::nullopt, std::nullopt, std::nullopt, {}};
        if (details) {
            if (auto type = read_entry(session, node, static_cast<uint16_t>(communication + p), 2))
                pdo.type = static_cast<uint8_t>(*type);
            if (auto inhibit = read_entry(session, node, static_cast<uint16_t>(communication + p), 3))
                pdo.inhibit = static_cast<uint16_t>(*inhibit);
            if (auto event = read_entry(session, node, static_cast<uint16_t>(communication + p), 5))
                pdo.event_ms = static_cast<uint16_t>(*event);
        }
        const uint32_t count = read_entry(session, node, static_cast<uint16_t>(mapping + p), 0).value_or(0);
        for (uint32_t i = 1; i <= count && i <= kMaxMapped; ++i) {
            const auto entry = read_entry(session, node, static_cast<uint16_t>(mapping + p), static_cast<uint8_t>(i));
            if (!entry) break;
            pdo.mapping.push_back({static_cast<uint16_t>(*entry >> 16), static_cast<uint8_t>(*entry >> 8),
                                   static_cast<uint8_t>(*entry)});
        }
        pdos.push_back(pdo);
    }
    return pdos;
}

std::string TransmissionTypeText(uint8_t type, bool transmit) {
    if (type == 0) return transmit ? "synchronous, acyclic" : "synchronous";
    if (type <= 240) return transmit ? "synchronous, every " + std::to_string(type) + " SYNC" : "synchronous";
    if (type == 252) return "synchronous, on remote request";
    if (type == 253) return "on remote request";
    if (type == 254) return "event-driven, manufacturer";
    if (type == 255) return "event-driven, profile";
    return "reserved";
}

std::vector<MappedValue> DecodeByMapping(const DOV_Msg &frame, const std::vector<MappedObject> &mapping) {
    std::vector<MappedValue> values;
    const unsigned available = (frame.Dlc > 8 ? 8u : frame.Dlc) * 8u;
    unsigned offset = 0;
    for (const MappedObject &object : mapping) {
        MappedValue value{object, offset + object.bits <= available && object.bits <= 64, 0};
        if (value.present)
            for (unsigned bit = 0; bit < object.bits; ++bit) {
                const unsigned at = offset + bit;
                if (frame.Data[at / 8] & (1u << (at % 8))) value.value |= uint64_t{1} << bit;
            }
        values.push_back(value);
        offset += object.bits;
    }
    return values;
}

std::string MappedObjectText(const MappedObject &object) {
    char text[24];
    std::snprintf(text, sizeof text, "%04X.%02X/%u", object.index, object.sub, object.bits);
    return text;
}

} // namespace cli
