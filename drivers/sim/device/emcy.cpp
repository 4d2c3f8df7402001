#include "emcy.h"

#include "canopen/frame.h"
#include "canopen/objects.h"

namespace zsim::device {

void define_error_objects(ObjectDictionary &od) {
    od.define_number(canopen::object::kErrorRegister, 0, DataType::unsigned8, Access::ro, 0);
    od.define_number(canopen::object::kPredefinedErrorField, 0, DataType::unsigned8, Access::rw, 0);
    for (uint8_t sub = 1; sub <= error_field_depth; ++sub) od.define_number(canopen::object::kPredefinedErrorField, sub, DataType::unsigned32, Access::ro, 0);
}

std::optional<CanFrame> raise_emergency(ObjectDictionary &od, uint16_t error_code, uint8_t error_register,
                                        const std::array<uint8_t, 5> &manufacturer) {
    od.set_number(canopen::object::kErrorRegister, 0, error_register);
    if (error_code != 0 && od.find(canopen::object::kPredefinedErrorField, 0)) {
        uint8_t depth = 0;
        while (depth < 0xFE && od.find(canopen::object::kPredefinedErrorField, static_cast<uint8_t>(depth + 1))) ++depth;
        for (uint8_t sub = depth; sub > 1; --sub)
            od.set_number(canopen::object::kPredefinedErrorField, sub, od.number(canopen::object::kPredefinedErrorField, static_cast<uint8_t>(sub - 1)));
        if (depth >= 1) {
            const uint32_t info = manufacturer[0] | (uint32_t{manufacturer[1]} << 8);
            od.set_number(canopen::object::kPredefinedErrorField, 1, error_code | (info << 16));
            const uint64_t count = od.number(canopen::object::kPredefinedErrorField, 0);
            od.set_number(canopen::object::kPredefinedErrorField, 0, count < depth ? count + 1 : depth);
        }
    }

    const Entry *cob = od.find(canopen::object::kEmcyCobId, 0);
    if (!cob) return std::nullopt;
    const auto cob_id = static_cast<uint32_t>(od.number(canopen::object::kEmcyCobId, 0));
    if (cob_id & canopen::kCobIdInvalid) return std::nullopt;
    CanFrame f;
    f.extended = cob_id & canopen::kCobIdExtended;
    f.cob_id = canopen::CobIdOfEntry(cob_id);
    f.dlc = 8;
    f.data[0] = static_cast<uint8_t>(error_code);
    f.data[1] = static_cast<uint8_t>(error_code >> 8);
    f.data[2] = error_register;
    for (int i = 0; i < 5; ++i) f.data[3 + i] = manufacturer[i];
    return f;
}

} // namespace zsim::device
