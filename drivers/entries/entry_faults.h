// Call counting and failure injection for the driver's entry points.
#pragma once

#include <cstdint>
#include <optional>

#include <zandrel/sim.h>

namespace zandrel::sim {

// Counts one call of `entry` and tells whether it is to fail: the injected
// code (a one-shot failure is used up here), or nothing when the call goes on.
std::optional<uint16_t> enter(ZSimEntry entry);

void fail_next(uint32_t entry, uint16_t code);
void fail_always(uint32_t entry, uint16_t code);
uint32_t call_count(uint32_t entry);
uint32_t total_call_count();
void clear_call_counts();

// No failures pending, all counters zero.
void reset_entry_faults();

} // namespace zandrel::sim
