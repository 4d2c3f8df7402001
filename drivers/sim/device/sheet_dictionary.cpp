#include "sheet_dictionary.h"

#include <algorithm>

namespace zsim::device {

namespace {

Access access_of(eds::Access a) {
    switch (a) {
    case eds::Access::ro:
    case eds::Access::constant:
        return Access::ro;
    case eds::Access::wo:
        return Access::wo;
    case eds::Access::rw:
    case eds::Access::rwr:
    case eds::Access::rww:
        return Access::rw;
    }
    return Access::ro;
}

std::size_t capacity_of(const eds::BasicType &type, std::size_t initial_size) {
    if (!type.variable_size()) return 0;
    return std::max(initial_size, type.kind == eds::TypeKind::domain ? sheet_domain_capacity : sheet_string_capacity);
}

} // namespace

ObjectDictionary dictionary_from_sheet(const eds::DataSheet &sheet, uint8_t node_id) {
    ObjectDictionary od;
    for (const eds::Object &object : sheet.objects()) {
        for (const eds::SubObject &e : object.subs) {
            std::vector<uint8_t> value = e.initial_bytes(node_id);
            const std::size_t capacity = capacity_of(*e.type, value.size());
            od.define(e.index, e.sub, static_cast<DataType>(e.type->code), access_of(e.access), std::move(value),
                      e.pdo_mapping, capacity);
            if (e.low_limit || e.high_limit)
                od.set_limits(e.index, e.sub, e.low_limit ? e.low_limit->bytes(node_id) : std::vector<uint8_t>{},
                              e.high_limit ? e.high_limit->bytes(node_id) : std::vector<uint8_t>{});
        }
    }
    for (uint16_t type = 1; type < 8; ++type) {
        if (!sheet.dummy_usage(type)) continue;
        if (Entry *e = od.find(type, 0)) {
            e->mappable = true;
        } else if (!od.has_object(type)) {
            od.define_number(type, 0, static_cast<DataType>(type), Access::rw, 0, true);
        }
    }
    return od;
}

} // namespace zsim::device
