// PDO engine of a device: the CiA 301 rules for writes of PDO communication
// (0x1400.., 0x1800..) and mapping (0x1600.., 0x1A00..) parameters, and the
// process data exchange: receive PDOs write their mapped objects, transmit
// PDOs go out on a remote request, on SYNC, on change or on their event
// timer. The device calls the exchange part only while operational.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "can_frame.h"
#include "canopen/frame.h"
#include "canopen/objects.h"
#include "object_dictionary.h"

namespace zsim::device {

enum class PdoDirection { receive, transmit };

inline uint16_t pdo_communication_index(PdoDirection d, uint16_t number) {
    using namespace canopen::object;
    return static_cast<uint16_t>((d == PdoDirection::receive ? kRxPdoCommunication : kTxPdoCommunication) + number);
}
inline uint16_t pdo_mapping_index(PdoDirection d, uint16_t number) {
    using namespace canopen::object;
    return static_cast<uint16_t>((d == PdoDirection::receive ? kRxPdoMapping : kTxPdoMapping) + number);
}

inline constexpr uint32_t cob_invalid = canopen::kCobIdInvalid;   // bit 31: PDO (or object) not valid
inline constexpr uint32_t cob_no_rtr = canopen::kCobIdBit30;      // bit 30: no remote request allowed
inline constexpr uint32_t cob_extended = canopen::kCobIdExtended; // bit 29: 29-bit identifier
inline constexpr uint8_t max_mapped_objects = 8;

class PdoEngine {
public:
    // 0 or the abort code for an SDO write of a PDO parameter; 0 for any
    // index outside the PDO parameter ranges.
    static uint32_t check_write(const ObjectDictionary &od, uint16_t index, uint8_t sub,
                                std::span<const uint8_t> value);
    static bool is_pdo_parameter(uint16_t index) { return index >= canopen::object::kRxPdoCommunication && index <= 0x1BFF; }

    // Takes over the parameters from the dictionary (after any change).
    void configure(const ObjectDictionary &od);
    // Entering operational: counters and timers start, change detection
    // starts from the current values.
    void start(const ObjectDictionary &od, uint64_t now_us);
    // Leaving operational: buffered receive data is dropped.
    void stop();

    struct FrameResult {
        bool pdo = false;          // the frame was a PDO or a remote request of this device
        bool length_error = false; // a receive PDO shorter than its mapping (not applied)
    };
    FrameResult on_frame(const CanFrame &frame, ObjectDictionary &od, uint64_t now_us, Outbox &out);
    void on_sync(ObjectDictionary &od, uint64_t now_us, Outbox &out);
    // Event-driven transmit PDOs: changes and event timers.
    void poll(const ObjectDictionary &od, uint64_t now_us, Outbox &out);

private:
    struct Mapped {
        uint16_t index;
        uint8_t sub;
        uint8_t bytes;
    };
    struct Pdo {
        uint16_t number = 0;
        bool valid = false;
        bool rtr_allowed = false;
        bool extended = false;
        uint32_t can_id = 0;
        uint8_t type = 255;
        uint64_t inhibit_us = 0;
        uint64_t event_us = 0;
        std::vector<Mapped> map;
        std::size_t length = 0;
        // Run-time state
        uint8_t sync_count = 0;
        std::optional<std::array<uint8_t, 8>> last_sent;
        uint64_t last_sent_us = 0;  // also the start of the event timer
        bool transmitted = false;   // since operational; the inhibit time runs only after a transmission
        std::optional<std::array<uint8_t, 8>> buffered; // receive: awaiting SYNC; transmit 252: sampled at SYNC
        bool same_setup(const Pdo &o) const {
            return valid == o.valid && can_id == o.can_id && extended == o.extended && type == o.type;
        }
    };

    static std::vector<Pdo> read_direction(const ObjectDictionary &od, PdoDirection d);
    static std::array<uint8_t, 8> sample(const Pdo &pdo, const ObjectDictionary &od);
    static void apply(const Pdo &pdo, std::span<const uint8_t> data, ObjectDictionary &od);
    void transmit(Pdo &pdo, const std::array<uint8_t, 8> &data, uint64_t now_us, Outbox &out);

    std::vector<Pdo> receive_;
    std::vector<Pdo> transmit_;
};

} // namespace zsim::device
