#include "master/lss/lss_settings.h"

#include <array>
#include <atomic>

namespace tarnvik {
namespace {
// Answer time-out in the low half, scan time-out in the high half; 0 is the
// default's.
std::array<std::atomic<uint32_t>, kSlotCount> timeouts{};

uint16_t or_default(uint16_t ms, uint16_t fallback) { return ms != 0 ? ms : fallback; }
} // namespace

LssTimeouts LssTimeoutsOf(PortAddress address) {
    const uint32_t packed = timeouts[address.slot()].load(std::memory_order_relaxed);
    return {or_default(static_cast<uint16_t>(packed), kLssDefaultAnswerTimeoutMs),
            or_default(static_cast<uint16_t>(packed >> 16), kLssDefaultScanTimeoutMs)};
}

void SetLssTimeouts(PortAddress address, uint16_t answer_ms, uint16_t scan_ms) {
    timeouts[address.slot()].store(uint32_t{scan_ms} << 16 | answer_ms, std::memory_order_relaxed);
}

} // namespace tarnvik
