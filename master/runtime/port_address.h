// The two-byte port address {board, port} and the port slot it designates.
#pragma once

#include <cstdint>
#include <optional>

namespace tarnvik {

inline constexpr unsigned kBoardCount = 8;
inline constexpr unsigned kPortsPerBoard = 4;
inline constexpr unsigned kSlotCount = 33;  // slots 1..32; entry 0 is never used

class PortAddress {
public:
    constexpr PortAddress(uint8_t board, uint8_t port) : board_(board), port_(port) {}

    constexpr uint8_t board() const { return board_; }  // 0..7
    constexpr uint8_t port() const { return port_; }    // 1..4

    // Only board 0..7 with port 1..4 designates a slot; any other pair would
    // alias another port's slot (board 1, port 0 is board 0, port 4) or fall
    // outside the tables.
    constexpr bool has_slot() const { return board_ < kBoardCount && port_ >= 1 && port_ <= kPortsPerBoard; }
    constexpr unsigned slot() const { return board_ * kPortsPerBoard + port_; }

    // The caller's two bytes, when they designate a slot.
    static std::optional<PortAddress> from_bytes(const uint8_t *bytes) {
        if (bytes == nullptr) return std::nullopt;
        const PortAddress address{bytes[0], bytes[1]};
        if (!address.has_slot()) return std::nullopt;
        return address;
    }

private:
    uint8_t board_;
    uint8_t port_;
};

} // namespace tarnvik
