// The time-outs of a port's layer setting services. CiA 305 gives no number;
// the defaults are the master's other reply waits' (a confirmed answer) and a
// short silence for the services whose "no" is silence (Fastscan steps, the
// identify services), so that a scan of a whole identity stays short.
#pragma once

#include <cstdint>

#include "master/runtime/port_address.h"

namespace tarnvik {

inline constexpr uint16_t kLssDefaultAnswerTimeoutMs = 1000;
inline constexpr uint16_t kLssDefaultScanTimeoutMs = 25;

struct LssTimeouts {
    uint16_t AnswerMs = kLssDefaultAnswerTimeoutMs;  // a confirmation, an inquiry, switch state selective
    uint16_t ScanMs = kLssDefaultScanTimeoutMs;      // Fastscan steps, identify remote / non-configured slave
};

// Any thread; each port's pair is read and written whole.
LssTimeouts LssTimeoutsOf(PortAddress address);
// 0 for either restores its default.
void SetLssTimeouts(PortAddress address, uint16_t answer_ms, uint16_t scan_ms);

} // namespace tarnvik
