// A device's object dictionary from a data sheet (EDS or DCF) for one node
// id: every entry with its type, access, PDO mapping flag, limits and the
// value the file configures, and the dummy entries the sheet allows to map.
#pragma once

#include <cstddef>
#include <cstdint>

#include "eds/data_sheet.h"
#include "object_dictionary.h"

namespace zsim::device {

// Largest value a writable string or domain entry from a data sheet takes
// (a sheet gives no capacities); never less than its initial value.
inline constexpr std::size_t sheet_string_capacity = 1024;
inline constexpr std::size_t sheet_domain_capacity = 65536;

// Entries: ParameterValue, else DefaultValue, else zero (strings and domains
// empty), $NODEID being `node_id`; ro and const read only, wo write only,
// rw, rwr and rww read and write; LowLimit and HighLimit bound SDO writes.
// NULL objects hold nothing. Each data type 1..7 that [DummyUsage] allows
// becomes a mappable entry (index = type, sub-index 0) unless the sheet
// describes that index itself.
ObjectDictionary dictionary_from_sheet(const eds::DataSheet &sheet, uint8_t node_id);

} // namespace zsim::device
