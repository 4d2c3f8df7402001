// NMT slave state machine and error control of a device: module control
// commands, boot-up, node guarding with its toggle, life guarding, heartbeat.
#pragma once

#include <cstdint>
#include <optional>

#include "can_frame.h"
#include "canopen/nmt.h"

namespace zsim::device {

enum class NmtState : uint8_t {
    initialising = canopen::nmt::state::kBootUp,
    stopped = canopen::nmt::state::kStopped,
    operational = canopen::nmt::state::kOperational,
    pre_operational = canopen::nmt::state::kPreOperational
};

enum class NmtCommand : uint8_t {
    start = canopen::nmt::command::kStart,
    stop = canopen::nmt::command::kStop,
    enter_pre_operational = canopen::nmt::command::kEnterPreOperational,
    reset_node = canopen::nmt::command::kResetNode,
    reset_communication = canopen::nmt::command::kResetCommunication
};

// The command of an NMT module control frame (COB-ID 0, D0 command, D1 node
// id or 0 for all) that addresses `node_id`; nothing for other frames.
std::optional<NmtCommand> nmt_command_for(const CanFrame &frame, uint8_t node_id);

class NmtGuarding {
public:
    explicit NmtGuarding(uint8_t node_id) : node_id_(node_id) {}
    // A new node id (layer setting services) for the frames from now on.
    void set_node_id(uint8_t node_id) { node_id_ = node_id; }

    NmtState state() const { return state_; }
    void set_state(NmtState s) { state_ = s; }

    // Communication reset: toggle back to 0, guarding not started.
    void reset_communication();
    // The boot-up message, 0x700 + id with one byte 0; state becomes pre-operational.
    CanFrame boot(uint64_t now_us);

    // Whether the frame is a guarding request (remote frame on 0x700 + id).
    bool is_guard_request(const CanFrame &frame) const;
    // Answers a guarding request: state with the toggle in bit 7. Starts or
    // restarts the life guarding timer.
    CanFrame answer_guard_request(uint64_t now_us);

    // Life guarding: true once when guard time x life time factor ms passed
    // since the last request after guarding started (both values non-zero).
    bool life_guard_expired(uint64_t now_us, uint16_t guard_time_ms, uint8_t life_time_factor);
    // Heartbeat producer: the frame when one is due (period 0 = off).
    std::optional<CanFrame> heartbeat_due(uint64_t now_us, uint16_t period_ms);
    // Restart timing after the guard or heartbeat objects changed.
    void restart_timers(uint64_t now_us);

private:
    uint8_t node_id_;
    NmtState state_ = NmtState::initialising;
    bool toggle_ = false;
    bool guarding_started_ = false;
    bool life_event_signalled_ = false;
    uint64_t last_request_us_ = 0;
    uint64_t last_heartbeat_us_ = 0;
};

} // namespace zsim::device
