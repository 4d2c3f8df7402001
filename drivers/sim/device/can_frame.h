// The CAN frame as the simulated devices see it, and little-endian helpers.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "canopen/little_endian.h"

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

// Little-endian values in the devices' byte vectors and frames (the one
// implementation: canopen/little_endian.h). A span shorter than the value
// gives the bytes it has.
inline uint32_t get_le32(std::span<const uint8_t> bytes) {
    return static_cast<uint32_t>(canopen::ReadLe(bytes.data(), std::min<std::size_t>(bytes.size(), 4)));
}

inline uint16_t get_le16(std::span<const uint8_t> bytes) {
    return static_cast<uint16_t>(canopen::ReadLe(bytes.data(), std::min<std::size_t>(bytes.size(), 2)));
}

inline void put_le32(uint8_t *out, uint32_t v) { canopen::PutLe32(out, v); }

inline std::vector<uint8_t> le_bytes(uint64_t v, std::size_t size) {
    std::vector<uint8_t> out(size);
    canopen::PutLe(out.data(), v, size);
    return out;
}

} // namespace zsim::device
