#include "drivers/sim/frame_bits.h"

#include <array>

namespace zandrel::sim {
namespace {

// Start of frame to the end of the CRC: the part of a frame that is stuffed.
// An extended frame with 8 data bytes has 54 + 64 + 15 such bits.
class StuffedField {
public:
    void put(uint32_t value, unsigned width) {
        for (unsigned i = width; i-- > 0;) bits_[size_++] = (value >> i) & 1u;
    }

    // CRC-15 of everything put so far (polynomial 0x4599), appended.
    void put_crc() {
        uint32_t crc = 0;
        for (unsigned i = 0; i < size_; ++i) {
            const uint32_t next = bits_[i] ^ ((crc >> 14) & 1u);
            crc = (crc << 1) & 0x7FFFu;
            if (next) crc ^= 0x4599u;
        }
        put(crc, 15);
    }

    // After five equal bits the transmitter inserts one of the other level,
    // which also begins the next run.
    unsigned stuff_bits() const {
        unsigned stuffed = 0, run = 0;
        uint8_t level = 2;
        for (unsigned i = 0; i < size_; ++i) {
            if (bits_[i] == level) {
                ++run;
            } else {
                level = bits_[i];
                run = 1;
            }
            if (run == 5) {
                ++stuffed;
                level ^= 1u;
                run = 1;
            }
        }
        return stuffed;
    }

    unsigned size() const { return size_; }

private:
    std::array<uint8_t, 54 + 64 + 15> bits_{};
    unsigned size_ = 0;
};

// CRC delimiter, ACK slot and delimiter, 7 bits end of frame, 3 bits
// intermission: never stuffed.
constexpr uint32_t kUnstuffedTail = 1 + 2 + 7 + 3;

} // namespace

uint32_t frame_bits(const DOV_Msg &msg) {
    const bool remote = msg.Rtr != 0;
    const uint8_t dlc = msg.Dlc > 8 ? 8 : msg.Dlc;
    StuffedField field;
    field.put(0, 1); // start of frame (dominant)
    if (msg.Format == 0) {
        field.put(msg.CobId & 0x7FFu, 11);
        field.put(remote, 1);
        field.put(0, 2); // IDE dominant, r0
    } else {
        field.put((msg.CobId >> 18) & 0x7FFu, 11);
        field.put(0b11, 2); // SRR and IDE recessive
        field.put(msg.CobId & 0x3FFFFu, 18);
        field.put(remote, 1);
        field.put(0, 2); // r1, r0
    }
    field.put(msg.Dlc & 0x0Fu, 4);
    if (!remote)
        for (uint8_t i = 0; i < dlc; ++i) field.put(msg.Data[i], 8);
    field.put_crc();
    return field.size() + field.stuff_bits() + kUnstuffedTail;
}

} // namespace zandrel::sim
