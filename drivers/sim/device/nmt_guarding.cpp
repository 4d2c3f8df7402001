#include "nmt_guarding.h"

#include "canopen/frame.h"

namespace zsim::device {

std::optional<NmtCommand> nmt_command_for(const CanFrame &frame, uint8_t node_id) {
    if (frame.cob_id != canopen::kNmtCommandId || frame.extended || frame.rtr || frame.dlc < 2) return std::nullopt;
    if (frame.data[1] != 0 && frame.data[1] != node_id) return std::nullopt;
    switch (frame.data[0]) {
    case canopen::nmt::command::kStart:
    case canopen::nmt::command::kStop:
    case canopen::nmt::command::kEnterPreOperational:
    case canopen::nmt::command::kResetNode:
    case canopen::nmt::command::kResetCommunication:
        return static_cast<NmtCommand>(frame.data[0]);
    default:
        return std::nullopt;
    }
}

void NmtGuarding::reset_communication() {
    toggle_ = false;
    guarding_started_ = false;
    life_event_signalled_ = false;
}

CanFrame NmtGuarding::boot(uint64_t now_us) {
    state_ = NmtState::pre_operational;
    last_heartbeat_us_ = now_us;
    return make_frame(canopen::kNodeGuardBase + node_id_, {canopen::nmt::state::kBootUp});
}

bool NmtGuarding::is_guard_request(const CanFrame &frame) const {
    return frame.rtr && !frame.extended && frame.cob_id == canopen::kNodeGuardBase + node_id_;
}

CanFrame NmtGuarding::answer_guard_request(uint64_t now_us) {
    const auto reply = static_cast<uint8_t>(static_cast<uint8_t>(state_) | (toggle_ ? canopen::nmt::kGuardToggleBit : 0x00));
    toggle_ = !toggle_;
    guarding_started_ = true;
    life_event_signalled_ = false;
    last_request_us_ = now_us;
    return make_frame(canopen::kNodeGuardBase + node_id_, {reply});
}

bool NmtGuarding::life_guard_expired(uint64_t now_us, uint16_t guard_time_ms, uint8_t life_time_factor) {
    if (!guarding_started_ || life_event_signalled_ || guard_time_ms == 0 || life_time_factor == 0) return false;
    const uint64_t life_time_us = uint64_t{guard_time_ms} * life_time_factor * 1000;
    if (now_us - last_request_us_ < life_time_us) return false;
    life_event_signalled_ = true;
    return true;
}

std::optional<CanFrame> NmtGuarding::heartbeat_due(uint64_t now_us, uint16_t period_ms) {
    if (period_ms == 0 || state_ == NmtState::initialising) return std::nullopt;
    if (now_us - last_heartbeat_us_ < uint64_t{period_ms} * 1000) return std::nullopt;
    last_heartbeat_us_ = now_us;
    return make_frame(canopen::kNodeGuardBase + node_id_, {static_cast<uint8_t>(state_)});
}

void NmtGuarding::restart_timers(uint64_t now_us) {
    last_request_us_ = now_us;
    last_heartbeat_us_ = now_us;
    life_event_signalled_ = false;
}

} // namespace zsim::device
