#include "object_dictionary.h"

#include <algorithm>

#include "can_frame.h"
#include "sdo_abort.h"

namespace zsim::device {

std::size_t fixed_size(DataType type) {
    switch (type) {
    case DataType::boolean:
    case DataType::integer8:
    case DataType::unsigned8:
        return 1;
    case DataType::integer16:
    case DataType::unsigned16:
        return 2;
    case DataType::integer24:
    case DataType::unsigned24:
        return 3;
    case DataType::integer32:
    case DataType::unsigned32:
    case DataType::real32:
        return 4;
    case DataType::integer64:
    case DataType::unsigned64:
    case DataType::real64:
        return 8;
    case DataType::visible_string:
    case DataType::octet_string:
    case DataType::unicode_string:
    case DataType::domain:
        return 0;
    }
    return 0;
}

bool known_type(uint16_t code) {
    switch (static_cast<DataType>(code)) {
    case DataType::boolean:
    case DataType::integer8:
    case DataType::integer16:
    case DataType::integer32:
    case DataType::unsigned8:
    case DataType::unsigned16:
    case DataType::unsigned32:
    case DataType::real32:
    case DataType::visible_string:
    case DataType::octet_string:
    case DataType::unicode_string:
    case DataType::domain:
    case DataType::integer24:
    case DataType::real64:
    case DataType::integer64:
    case DataType::unsigned24:
    case DataType::unsigned64:
        return true;
    }
    return false;
}

void ObjectDictionary::define(uint16_t index, uint8_t sub, DataType type, Access access, std::vector<uint8_t> value,
                              bool mappable, std::size_t capacity) {
    Entry e;
    e.type = type;
    e.access = access;
    e.mappable = mappable;
    if (std::size_t size = fixed_size(type); size != 0) {
        value.resize(size, 0);
        e.capacity = size;
    } else {
        e.capacity = std::max(capacity, value.size());
    }
    e.initial = value;
    e.value = std::move(value);
    entries_[key(index, sub)] = std::move(e);
}

void ObjectDictionary::define_number(uint16_t index, uint8_t sub, DataType type, Access access, uint64_t value,
                                     bool mappable) {
    define(index, sub, type, access, le_bytes(value, fixed_size(type)), mappable);
}

bool ObjectDictionary::remove(uint16_t index, uint8_t sub) { return entries_.erase(key(index, sub)) != 0; }

bool ObjectDictionary::remove_object(uint16_t index) {
    auto first = entries_.lower_bound(key(index, 0));
    auto last = entries_.upper_bound(key(index, 0xFF));
    bool any = first != last;
    entries_.erase(first, last);
    return any;
}

bool ObjectDictionary::has_object(uint16_t index) const {
    auto it = entries_.lower_bound(key(index, 0));
    return it != entries_.end() && (it->first >> 8) == index;
}

const Entry *ObjectDictionary::find(uint16_t index, uint8_t sub) const {
    auto it = entries_.find(key(index, sub));
    return it == entries_.end() ? nullptr : &it->second;
}

Entry *ObjectDictionary::find(uint16_t index, uint8_t sub) {
    auto it = entries_.find(key(index, sub));
    return it == entries_.end() ? nullptr : &it->second;
}

uint32_t ObjectDictionary::locate(uint16_t index, uint8_t sub) const {
    if (find(index, sub)) return 0;
    return has_object(index) ? abort_code::no_sub_index : abort_code::no_object;
}

uint32_t ObjectDictionary::check_size(const Entry &entry, std::size_t size) const {
    if (!entry.variable_size()) return size == entry.capacity ? 0 : abort_code::length_mismatch;
    return size <= entry.capacity ? 0 : abort_code::length_too_high;
}

uint32_t ObjectDictionary::store(uint16_t index, uint8_t sub, std::span<const uint8_t> value) {
    Entry *e = find(index, sub);
    if (!e) return locate(index, sub);
    if (uint32_t code = check_size(*e, value.size())) return code;
    e->value.assign(value.begin(), value.end());
    return 0;
}

uint64_t ObjectDictionary::number(uint16_t index, uint8_t sub, uint64_t fallback) const {
    const Entry *e = find(index, sub);
    if (!e) return fallback;
    uint64_t v = 0;
    for (std::size_t i = 0; i < e->value.size() && i < 8; ++i) v |= uint64_t{e->value[i]} << (8 * i);
    return v;
}

void ObjectDictionary::set_number(uint16_t index, uint8_t sub, uint64_t value) {
    Entry *e = find(index, sub);
    if (!e || e->variable_size()) return;
    e->value = le_bytes(value, e->capacity);
}

void ObjectDictionary::reset_all() {
    for (auto &[k, e] : entries_) e.value = e.initial;
}

void ObjectDictionary::reset_communication() {
    for (auto &[k, e] : entries_)
        if (communication_area(static_cast<uint16_t>(k >> 8))) e.value = e.initial;
}

} // namespace zsim::device
