#include "device.h"

#include <algorithm>

#include "canopen/objects.h"
#include "emcy.h"
#include "sdo_abort.h"
#include "sdo_frames.h"
#include "standard_objects.h"

namespace zsim::device {

namespace {
uint32_t sdo_request_id(uint8_t node) { return canopen::kSdoRequestBase + node; }
uint32_t sdo_response_id(uint8_t node) { return canopen::kSdoResponseBase + node; }
} // namespace

Device::Device(const DeviceConfig &config)
    : Device(config, DictionaryFactory([config](uint8_t node_id) {
          DeviceConfig for_id = config;
          for_id.node_id = node_id;
          return build_dictionary(for_id);
      })) {}

Device::Device(const DeviceConfig &config, ObjectDictionary dictionary)
    : config_(config), created_node_id_(config.node_id), od_(std::move(dictionary)), lss_(config.node_id),
      nmt_(config.node_id), sdo_(sdo_response_id(config.node_id)), block_sdo_(sdo_response_id(config.node_id)) {
    pdo_.configure(od_);
}

Device::Device(const DeviceConfig &config, DictionaryFactory dictionary_for)
    : Device(config, dictionary_for(config.node_id)) {
    dictionary_for_ = std::move(dictionary_for);
}

void Device::deliver(Outbox &produced, Outbox &out) const {
    // Switching its bit timing, the device is off the bus.
    if (connected_ && now_us_ >= lss_silent_until_us_) out.insert(out.end(), produced.begin(), produced.end());
    produced.clear();
}

// ---- Layer setting services ---------------------------------------------------

LssIdentity Device::identity() const {
    LssIdentity identity{};
    for (uint8_t sub = 1; sub <= 4; ++sub) identity[sub - 1] = static_cast<uint32_t>(od_.number(0x1018, sub));
    return identity;
}

void Device::serve_lss(const CanFrame &request, Outbox &out) {
    const LssSlave::Outcome outcome = lss_.handle(request, identity(), config_.node_id);
    if (outcome.answer) out.push_back(*outcome.answer);
    if (outcome.switch_delay_ms) {
        const uint64_t delay_us = uint64_t{*outcome.switch_delay_ms} * 1000;
        bit_timing_switch_us_ = now_us_ + delay_us;
        lss_silent_until_us_ = now_us_ + 2 * delay_us;
    }
    if (outcome.adopt_pending_node_id) {
        adopt_pending_node_id();
        reset_communication(out);
    }
}

void Device::adopt_pending_node_id() {
    const uint8_t id = lss_.pending_node_id();
    if (id == config_.node_id) return;
    config_.node_id = id;
    nmt_.set_node_id(id);
    sdo_.set_response_cob_id(sdo_response_id(id));
    block_sdo_.set_response_cob_id(sdo_response_id(id));
    if (!dictionary_for_ || id == lss_unconfigured) return;
    // The communication defaults that follow the node id (EMCY, PDO
    // COB-IDs); the identity is the device's whatever its id.
    const ObjectDictionary fresh = dictionary_for_(id);
    for (const auto &[key, entry] : fresh.entries()) {
        const auto index = static_cast<uint16_t>(key >> 8);
        if (!communication_area(index) || index == 0x1018) continue;
        if (Entry *mine = od_.find(index, static_cast<uint8_t>(key & 0xFF))) mine->initial = entry.initial;
    }
}

// ---- Life cycle -----------------------------------------------------------

void Device::power_on(uint64_t now_us, Outbox &out) {
    advance(now_us);
    Outbox produced;
    if (!configured()) {
        nmt_.set_state(NmtState::initialising); // layer setting services only
    } else if (config_.silent_boot) {
        nmt_.set_state(NmtState::pre_operational);
        nmt_.restart_timers(now_us_);
    } else {
        boot(produced);
    }
    deliver(produced, out);
}

void Device::boot(Outbox &out) {
    if (!configured()) {
        boot_due_us_.reset();
        nmt_.set_state(NmtState::initialising);
        return;
    }
    if (config_.boot_delay_ms != 0 && !boot_due_us_) {
        nmt_.set_state(NmtState::initialising);
        boot_due_us_ = now_us_ + uint64_t{config_.boot_delay_ms} * 1000;
        return;
    }
    boot_due_us_.reset();
    out.push_back(nmt_.boot(now_us_));
    last_sync_sent_us_ = now_us_;
}

void Device::reset_communication(Outbox &out) {
    od_.reset_communication();
    restart(out);
}

void Device::restart(Outbox &out) {
    sdo_.reset();
    block_sdo_.reset();
    delayed_.clear();
    nmt_.reset_communication();
    pdo_.stop();
    pdo_.configure(od_);
    nmt_.set_state(NmtState::initialising);
    boot(out);
}

void Device::power_cycle(uint64_t now_us, Outbox &out) {
    advance(now_us);
    Outbox produced;
    boot_due_us_.reset();
    // What was stored survives: the node id and bit timing of the last
    // "store configuration", else those it was created with.
    lss_.power_cycle(created_node_id_);
    bit_timing_ = lss_.stored_bit_timing();
    bit_timing_switch_us_.reset();
    lss_silent_until_us_ = 0;
    adopt_pending_node_id();
    od_.reset_all();
    reset_communication(produced);
    deliver(produced, out);
}

void Device::reboot(uint64_t now_us, Outbox &out) {
    advance(now_us);
    Outbox produced;
    boot_due_us_.reset();
    lss_.power_cycle(config_.node_id);
    adopt_pending_node_id();
    restart(produced);
    deliver(produced, out);
}

void Device::enter(NmtState state) {
    const NmtState before = nmt_.state();
    if (before == state) return;
    if (before == NmtState::operational) pdo_.stop();
    if (state == NmtState::stopped) {
        sdo_.reset();
        block_sdo_.reset();
    }
    nmt_.set_state(state);
    if (state == NmtState::operational) pdo_.start(od_, now_us_);
}

void Device::apply_nmt(NmtCommand command, Outbox &out) {
    switch (command) {
    case NmtCommand::start:
        enter(NmtState::operational);
        break;
    case NmtCommand::stop:
        enter(NmtState::stopped);
        break;
    case NmtCommand::enter_pre_operational:
        enter(NmtState::pre_operational);
        break;
    case NmtCommand::reset_node:
        boot_due_us_.reset();
        adopt_pending_node_id(); // a node id configured meanwhile takes effect
        od_.reset_all();
        reset_communication(out);
        break;
    case NmtCommand::reset_communication:
        boot_due_us_.reset();
        adopt_pending_node_id();
        reset_communication(out);
        break;
    }
}

void Device::set_state(NmtState state, uint64_t now_us, Outbox &out) {
    advance(now_us);
    if (nmt_.state() == NmtState::initialising || state == NmtState::initialising) return;
    enter(state);
    Outbox produced;
    poll_pdos(produced);
    deliver(produced, out);
}

// ---- Frames -----------------------------------------------------------------

void Device::on_frame(const CanFrame &frame, uint64_t now_us, Outbox &out) {
    advance(now_us);
    if (!connected_ || now_us_ < lss_silent_until_us_) return;
    Outbox produced;
    handle_frame(frame, produced);
    deliver(produced, out);
}

void Device::handle_frame(const CanFrame &frame, Outbox &out) {
    if (LssSlave::is_request(frame)) return serve_lss(frame, out);
    if (!configured()) return;
    if (auto command = nmt_command_for(frame, config_.node_id)) return apply_nmt(*command, out);
    if (nmt_.state() == NmtState::initialising) return;

    if (nmt_.is_guard_request(frame)) {
        if (config_.current_stack) return;  // no node guarding: the heartbeat instead
        CanFrame reply = nmt_.answer_guard_request(now_us_);
        if (guard_delay_us_ == 0) {
            out.push_back(reply);
        } else {
            delayed_.push_back({now_us_ + guard_delay_us_, reply});
        }
        return;
    }
    // Stopped: only NMT and node guarding.
    if (nmt_.state() == NmtState::stopped) return;

    if (!frame.rtr && !frame.extended && frame.cob_id == sdo_request_id(config_.node_id)) return serve_sdo(frame, out);
    if (nmt_.state() != NmtState::operational) return;
    if (is_sync(frame)) return sync(out);

    const PdoEngine::FrameResult result = pdo_.on_frame(frame, od_, now_us_, out);
    if (result.length_error) {
        const auto reg = static_cast<uint8_t>(od_.number(canopen::object::kErrorRegister, 0) | error_register_generic |
                                              error_register_communication);
        emergency(emcy_pdo_length, reg, {}, out);
    }
    if (result.pdo) poll_pdos(out);
}

void Device::serve_sdo(const CanFrame &request, Outbox &out) {
    if (sdo_muted_) return;
    if (config_.current_stack && request.dlc != 8) return;  // CiA 301: an SDO frame has 8 bytes
    last_sdo_us_ = now_us_;
    Outbox replies;
    if (!apply_script(request, replies)) {
        const uint8_t command = request.data[0];
        const uint8_t specifier = command >> 5;
        if (block_sdo_.receiving_segments() || specifier == 5 || specifier == 6) {
            if (specifier == 5 || specifier == 6) sdo_.reset();
            block_sdo_.handle(request, *this, replies);
        } else if (specifier == 7) {
            sdo_.reset();
            block_sdo_.reset();
            replies.push_back(sdo_abort_frame(sdo_response_id(config_.node_id), sdo_index(request), sdo_sub(request),
                                              abort_code::invalid_command));
        } else {
            // An expedited or segmented request ends a block transfer in
            // progress (an abort ends both).
            if (block_sdo_.busy()) block_sdo_.reset();
            sdo_.handle(request, *this, replies);
        }
    }
    for (const CanFrame &reply : replies) {
        if (sdo_delay_us_ == 0) {
            out.push_back(reply);
        } else {
            delayed_.push_back({now_us_ + sdo_delay_us_, reply});
        }
    }
    poll_pdos(out); // a download may have changed mapped objects
}

bool Device::apply_script(const CanFrame &request, Outbox &out) {
    const uint8_t command = request.data[0];
    using namespace canopen::sdo;
    const uint8_t specifier = CommandSpecifier(command);
    const bool initiate = !block_sdo_.receiving_segments() &&
                          (specifier == kCcsDownloadInitiate || specifier == kCcsUploadInitiate ||
                           (specifier == kCcsBlockUpload && (command & 0x03) == 0) ||
                           (specifier == kCcsBlockDownload && (command & 0x01) == 0));
    auto matches = [&](const SdoScript &s) {
        if (s.index == SdoScript::any_index) return true;
        return initiate && s.index == sdo_index(request) && (s.sub == SdoScript::any_sub || s.sub == sdo_sub(request));
    };
    auto it = std::find_if(scripts_.begin(), scripts_.end(), matches);
    if (it == scripts_.end()) return false;

    const uint32_t response_id = sdo_response_id(config_.node_id);
    switch (it->kind) {
    case SdoScript::Kind::abort:
        sdo_.reset();
        block_sdo_.reset();
        out.push_back(sdo_abort_frame(response_id, sdo_index(request), sdo_sub(request),
                                      it->abort_code ? it->abort_code : abort_code::general_error));
        break;
    case SdoScript::Kind::frame: {
        CanFrame f;
        f.cob_id = response_id;
        f.dlc = std::min<uint8_t>(it->dlc, 8);
        f.data = it->data;
        out.push_back(f);
        break;
    }
    case SdoScript::Kind::silence:
        break;
    }
    if (it->times != 0 && --it->times == 0) scripts_.erase(it);
    return true;
}

bool Device::is_sync(const CanFrame &frame) const {
    if (frame.rtr || !od_.find(canopen::object::kSyncCobId, 0)) return false;
    const auto cob = static_cast<uint32_t>(od_.number(canopen::object::kSyncCobId, 0));
    const bool extended = cob & cob_extended;
    return frame.extended == extended && frame.cob_id == canopen::CobIdOfEntry(cob);
}

void Device::sync(Outbox &out) {
    pdo_.on_sync(od_, now_us_, out);
    poll_pdos(out);
}

void Device::poll_pdos(Outbox &out) {
    if (nmt_.state() == NmtState::operational) pdo_.poll(od_, now_us_, out);
}

// ---- Time -------------------------------------------------------------------

void Device::on_tick(uint64_t now_us, Outbox &out) {
    advance(now_us);
    Outbox produced;
    tick(produced);
    deliver(produced, out);
}

void Device::tick(Outbox &out) {
    if (bit_timing_switch_us_ && now_us_ >= *bit_timing_switch_us_) {
        bit_timing_switch_us_.reset();
        if (lss_.pending_bit_timing()) bit_timing_ = lss_.pending_bit_timing();
    }
    if (boot_due_us_ && now_us_ >= *boot_due_us_) {
        boot_due_us_.reset();
        out.push_back(nmt_.boot(now_us_));
        last_sync_sent_us_ = now_us_;
    }
    auto due = std::stable_partition(delayed_.begin(), delayed_.end(),
                                     [&](const Delayed &d) { return d.due_us <= now_us_; });
    for (auto it = delayed_.begin(); it != due; ++it) out.push_back(it->frame);
    delayed_.erase(delayed_.begin(), due);

    if (nmt_.state() == NmtState::initialising) return;
    // Silenced, the producer keeps its rhythm and drops the frames.
    if (auto heartbeat = nmt_.heartbeat_due(now_us_, static_cast<uint16_t>(od_.number(canopen::object::kProducerHeartbeatTime, 0)));
        heartbeat && !heartbeat_silenced_)
        out.push_back(*heartbeat);
    if (nmt_.life_guard_expired(now_us_, static_cast<uint16_t>(od_.number(canopen::object::kGuardTime, 0)),
                                static_cast<uint8_t>(od_.number(canopen::object::kLifeTimeFactor, 0))) &&
        config_.life_guard_emcy) {
        const auto reg = static_cast<uint8_t>(od_.number(canopen::object::kErrorRegister, 0) | error_register_generic |
                                              error_register_communication);
        emergency(emcy_life_guard, reg, {}, out);
    }
    if (config_.sdo_timeout_ms != 0 && (sdo_.busy() || block_sdo_.busy()) &&
        now_us_ - last_sdo_us_ >= uint64_t{config_.sdo_timeout_ms} * 1000) {
        if (sdo_.busy()) sdo_.abort_transfer(out, abort_code::sdo_timeout);
        if (block_sdo_.busy()) block_sdo_.abort_transfer(out, abort_code::sdo_timeout);
    }
    if (nmt_.state() == NmtState::stopped) return;

    // SYNC producer: 0x1005 bit 30 with a period in 0x1006 (microseconds).
    const auto sync_cob = static_cast<uint32_t>(od_.number(canopen::object::kSyncCobId, 0));
    const uint64_t period_us = od_.number(canopen::object::kCommunicationCyclePeriod, 0);
    if ((sync_cob & cob_no_rtr) && period_us != 0 && now_us_ - last_sync_sent_us_ >= period_us) {
        last_sync_sent_us_ = now_us_;
        CanFrame f;
        f.extended = sync_cob & cob_extended;
        f.cob_id = canopen::CobIdOfEntry(sync_cob);
        out.push_back(f);
        if (nmt_.state() == NmtState::operational) pdo_.on_sync(od_, now_us_, out);
    }
    poll_pdos(out);
}

// ---- Emergencies ------------------------------------------------------------

void Device::emergency(uint16_t code, uint8_t error_register, const std::array<uint8_t, 5> &manufacturer,
                       Outbox &out) {
    auto frame = raise_emergency(od_, code, error_register, manufacturer);
    const NmtState s = nmt_.state();
    if (frame && (s == NmtState::pre_operational || s == NmtState::operational)) out.push_back(*frame);
}

void Device::send_emergency(uint16_t code, uint8_t error_register, const std::array<uint8_t, 5> &manufacturer,
                            uint64_t now_us, Outbox &out) {
    advance(now_us);
    Outbox produced;
    emergency(code, error_register, manufacturer, produced);
    deliver(produced, out);
}

// ---- Object access ----------------------------------------------------------

uint32_t Device::read(uint16_t index, uint8_t sub, std::vector<uint8_t> &out) {
    const Entry *e = od_.find(index, sub);
    if (!e) return od_.locate(index, sub);
    if (!readable(e->access)) return abort_code::read_write_only;
    // Pre-defined error field: only the entries in use hold data.
    if (index == canopen::object::kPredefinedErrorField && sub != 0 && sub > od_.number(canopen::object::kPredefinedErrorField, 0)) return abort_code::no_data;
    out = e->value;
    return 0;
}

uint32_t Device::check_write(uint16_t index, uint8_t sub, std::size_t size) {
    const Entry *e = od_.find(index, sub);
    if (!e) return od_.locate(index, sub);
    if (!writable(e->access)) return abort_code::write_read_only;
    return size == unknown_size ? 0 : od_.check_size(*e, size);
}

uint32_t Device::check_object_rules(uint16_t index, uint8_t sub, std::span<const uint8_t> value) const {
    if (const Entry *e = od_.find(index, sub); e && !e->variable_size())
        if (uint32_t code = ObjectDictionary::check_limits(*e, value)) return code;
    if (uint32_t code = PdoEngine::check_write(od_, index, sub, value)) return code;
    const uint32_t v = get_le32(value);
    const auto old = static_cast<uint32_t>(od_.number(index, sub));
    const bool id_changes = (v & 0x3FFFFFFFu & ~cob_no_rtr) != (old & 0x3FFFFFFFu & ~cob_no_rtr);
    switch (index) {
    case canopen::object::kPredefinedErrorField: // writing 0 clears the error history; nothing else is accepted
        return sub == 0 && v != 0 ? abort_code::value_range : 0;
    case canopen::object::kSyncCobId:
        if (!(v & cob_extended) && (v & canopen::kMaxExtendedId) > canopen::kMaxStandardId) return abort_code::value_range;
        return config_.strict_cob_ids && (old & cob_no_rtr) && (v & cob_no_rtr) && id_changes ? abort_code::value_range
                                                                                              : 0;
    case canopen::object::kTimeCobId:
    case canopen::object::kEmcyCobId:
        if (!(v & cob_extended) && (v & canopen::kMaxExtendedId) > canopen::kMaxStandardId) return abort_code::value_range;
        return config_.strict_cob_ids && index == canopen::object::kEmcyCobId && !(old & cob_invalid) && !(v & cob_invalid) && id_changes
                   ? abort_code::value_range
                   : 0;
    default:
        return 0;
    }
}

uint32_t Device::write(uint16_t index, uint8_t sub, std::span<const uint8_t> value) {
    if (uint32_t code = check_write(index, sub, value.size())) return code;
    if (uint32_t code = check_object_rules(index, sub, value)) return code;
    if (uint32_t code = od_.store(index, sub, value)) return code;
    after_change(index); // PDOs that the change concerns are polled after the request
    return 0;
}

void Device::after_change(uint16_t index) {
    if (PdoEngine::is_pdo_parameter(index)) pdo_.configure(od_);
    if (index == canopen::object::kGuardTime || index == canopen::object::kLifeTimeFactor || index == canopen::object::kProducerHeartbeatTime) nmt_.restart_timers(now_us_);
    if (index == canopen::object::kSyncCobId || index == canopen::object::kCommunicationCyclePeriod) last_sync_sent_us_ = now_us_;
}

uint32_t Device::read_object(uint16_t index, uint8_t sub, std::vector<uint8_t> &value) const {
    const Entry *e = od_.find(index, sub);
    if (!e) return od_.locate(index, sub);
    value = e->value;
    return 0;
}

uint32_t Device::write_object(uint16_t index, uint8_t sub, std::span<const uint8_t> value, uint64_t now_us,
                              Outbox &out) {
    advance(now_us);
    if (uint32_t code = od_.store(index, sub, value)) return code;
    after_change(index);
    Outbox produced;
    poll_pdos(produced);
    deliver(produced, out);
    return 0;
}

void Device::define_object(uint16_t index, uint8_t sub, DataType type, Access access, std::vector<uint8_t> value,
                           bool mappable, std::size_t capacity) {
    od_.define(index, sub, type, access, std::move(value), mappable, capacity);
    if (PdoEngine::is_pdo_parameter(index)) pdo_.configure(od_);
}

bool Device::remove_object(uint16_t index, std::optional<uint8_t> sub) {
    const bool removed = sub ? od_.remove(index, *sub) : od_.remove_object(index);
    if (PdoEngine::is_pdo_parameter(index)) pdo_.configure(od_);
    return removed;
}

void Device::set_reply_delay(uint32_t sdo_ms, uint32_t guard_ms) {
    sdo_delay_us_ = uint64_t{sdo_ms} * 1000;
    guard_delay_us_ = uint64_t{guard_ms} * 1000;
}

} // namespace zsim::device
