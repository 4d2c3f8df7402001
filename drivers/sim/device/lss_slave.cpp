#include "lss_slave.h"

namespace zsim::device {
namespace {
// Command specifiers (CiA 305).
constexpr uint8_t cs_switch_global = 0x04;
constexpr uint8_t cs_configure_node_id = 0x11;
constexpr uint8_t cs_configure_bit_timing = 0x13;
constexpr uint8_t cs_activate_bit_timing = 0x15;
constexpr uint8_t cs_store = 0x17;
constexpr uint8_t cs_selective_first = 0x40; // .. 0x43
constexpr uint8_t cs_selective_answer = 0x44;
constexpr uint8_t cs_identify_first = 0x46;  // .. 0x4B
constexpr uint8_t cs_identify_non_configured = 0x4C;
constexpr uint8_t cs_identify_answer = 0x4F;
constexpr uint8_t cs_non_configured_answer = 0x50;
constexpr uint8_t cs_fastscan = 0x51;
constexpr uint8_t cs_inquire_first = 0x5A; // .. 0x5D identity, 0x5E node id
constexpr uint8_t cs_inquire_node_id = 0x5E;

constexpr uint8_t fastscan_reset = 0x80;

// Standard bit timing table: indices 0..8, 5 reserved.
bool standard_bit_timing(uint8_t table, uint8_t index) { return table == 0 && index <= 8 && index != 5; }

CanFrame answer(std::initializer_list<uint8_t> bytes) {
    CanFrame f = make_frame(lss_slave_id, bytes);
    f.dlc = 8; // every LSS frame carries 8 bytes
    return f;
}

CanFrame value_answer(uint8_t command, uint32_t value) {
    CanFrame f = answer({command});
    put_le32(&f.data[1], value);
    return f;
}

uint32_t value_of(const CanFrame &f) { return get_le32(std::span<const uint8_t>(f.data).subspan(1, 4)); }
} // namespace

LssSlave::Outcome LssSlave::handle(const CanFrame &request, const LssIdentity &identity, uint8_t active_node_id) {
    Outcome outcome;
    if (request.dlc < 1) return outcome;
    const uint8_t command = request.data[0];
    const bool non_configured = active_node_id == lss_unconfigured && pending_node_id_ == lss_unconfigured;
    switch (command) {
    case cs_switch_global:
        if (request.data[1] == 1) {
            mode_ = Mode::configuration;
        } else if (request.data[1] == 0) {
            // Back to waiting: a slave without a node id that was given one
            // starts with it.
            if (mode_ == Mode::configuration && active_node_id == lss_unconfigured &&
                pending_node_id_ != lss_unconfigured)
                outcome.adopt_pending_node_id = true;
            mode_ = Mode::waiting;
        }
        selective_progress_ = 0;
        return outcome;
    case cs_selective_first:
    case cs_selective_first + 1:
    case cs_selective_first + 2:
    case cs_selective_first + 3: {
        const uint8_t part = command - cs_selective_first;
        // Each part must follow the one before it.
        if (mode_ == Mode::waiting && part == selective_progress_ && value_of(request) == identity[part]) {
            selective_progress_ = static_cast<uint8_t>(part + 1);
        } else {
            selective_progress_ = 0;
        }
        if (selective_progress_ == 4) {
            selective_progress_ = 0;
            mode_ = Mode::configuration;
            outcome.answer = answer({cs_selective_answer});
        }
        return outcome;
    }
    case cs_identify_first:
    case cs_identify_first + 1:
    case cs_identify_first + 2:
    case cs_identify_first + 3:
    case cs_identify_first + 4:
    case cs_identify_first + 5: {
        const uint8_t step = command - cs_identify_first;
        const uint32_t v = value_of(request);
        const bool fits = step == 0 ? identity[0] == v
                          : step == 1 ? identity[1] == v
                          : step == 2 ? identity[2] >= v
                          : step == 3 ? identity[2] <= v
                          : step == 4 ? identity[3] >= v
                                      : identity[3] <= v;
        identify_progress_ = step == identify_progress_ && fits ? static_cast<uint8_t>(step + 1) : 0;
        if (identify_progress_ == 6) {
            identify_progress_ = 0;
            outcome.answer = answer({cs_identify_answer});
        }
        return outcome;
    }
    case cs_identify_non_configured:
        if (non_configured) outcome.answer = answer({cs_non_configured_answer});
        return outcome;
    case cs_fastscan:
        if (mode_ == Mode::waiting && non_configured && request.dlc >= 8 && fastscan_matches(request, identity))
            outcome.answer = answer({cs_identify_answer});
        return outcome;
    default:
        break;
    }
    if (mode_ != Mode::configuration) return outcome;
    return configuration_service(request, identity, active_node_id);
}

bool LssSlave::fastscan_matches(const CanFrame &request, const LssIdentity &identity) {
    const uint8_t bit_checked = request.data[5];
    const uint8_t sub = request.data[6];
    const uint8_t next = request.data[7];
    if ((bit_checked > 31 && bit_checked != fastscan_reset) || sub > 3 || next > 3) return false;
    if (bit_checked == fastscan_reset) {
        fastscan_part_ = 0;
        return true;
    }
    if (sub != fastscan_part_) return false;
    const uint32_t mask = bit_checked == 0 ? 0xFFFFFFFFu : 0xFFFFFFFFu << bit_checked;
    if (((value_of(request) ^ identity[sub]) & mask) != 0) return false;
    fastscan_part_ = next;
    // The whole address matched: this slave alone goes on to be configured.
    if (bit_checked == 0 && next < sub) mode_ = Mode::configuration;
    return true;
}

LssSlave::Outcome LssSlave::configuration_service(const CanFrame &request, const LssIdentity &identity,
                                                  uint8_t active_node_id) {
    Outcome outcome;
    const uint8_t command = request.data[0];
    switch (command) {
    case cs_configure_node_id: {
        const uint8_t id = request.data[1];
        const bool valid = (id >= 1 && id <= 127) || id == lss_unconfigured;
        if (valid) pending_node_id_ = id;
        outcome.answer = answer({cs_configure_node_id, static_cast<uint8_t>(valid ? 0 : 1), 0});
        break;
    }
    case cs_configure_bit_timing: {
        const bool valid = standard_bit_timing(request.data[1], request.data[2]);
        if (valid) pending_bit_timing_ = request.data[2];
        outcome.answer = answer({cs_configure_bit_timing, static_cast<uint8_t>(valid ? 0 : 1), 0});
        break;
    }
    case cs_activate_bit_timing:
        outcome.switch_delay_ms = get_le16(std::span<const uint8_t>(request.data).subspan(1, 2));
        break;
    case cs_store:
        if (store_supported_) {
            stored_node_id_ = pending_node_id_;
            if (pending_bit_timing_) stored_bit_timing_ = pending_bit_timing_;
        }
        outcome.answer = answer({cs_store, static_cast<uint8_t>(store_supported_ ? 0 : 1), 0});
        break;
    case cs_inquire_first:
    case cs_inquire_first + 1:
    case cs_inquire_first + 2:
    case cs_inquire_first + 3:
        outcome.answer = value_answer(command, identity[command - cs_inquire_first]);
        break;
    case cs_inquire_node_id:
        outcome.answer = answer({cs_inquire_node_id, active_node_id});
        break;
    default:
        break;
    }
    return outcome;
}

void LssSlave::power_cycle(uint8_t fallback_node_id) {
    mode_ = Mode::waiting;
    selective_progress_ = 0;
    identify_progress_ = 0;
    fastscan_part_ = 0;
    pending_node_id_ = stored_node_id_.value_or(fallback_node_id);
    pending_bit_timing_ = stored_bit_timing_;
}

} // namespace zsim::device
