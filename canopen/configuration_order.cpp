#include "canopen/configuration_order.h"

#include <map>
#include <set>

namespace canopen::configuration {

std::optional<PdoParameter> PdoParameterOf(uint16_t index) {
    struct Base {
        uint16_t index;
        bool transmit, mapping;
    };
    static constexpr Base kBases[] = {{kRxPdoCommunication, false, false},
                                      {kRxPdoMapping, false, true},
                                      {kTxPdoCommunication, true, false},
                                      {kTxPdoMapping, true, true}};
    for (const Base &base : kBases)
        if (index >= base.index && index < base.index + kPdoParameterRange)
            return PdoParameter{{base.transmit, static_cast<unsigned>(index - base.index)}, base.mapping};
    return std::nullopt;
}

std::vector<ConfigurationStep> PlanConfiguration(std::span<const ConfigurationEntry> entries) {
    // Where the changes of each PDO and of each mapping's entries end, and
    // the configuration's COB-ID and mapping count, which are written at
    // those ends.
    std::map<Pdo, std::size_t> last_of_pdo;
    std::map<uint16_t, std::size_t> last_mapping_entry;
    std::map<Pdo, std::size_t> cob_id_of;
    std::map<uint16_t, std::size_t> count_of;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ConfigurationEntry &entry = entries[i];
        const auto parameter = PdoParameterOf(entry.index);
        if (!parameter) continue;
        last_of_pdo[parameter->pdo] = i;
        if (!parameter->mapping && entry.sub == kPdoCobIdSub) cob_id_of[parameter->pdo] = i;
        if (parameter->mapping && entry.sub == 0) count_of[entry.index] = i;
        if (parameter->mapping && entry.sub > 0) last_mapping_entry[entry.index] = i;
    }
    const auto found = [](const auto &map, const auto &key) -> std::optional<std::size_t> {
        const auto it = map.find(key);
        if (it == map.end()) return std::nullopt;
        return it->second;
    };
    std::vector<ConfigurationStep> steps;
    std::set<Pdo> disabled;
    std::set<uint16_t> mapping_off;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ConfigurationEntry &entry = entries[i];
        const auto parameter = PdoParameterOf(entry.index);
        if (!parameter) {
            steps.push_back({ConfigurationStepKind::Write, entry.index, entry.sub, i});
            continue;
        }
        const Pdo pdo = parameter->pdo;
        if (disabled.insert(pdo).second)
            steps.push_back({ConfigurationStepKind::Disable, pdo.communication(), kPdoCobIdSub, std::nullopt, pdo});
        const bool mapping_entries = parameter->mapping && last_mapping_entry.count(entry.index);
        if (parameter->mapping && entry.sub > 0) {
            if (mapping_off.insert(entry.index).second)
                steps.push_back({ConfigurationStepKind::MappingOff, entry.index, 0, found(count_of, entry.index), pdo});
            steps.push_back({ConfigurationStepKind::Write, entry.index, entry.sub, i, pdo});
            if (last_mapping_entry[entry.index] == i)
                steps.push_back({ConfigurationStepKind::MappingCount, entry.index, 0, found(count_of, entry.index), pdo});
        } else if (!(mapping_entries && entry.sub == 0) && !(!parameter->mapping && entry.sub == kPdoCobIdSub)) {
            steps.push_back({ConfigurationStepKind::Write, entry.index, entry.sub, i, pdo});
        }
        if (last_of_pdo[pdo] == i)
            steps.push_back({ConfigurationStepKind::Enable, pdo.communication(), kPdoCobIdSub, found(cob_id_of, pdo), pdo});
    }
    return steps;
}

} // namespace canopen::configuration
