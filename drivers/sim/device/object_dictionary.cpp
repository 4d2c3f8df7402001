#include "object_dictionary.h"

#include <algorithm>
#include <bit>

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
    case DataType::integer40:
    case DataType::unsigned40:
        return 5;
    case DataType::integer48:
    case DataType::unsigned48:
    case DataType::time_of_day:
    case DataType::time_difference:
        return 6;
    case DataType::integer56:
    case DataType::unsigned56:
        return 7;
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
    case DataType::time_of_day:
    case DataType::time_difference:
    case DataType::integer40:
    case DataType::integer48:
    case DataType::integer56:
    case DataType::unsigned40:
    case DataType::unsigned48:
    case DataType::unsigned56:
        return true;
    }
    return false;
}

namespace {

bool signed_type(DataType type) {
    switch (type) {
    case DataType::integer8:
    case DataType::integer16:
    case DataType::integer24:
    case DataType::integer32:
    case DataType::integer40:
    case DataType::integer48:
    case DataType::integer56:
    case DataType::integer64:
        return true;
    default:
        return false;
    }
}

// Orders two values of a fixed-size numeric type: negative, 0 or positive.
int compare(DataType type, std::span<const uint8_t> a, std::span<const uint8_t> b) {
    const std::size_t size = fixed_size(type);
    uint64_t x = 0, y = 0;
    for (std::size_t i = 0; i < size && i < 8; ++i) {
        x |= uint64_t{i < a.size() ? a[i] : uint8_t{0}} << (8 * i);
        y |= uint64_t{i < b.size() ? b[i] : uint8_t{0}} << (8 * i);
    }
    if (type == DataType::real32 || type == DataType::real64) {
        double fx, fy;
        if (type == DataType::real32) {
            fx = std::bit_cast<float>(static_cast<uint32_t>(x));
            fy = std::bit_cast<float>(static_cast<uint32_t>(y));
        } else {
            fx = std::bit_cast<double>(x);
            fy = std::bit_cast<double>(y);
        }
        return fx < fy ? -1 : fx > fy ? 1 : 0; // NaN keeps every bound
    }
    if (signed_type(type) && size < 8) {
        // Sign-extend, then flip the sign bit so that unsigned order is signed order.
        const unsigned shift = static_cast<unsigned>(64 - 8 * size);
        x = static_cast<uint64_t>(static_cast<int64_t>(x << shift) >> shift);
        y = static_cast<uint64_t>(static_cast<int64_t>(y << shift) >> shift);
    }
    if (signed_type(type)) {
        x ^= uint64_t{1} << 63;
        y ^= uint64_t{1} << 63;
    }
    return x < y ? -1 : x > y ? 1 : 0;
}

} // namespace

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
    if (!entry.high_limit.empty() && compare(entry.type, value, entry.high_limit) > 0) return abort_code::value_too_high;
    if (!entry.low_limit.empty() && compare(entry.type, value, entry.low_limit) < 0) return abort_code::value_too_low;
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
