// Result codes that the control adds to the master library's own. The
// library never produces them; its codes (0..127) pass through unchanged.
#pragma once

#include "control/core/automation_types.h"

namespace quelvar {

// A typed SDO reader got an answer that is not an expedited upload response
// (D0 not 0x43, 0x47, 0x4B or 0x4F), for example a segmented initiate 0x41 or
// an abort 0x80 that the library returned with code 0.
inline constexpr Short kCodeNotExpedited = 200;

// MappingPDO: the mapping entry does not print as eight hexadecimal digits
// (as unsigned it is below 0x10000000), or no entry was given (null
// reference). The library is not called.
inline constexpr Short kCodeBadMappingEntry = 201;

// The method's master library entry is missing: the library was not found,
// or it lacks this export (an older or damaged library), so the binding step
// left the entry null. The library is not called. GetVersion answers 0.0 and
// ResPDOCount a count of 0 instead, as their results are no codes.
inline constexpr Short kCodeEntryMissing = 210;

} // namespace quelvar
