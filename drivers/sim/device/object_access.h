// How the SDO servers reach a device's object dictionary: through the
// device, which applies access rights and the rules of its objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zsim::device {

class ObjectAccess {
public:
    // Size not yet known (segmented download without size indication).
    static constexpr std::size_t unknown_size = static_cast<std::size_t>(-1);

    // The value for an upload, or an abort code.
    virtual uint32_t read(uint16_t index, uint8_t sub, std::vector<uint8_t> &out) = 0;
    // Whether a download of `size` bytes may start (0 or an abort code).
    virtual uint32_t check_write(uint16_t index, uint8_t sub, std::size_t size) = 0;
    // Stores a downloaded value with every rule of the object (0 or an abort code).
    virtual uint32_t write(uint16_t index, uint8_t sub, std::span<const uint8_t> value) = 0;

protected:
    ~ObjectAccess() = default;
};

} // namespace zsim::device
