#include "drivers/entries/entry_faults.h"

#include <array>
#include <atomic>

namespace zandrel::sim {
namespace {

struct EntryState {
    std::atomic<uint32_t> calls{0};
    std::atomic<uint16_t> fail_next{0};   // used up by the next call
    std::atomic<uint16_t> fail_always{0}; // until cancelled
};

std::array<EntryState, ZSIM_ENTRY_COUNT> &entries() {
    static std::array<EntryState, ZSIM_ENTRY_COUNT> table;
    return table;
}

EntryState *find(uint32_t entry) { return entry < ZSIM_ENTRY_COUNT ? &entries()[entry] : nullptr; }

} // namespace

std::optional<uint16_t> enter(ZSimEntry entry) {
    EntryState &state = entries()[entry];
    state.calls.fetch_add(1, std::memory_order_relaxed);
    // exchange: of two racing calls exactly one takes a one-shot failure.
    if (const uint16_t code = state.fail_next.exchange(0, std::memory_order_acq_rel)) return code;
    if (const uint16_t code = state.fail_always.load(std::memory_order_acquire)) return code;
    return std::nullopt;
}

void fail_next(uint32_t entry, uint16_t code) {
    if (EntryState *state = find(entry)) state->fail_next.store(code, std::memory_order_release);
}

void fail_always(uint32_t entry, uint16_t code) {
    if (EntryState *state = find(entry)) state->fail_always.store(code, std::memory_order_release);
}

uint32_t call_count(uint32_t entry) {
    const EntryState *state = find(entry);
    return state ? state->calls.load(std::memory_order_relaxed) : 0;
}

uint32_t total_call_count() {
    uint32_t total = 0;
    for (const EntryState &state : entries()) total += state.calls.load(std::memory_order_relaxed);
    return total;
}

void clear_call_counts() {
    for (EntryState &state : entries()) state.calls.store(0, std::memory_order_relaxed);
}

void reset_entry_faults() {
    for (EntryState &state : entries()) {
        state.fail_next.store(0, std::memory_order_release);
        state.fail_always.store(0, std::memory_order_release);
    }
    clear_call_counts();
}

} // namespace zandrel::sim
