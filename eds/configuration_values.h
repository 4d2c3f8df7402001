// The values a configuration from a data sheet writes to a node: every
// writable entry with a ParameterValue whose ObjFlags (the object's or the
// entry's own) do not refuse writes on download, in file order. The tool's
// configure and the network boot's descriptions both take their values
// here; the order of the writes is canopen/configuration_order.h's.
//
// Threads: pure function of the sheet, any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "eds/data_sheet.h"

namespace eds {

struct ConfigurationValue {
    const SubObject *entry;      // in the sheet: lives as long as it
    std::vector<uint8_t> bytes;  // the ParameterValue for the node ($NODEID taken)
};

std::vector<ConfigurationValue> configuration_values(const DataSheet &sheet, uint8_t node_id);

} // namespace eds
