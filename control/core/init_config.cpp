#include "control/core/init_config.h"

#include "control/core/hex_pairs.h"

namespace quelvar {
namespace {
std::mutex config_lock;
ConfigRecord config_record{};
} // namespace

std::uint16_t apply_init_master_conversion(ConfigRecord &record, std::string_view AccCode, std::string_view AccMask,
                                           Short Baud, Short wSDOTimeout) {
    if (AccCode.size() != 8 || AccMask.size() != 8) return 0;
    for (std::size_t i = 0; i < 4; ++i) {
        record[i] = hex_pair(AccCode, 2 * i);
        record[4 + i] = hex_pair(AccMask, 2 * i);
    }
    record[8] = static_cast<std::uint8_t>(Baud);
    return static_cast<std::uint16_t>(wSDOTimeout);
}

ConfigRecordAccess::ConfigRecordAccess() : lock_(config_lock), record_(&config_record) {}

} // namespace quelvar
