// A device driven frame by frame on a clock of the test's own, and helpers
// to write request and response frames as byte lists.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "device.h"
#include "sdo_frames.h"

namespace zsim::device {

inline void PrintTo(const CanFrame &f, std::ostream *os) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%03X%s [%u]", f.extended ? "x" : "", unsigned(f.cob_id), f.rtr ? " RTR" : "",
                  unsigned(f.dlc));
    *os << text;
    for (int i = 0; i < f.dlc && i < 8; ++i) {
        std::snprintf(text, sizeof text, " %02X", f.data[i]);
        *os << text;
    }
}

} // namespace zsim::device

namespace zsim::device::test {

// A data frame with exactly the given bytes (DLC = their count).
inline CanFrame F(uint32_t cob_id, std::initializer_list<uint8_t> bytes = {}) { return make_frame(cob_id, bytes); }

inline CanFrame Remote(uint32_t cob_id) {
    CanFrame f;
    f.cob_id = cob_id;
    f.rtr = true;
    return f;
}

inline std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed = 0) {
    std::vector<uint8_t> v(size);
    for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed);
    return v;
}

// The configuration of the devices under test: node 5, otherwise default.
inline DeviceConfig Node5() {
    DeviceConfig c;
    c.node_id = 5;
    return c;
}

class Harness {
public:
    explicit Harness(DeviceConfig config = Node5()) : device(config) { device.power_on(now_us, boot_frames); }
    // A device with a dictionary of the test's (from a data sheet, say).
    Harness(DeviceConfig config, ObjectDictionary dictionary) : device(config, std::move(dictionary)) {
        device.power_on(now_us, boot_frames);
    }
    static DeviceConfig MakeConfig() { return Node5(); }

    Outbox Send(const CanFrame &frame) {
        Outbox out;
        device.on_frame(frame, now_us, out);
        return out;
    }
    // An SDO request to the device (COB-ID 0x600 + id).
    Outbox Sdo(std::initializer_list<uint8_t> bytes) { return Send(F(0x600u + device.node_id(), bytes)); }
    // The single SDO response to a request.
    CanFrame SdoOne(std::initializer_list<uint8_t> bytes) {
        Outbox out = Sdo(bytes);
        EXPECT_EQ(out.size(), 1u);
        return out.empty() ? CanFrame{} : out.front();
    }
    // Lets `ms` milliseconds pass in 1 ms ticks; returns what the device sent.
    Outbox Advance(uint32_t ms) {
        Outbox out;
        for (uint32_t i = 0; i < ms; ++i) {
            now_us += 1000;
            device.on_tick(now_us, out);
        }
        return out;
    }
    void Start() { Send(F(0x000, {0x01, device.node_id()})); }

    uint64_t Number(uint16_t index, uint8_t sub) const { return device.dictionary().number(index, sub); }
    std::vector<uint8_t> Value(uint16_t index, uint8_t sub) const {
        std::vector<uint8_t> v;
        device.read_object(index, sub, v);
        return v;
    }
    uint32_t Write(uint16_t index, uint8_t sub, std::vector<uint8_t> value) {
        Outbox out;
        return device.write_object(index, sub, value, now_us, out);
    }

    uint64_t now_us = 0;
    Outbox boot_frames;
    Device device;
};

// The SDO response COB-ID of node 5 and an abort frame for it.
inline CanFrame Abort5(uint16_t index, uint8_t sub, uint32_t code) {
    return F(0x585, {0x80, uint8_t(index), uint8_t(index >> 8), sub, uint8_t(code), uint8_t(code >> 8),
                     uint8_t(code >> 16), uint8_t(code >> 24)});
}

} // namespace zsim::device::test
