#include "emcy.h"

namespace zsim::device {

void define_error_objects(ObjectDictionary &od) {
    od.define_number(0x1001, 0, DataType::unsigned8, Access::ro, 0);
    od.define_number(0x1003, 0, DataType::unsigned8, Access::rw, 0);
    for (uint8_t sub = 1; sub <= error_field_depth; ++sub) od.define_number(0x1003, sub, DataType::unsigned32, Access::ro, 0);
}

std::optional<CanFrame> raise_emergency(ObjectDictionary &od, uint16_t error_code, uint8_t error_register,
                                        const std::array<uint8_t, 5> &manufacturer) {
    od.set_number(0x1001, 0, error_register);
    if (error_code != 0 && od.find(0x1003, 0)) {
        uint8_t depth = 0;
        while (depth < 0xFE && od.find(0x1003, static_cast<uint8_t>(depth + 1))) ++depth;
        for (uint8_t sub = depth; sub > 1; --sub)
            od.set_number(0x1003, sub, od.number(0x1003, static_cast<uint8_t>(sub - 1)));
        if (depth >= 1) {
            const uint32_t info = manufacturer[0] | (uint32_t{manufacturer[1]} << 8);
            od.set_number(0x1003, 1, error_code | (info << 16));
            const uint64_t count = od.number(0x1003, 0);
            od.set_number(0x1003, 0, count < depth ? count + 1 : depth);
        }
    }

    const Entry *cob = od.find(0x1014, 0);
    if (!cob) return std::nullopt;
    const auto cob_id = static_cast<uint32_t>(od.number(0x1014, 0));
    if (cob_id & 0x80000000u) return std::nullopt;
    CanFrame f;
    f.extended = cob_id & 0x20000000u;
    f.cob_id = cob_id & (f.extended ? 0x1FFFFFFFu : 0x7FFu);
    f.dlc = 8;
    f.data[0] = static_cast<uint8_t>(error_code);
    f.data[1] = static_cast<uint8_t>(error_code >> 8);
    f.data[2] = error_register;
    for (int i = 0; i < 5; ++i) f.data[3 + i] = manufacturer[i];
    return f;
}

} // namespace zsim::device
