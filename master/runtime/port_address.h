// The two-byte port address {board, port} and the port slot it designates.
#pragma once

#include <cstdint>

namespace tarnvik {

inline constexpr unsigned kSlotCount = 33;  // slots 1..32; entry 0 is never used

struct PortAddress {
    uint8_t board = 0;  // 0..7
    uint8_t port = 0;   // 1..4

    // The 16-bit form: board in the low byte, port in the high byte.
    static constexpr PortAddress from_packed(uint16_t packed) {
        return {static_cast<uint8_t>(packed & 0xFF), static_cast<uint8_t>(packed >> 8)};
    }
    constexpr uint16_t packed() const { return static_cast<uint16_t>(board | (port << 8)); }

    // Only board 0..7 with port 1..4 designates a slot; any other pair would
    // alias another port's slot (board 1, port 0 is board 0, port 4) or fall
    // outside the tables.
    constexpr bool has_slot() const { return board <= 7 && port >= 1 && port <= 4; }
    constexpr unsigned slot() const { return board * 4u + port; }
};

} // namespace tarnvik
