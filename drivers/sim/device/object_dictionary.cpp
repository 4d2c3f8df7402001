#include "object_dictionary.h"

#include <algorithm>

#include "eds/data_types.h"

#include "can_frame.h"
#include "sdo_abort.h"

namespace zsim::device {

// The data sheet reader's table of the basic types is the one home of
// their sizes and orders.
std::size_t fixed_size(DataType type) {
    const eds::BasicType *t = eds::basic_type(static_cast<uint16_t>(type));
    return t ? t->size : 0;
}

bool known_type(uint16_t code) { return eds::basic_type(code) != nullptr; }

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

void ObjectDictionary::set_limits(uint16_t index, uint8_t sub, std::vector<uint8_t> low, std::vector<uint8_t> high) {
    Entry *e = find(index, sub);
    if (!e || e->variable_size()) return;
    e->low_limit = std::move(low);
    e->high_limit = std::move(high);
}

uint32_t ObjectDictionary::check_limits(const Entry &entry, std::span<const uint8_t> value) {
    const eds::BasicType *type = eds::basic_type(static_cast<uint16_t>(entry.type));
    if (!type) return 0;
    // A value without order (not a number) keeps every bound.
    if (!entry.high_limit.empty() && eds::compare_values(*type, value, entry.high_limit).value_or(0) > 0)
        return abort_code::value_too_high;
    if (!entry.low_limit.empty() && eds::compare_values(*type, value, entry.low_limit).value_or(0) < 0)
        return abort_code::value_too_low;
    return 0;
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
    return canopen::ReadLe(e->value.data(), e->value.size());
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
