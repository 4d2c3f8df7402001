#include "eds/configuration_values.h"

namespace eds {

std::vector<ConfigurationValue> configuration_values(const DataSheet &sheet, uint8_t node_id) {
    std::vector<ConfigurationValue> values;
    for (const Object &object : sheet.objects())
        for (const SubObject &entry : object.subs) {
            const uint32_t flags = entry.obj_flags | object.obj_flags;
            if (entry.parameter_value && writable(entry.access) && !(flags & obj_flag_refuse_write_on_download))
                values.push_back({&entry, entry.parameter_value->bytes(node_id)});
        }
    return values;
}

} // namespace eds
