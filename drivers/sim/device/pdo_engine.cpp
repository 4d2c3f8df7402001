#include "pdo_engine.h"

#include <algorithm>

#include "canopen/objects.h"
#include "sdo_abort.h"

namespace zsim::device {

namespace {

struct PdoParameter {
    PdoDirection direction;
    uint16_t number;
    bool mapping;
};

std::optional<PdoParameter> classify(uint16_t index) {
    if (index >= canopen::object::kRxPdoCommunication && index <= 0x15FF) return PdoParameter{PdoDirection::receive, uint16_t(index - canopen::object::kRxPdoCommunication), false};
    if (index >= canopen::object::kRxPdoMapping && index <= 0x17FF) return PdoParameter{PdoDirection::receive, uint16_t(index - canopen::object::kRxPdoMapping), true};
    if (index >= canopen::object::kTxPdoCommunication && index <= 0x19FF) return PdoParameter{PdoDirection::transmit, uint16_t(index - canopen::object::kTxPdoCommunication), false};
    if (index >= canopen::object::kTxPdoMapping && index <= 0x1BFF) return PdoParameter{PdoDirection::transmit, uint16_t(index - canopen::object::kTxPdoMapping), true};
    return std::nullopt;
}

bool pdo_valid(const ObjectDictionary &od, PdoDirection d, uint16_t number) {
    const Entry *cob = od.find(pdo_communication_index(d, number), 1);
    return cob && !(od.number(pdo_communication_index(d, number), 1) & cob_invalid);
}

// Bits 0..29 of a COB-ID entry: the identifier and its format.
uint32_t identifier_bits(uint32_t cob_id) { return cob_id & 0x3FFFFFFFu & ~cob_no_rtr; }

// One mapping entry (index << 16 | sub << 8 | bit length) checked against the
// dictionary: the object must exist, be mappable in this direction and have
// exactly the mapped length. Bit length 0 with index 0 is an empty entry.
uint32_t check_mapping_entry(const ObjectDictionary &od, PdoDirection d, uint32_t entry, std::size_t &bits) {
    const auto index = static_cast<uint16_t>(entry >> 16);
    const auto sub = static_cast<uint8_t>(entry >> 8);
    bits = entry & 0xFF;
    const Entry *e = od.find(index, sub);
    if (!e || !e->mappable) return abort_code::not_mappable;
    if (d == PdoDirection::receive ? !writable(e->access) : !readable(e->access)) return abort_code::not_mappable;
    if (e->variable_size() || bits != e->capacity * 8) return abort_code::parameter_incompatible;
    return 0;
}

// The mapping as it would be with entry `sub` set to `value` and
// `count` entries in use: 0 or the abort code.
uint32_t check_mapping(const ObjectDictionary &od, PdoDirection d, uint16_t map_index, uint8_t count,
                       uint8_t changed_sub, uint32_t changed_value) {
    if (count > max_mapped_objects) return abort_code::pdo_length_exceeded;
    std::size_t total_bits = 0;
    for (uint8_t sub = 1; sub <= count; ++sub) {
        const uint32_t entry = sub == changed_sub ? changed_value : static_cast<uint32_t>(od.number(map_index, sub));
        std::size_t bits = 0;
        if (uint32_t code = check_mapping_entry(od, d, entry, bits)) return code;
        total_bits += bits;
    }
    return total_bits <= 64 ? 0 : abort_code::pdo_length_exceeded;
}

} // namespace

uint32_t PdoEngine::check_write(const ObjectDictionary &od, uint16_t index, uint8_t sub,
                                std::span<const uint8_t> value) {
    const auto parameter = classify(index);
    if (!parameter) return 0;
    const PdoDirection d = parameter->direction;
    const uint16_t number = parameter->number;
    const bool valid = pdo_valid(od, d, number);
    const uint32_t v = get_le32(value);

    if (!parameter->mapping) {
        switch (sub) {
        case 1: { // COB-ID: the identifier of a valid PDO stays as it is
            const auto old = static_cast<uint32_t>(od.number(index, 1));
            if (!(v & cob_invalid) && valid && identifier_bits(v) != identifier_bits(old)) return abort_code::value_range;
            if (!(v & cob_extended) && (v & canopen::kMaxExtendedId) > canopen::kMaxStandardId) return abort_code::value_range;
            return 0;
        }
        case 2: // transmission type: 241..251 reserved; 252/253 only for transmit PDOs
            if (v >= 241 && v <= 251) return abort_code::value_range;
            if (d == PdoDirection::receive && (v == 252 || v == 253)) return abort_code::value_range;
            return 0;
        case 3: // inhibit time of a transmit PDO: only while it is not valid
            return d == PdoDirection::transmit && valid ? abort_code::value_range : 0;
        default:
            return 0;
        }
    }

    const auto count = static_cast<uint8_t>(od.number(index, 0));
    if (sub == 0) {
        const auto new_count = static_cast<uint8_t>(v);
        if (new_count == count || new_count == 0) return 0;
        if (valid && count != 0) return abort_code::unsupported_access;
        return check_mapping(od, d, index, new_count, 0, 0);
    }
    // A mapping entry changes only while the PDO is not valid or the mapping is off.
    if (valid && count != 0) return abort_code::unsupported_access;
    if (v == 0) return 0;
    std::size_t bits = 0;
    if (uint32_t code = check_mapping_entry(od, d, v, bits)) return code;
    if (bits > 64) return abort_code::pdo_length_exceeded;
    return sub <= count ? check_mapping(od, d, index, count, sub, v) : 0;
}

std::vector<PdoEngine::Pdo> PdoEngine::read_direction(const ObjectDictionary &od, PdoDirection d) {
    std::vector<Pdo> pdos;
    for (uint16_t number = 0; number < 512; ++number) {
        const uint16_t comm = pdo_communication_index(d, number);
        if (!od.find(comm, 1)) continue;
        Pdo p;
        p.number = number;
        const auto cob = static_cast<uint32_t>(od.number(comm, 1));
        p.valid = !(cob & cob_invalid);
        p.rtr_allowed = !(cob & cob_no_rtr);
        p.extended = cob & cob_extended;
        p.can_id = canopen::CobIdOfEntry(cob);
        p.type = static_cast<uint8_t>(od.number(comm, 2, 255));
        p.inhibit_us = od.number(comm, 3) * 100;
        p.event_us = od.number(comm, 5) * 1000;
        const uint16_t map = pdo_mapping_index(d, number);
        const auto count = static_cast<uint8_t>(std::min<uint64_t>(od.number(map, 0), max_mapped_objects));
        for (uint8_t sub = 1; sub <= count; ++sub) {
            const auto entry = static_cast<uint32_t>(od.number(map, sub));
            Mapped m{static_cast<uint16_t>(entry >> 16), static_cast<uint8_t>(entry >> 8),
                     static_cast<uint8_t>((entry & 0xFF) / 8)};
            if (p.length + m.bytes > 8) break;
            p.length += m.bytes;
            p.map.push_back(m);
        }
        pdos.push_back(std::move(p));
    }
    return pdos;
}

void PdoEngine::configure(const ObjectDictionary &od) {
    auto carry_over = [](std::vector<Pdo> &fresh, const std::vector<Pdo> &old) {
        for (Pdo &p : fresh) {
            auto it = std::find_if(old.begin(), old.end(), [&](const Pdo &o) { return o.number == p.number; });
            if (it == old.end() || !it->same_setup(p)) continue;
            p.sync_count = it->sync_count;
            p.last_sent = it->last_sent;
            p.last_sent_us = it->last_sent_us;
            p.transmitted = it->transmitted;
            p.buffered = it->buffered;
        }
    };
    auto receive = read_direction(od, PdoDirection::receive);
    auto transmit = read_direction(od, PdoDirection::transmit);
    carry_over(receive, receive_);
    carry_over(transmit, transmit_);
    receive_ = std::move(receive);
    transmit_ = std::move(transmit);
}

void PdoEngine::start(const ObjectDictionary &od, uint64_t now_us) {
    for (Pdo &p : receive_) p.buffered.reset();
    for (Pdo &p : transmit_) {
        p.sync_count = 0;
        p.buffered.reset();
        p.last_sent = sample(p, od);
        p.last_sent_us = now_us;
        p.transmitted = false;
    }
}

void PdoEngine::stop() {
    for (Pdo &p : receive_) p.buffered.reset();
    for (Pdo &p : transmit_) p.buffered.reset();
}

std::array<uint8_t, 8> PdoEngine::sample(const Pdo &pdo, const ObjectDictionary &od) {
    std::array<uint8_t, 8> data{};
    std::size_t at = 0;
    for (const Mapped &m : pdo.map) {
        if (const Entry *e = od.find(m.index, m.sub))
            std::copy_n(e->value.begin(), std::min<std::size_t>(m.bytes, e->value.size()), data.begin() + at);
        at += m.bytes;
    }
    return data;
}

void PdoEngine::apply(const Pdo &pdo, std::span<const uint8_t> data, ObjectDictionary &od) {
    std::size_t at = 0;
    for (const Mapped &m : pdo.map) {
        od.store(m.index, m.sub, data.subspan(at, m.bytes));
        at += m.bytes;
    }
}

void PdoEngine::transmit(Pdo &pdo, const std::array<uint8_t, 8> &data, uint64_t now_us, Outbox &out) {
    CanFrame f;
    f.cob_id = pdo.can_id;
    f.extended = pdo.extended;
    f.dlc = static_cast<uint8_t>(pdo.length);
    std::copy_n(data.begin(), pdo.length, f.data.begin());
    out.push_back(f);
    pdo.last_sent = data;
    pdo.last_sent_us = now_us;
    pdo.transmitted = true;
}

PdoEngine::FrameResult PdoEngine::on_frame(const CanFrame &frame, ObjectDictionary &od, uint64_t now_us, Outbox &out) {
    auto matches = [&](const Pdo &p) { return p.valid && p.can_id == frame.cob_id && p.extended == frame.extended; };
    FrameResult result;
    if (frame.rtr) {
        for (Pdo &p : transmit_) {
            if (!matches(p) || !p.rtr_allowed) continue;
            result.pdo = true;
            transmit(p, p.type == 252 && p.buffered ? *p.buffered : sample(p, od), now_us, out);
        }
        return result;
    }
    for (Pdo &p : receive_) {
        if (!matches(p)) continue;
        result.pdo = true;
        if (frame.dlc < p.length) {
            result.length_error = true;
            continue;
        }
        if (p.type <= 240) {
            p.buffered = frame.data;
        } else {
            apply(p, frame.data, od);
        }
    }
    return result;
}

void PdoEngine::on_sync(ObjectDictionary &od, uint64_t now_us, Outbox &out) {
    // Data received before this SYNC takes effect now; then the transmit
    // PDOs sample the objects.
    for (Pdo &p : receive_) {
        if (!p.valid || !p.buffered) continue;
        apply(p, *p.buffered, od);
        p.buffered.reset();
    }
    for (Pdo &p : transmit_) {
        if (!p.valid) continue;
        if (p.type == 0) {
            const auto data = sample(p, od);
            if (!p.last_sent || *p.last_sent != data) transmit(p, data, now_us, out);
        } else if (p.type <= 240) {
            if (++p.sync_count >= p.type) {
                p.sync_count = 0;
                transmit(p, sample(p, od), now_us, out);
            }
        } else if (p.type == 252) {
            p.buffered = sample(p, od);
        }
    }
}

void PdoEngine::poll(const ObjectDictionary &od, uint64_t now_us, Outbox &out) {
    for (Pdo &p : transmit_) {
        if (!p.valid || p.type < 254) continue;
        const uint64_t since = now_us - p.last_sent_us;
        const auto data = sample(p, od);
        const bool changed = !p.last_sent || *p.last_sent != data;
        const bool timer_due = p.event_us != 0 && since >= p.event_us;
        const bool inhibited = p.transmitted && since < p.inhibit_us;
        if ((changed || timer_due) && !inhibited) transmit(p, data, now_us, out);
    }
}

} // namespace zsim::device
