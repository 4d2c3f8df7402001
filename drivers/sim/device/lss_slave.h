// The layer setting slave of a device (CiA 305): its LSS state (waiting or
// configuration), the pending and stored node id and bit timing, and the
// answers to the master's requests on 0x7E5 (answers on 0x7E4). The device
// owns the active node id and acts on what a request asks of it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "can_frame.h"

namespace zsim::device {

inline constexpr uint32_t lss_master_id = 0x7E5;
inline constexpr uint32_t lss_slave_id = 0x7E4;
inline constexpr uint8_t lss_unconfigured = 0xFF;

// 0x1018 sub 1..4: vendor, product, revision, serial.
using LssIdentity = std::array<uint32_t, 4>;

class LssSlave {
public:
    enum class Mode { waiting, configuration };

    // What a request asks of the device besides its answer.
    struct Outcome {
        std::optional<CanFrame> answer;
        // A slave without a node id that was given one leaves the
        // configuration state: it takes the pending node id and boots.
        bool adopt_pending_node_id = false;
        // Activate bit timing: silent for this long before and after the switch.
        std::optional<uint16_t> switch_delay_ms;
    };

    // `node_id`: the active node id the device starts with (0xFF: none).
    explicit LssSlave(uint8_t node_id) : pending_node_id_(node_id) {}

    static bool is_request(const CanFrame &frame) {
        return frame.cob_id == lss_master_id && !frame.extended && !frame.rtr;
    }

    // A request on 0x7E5, with the device's identity and active node id.
    Outcome handle(const CanFrame &request, const LssIdentity &identity, uint8_t active_node_id);

    Mode mode() const { return mode_; }
    uint8_t pending_node_id() const { return pending_node_id_; }
    // Communication reset with a node id taken: pending and active agree.
    void set_pending_node_id(uint8_t id) { pending_node_id_ = id; }
    std::optional<uint8_t> pending_bit_timing() const { return pending_bit_timing_; }

    // Store configuration: refused with error code 1 when not supported.
    void set_store_supported(bool supported) { store_supported_ = supported; }
    std::optional<uint8_t> stored_node_id() const { return stored_node_id_; }
    std::optional<uint8_t> stored_bit_timing() const { return stored_bit_timing_; }

    // Power cycle: waiting state, scans forgotten, the stored (else
    // `fallback`) node id pending.
    void power_cycle(uint8_t fallback_node_id);

private:
    Outcome configuration_service(const CanFrame &request, const LssIdentity &identity, uint8_t active_node_id);
    bool fastscan_matches(const CanFrame &request, const LssIdentity &identity);

    Mode mode_ = Mode::waiting;
    uint8_t pending_node_id_;
    std::optional<uint8_t> pending_bit_timing_;
    std::optional<uint8_t> stored_node_id_;
    std::optional<uint8_t> stored_bit_timing_;
    bool store_supported_ = true;
    uint8_t selective_progress_ = 0; // parts of switch state selective matched so far
    uint8_t identify_progress_ = 0;  // requests of identify remote slave matched so far
    uint8_t fastscan_part_ = 0;      // the LSS number the next Fastscan step compares
};

} // namespace zsim::device
