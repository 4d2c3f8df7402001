// The CAN frame as the simulated devices see it, and little-endian helpers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zsim::device {

struct CanFrame {
    uint32_t cob_id = 0;
    bool extended = false; // 29-bit identifier
    bool rtr = false;
    uint8_t dlc = 0;
    std::array<uint8_t, 8> data{};

    bool operator==(const CanFrame &) const = default;
};

// Frames a component wants to put on the bus, in order.
using Outbox = std::vector<CanFrame>;

inline CanFrame make_frame(uint32_t cob_id, std::initializer_list<uint8_t> bytes) {
    CanFrame f;
    f.cob_id = cob_id;
    f.dlc = static_cast<uint8_t>(bytes.size() > 8 ? 8 : bytes.size());
    std::size_t i = 0;
    for (uint8_t b : bytes) {
        if (i == 8) break;
        f.data[i++] = b;
    }
    return f;
}

inline uint32_t get_le32(std::span<const uint8_t> bytes) {
    uint32_t v = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 4; ++i) v |= uint32_t{bytes[i]} << (8 * i);
    return v;
}

inline uint16_t get_le16(std::span<const uint8_t> bytes) {
    return static_cast<uint16_t>(get_le32(bytes.size() > 2 ? bytes.first(2) : bytes));
}

inline void put_le32(uint8_t *out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline std::vector<uint8_t> le_bytes(uint64_t v, std::size_t size) {
    std::vector<uint8_t> out(size);
    for (std::size_t i = 0; i < size && i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
    return out;
}

} // namespace zsim::device
