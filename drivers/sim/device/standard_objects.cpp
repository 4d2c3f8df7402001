#include "standard_objects.h"

#include <algorithm>

#include "canopen/frame.h"
#include "canopen/objects.h"
#include "emcy.h"
#include "pdo_engine.h"

namespace zsim::device {

namespace {

void define_array(ObjectDictionary &od, uint16_t index, uint8_t count, DataType type, Access access) {
    od.define_number(index, 0, DataType::unsigned8, Access::ro, count);
    for (uint8_t sub = 1; sub <= count && sub != 0; ++sub) od.define_number(index, sub, type, access, 0, true);
}

uint32_t mapping_entry(uint16_t index, uint8_t sub, uint8_t bits) {
    return (uint32_t{index} << 16) | (uint32_t{sub} << 8) | bits;
}

struct DefaultMapping {
    uint16_t index = 0;
    uint8_t count = 0;
    uint8_t bits = 0;
};

// Default PDO mappings of the I/O profile: PDO 1 carries the digital
// channels, PDO 2 up to four analogue channels.
DefaultMapping default_mapping(const DeviceConfig &c, PdoDirection d, uint16_t number) {
    if (c.profile != Profile::io401) return {};
    const bool receive = d == PdoDirection::receive;
    if (number == 0)
        return {uint16_t(receive ? canopen::object::kDigitalOutputs8 : canopen::object::kDigitalInputs8),
                std::min<uint8_t>(receive ? c.digital_outputs : c.digital_inputs, max_mapped_objects), 8};
    if (number == 1)
        return {uint16_t(receive ? canopen::object::kAnalogueOutputs16 : canopen::object::kAnalogueInputs16), std::min<uint8_t>(receive ? c.analog_outputs : c.analog_inputs, 4),
                16};
    return {};
}

void define_pdos(ObjectDictionary &od, const DeviceConfig &c, PdoDirection d, uint16_t count) {
    const uint32_t base = d == PdoDirection::receive ? canopen::kFirstRxPdoBase : canopen::kFirstTxPdoBase;
    for (uint16_t number = 0; number < count && number < 512; ++number) {
        const DefaultMapping mapping = default_mapping(c, d, number);
        uint32_t cob_id = number < 4 ? base + 0x100u * number + c.node_id : 0;
        if (mapping.count == 0) cob_id |= cob_invalid;

        const uint16_t comm = pdo_communication_index(d, number);
        od.define_number(comm, 0, DataType::unsigned8, Access::constant, 5);
        od.define_number(comm, 1, DataType::unsigned32, Access::rw, cob_id);
        od.define_number(comm, 2, DataType::unsigned8, Access::rw, 255);
        od.define_number(comm, 3, DataType::unsigned16, Access::rw, 0);
        od.define_number(comm, 5, DataType::unsigned16, Access::rw, 0);

        const uint16_t map = pdo_mapping_index(d, number);
        od.define_number(map, 0, DataType::unsigned8, Access::rw, mapping.count);
        for (uint8_t sub = 1; sub <= max_mapped_objects; ++sub) {
            const uint32_t entry = sub <= mapping.count ? mapping_entry(mapping.index, sub, mapping.bits) : 0;
            od.define_number(map, sub, DataType::unsigned32, Access::rw, entry);
        }
    }
}

} // namespace

ObjectDictionary build_dictionary(const DeviceConfig &c) {
    ObjectDictionary od;
    if (c.profile == Profile::empty) return od;

    od.define_number(canopen::object::kDeviceType, 0, DataType::unsigned32, Access::ro, c.device_type);
    define_error_objects(od);
    od.define_number(canopen::object::kSyncCobId, 0, DataType::unsigned32, Access::rw, c.sync_cob_id);
    od.define_number(canopen::object::kCommunicationCyclePeriod, 0, DataType::unsigned32, Access::rw, 0);
    od.define(canopen::object::kDeviceName, 0, DataType::visible_string, Access::constant, {c.name.begin(), c.name.end()});
    od.define(canopen::object::kSoftwareVersion, 0, DataType::visible_string, Access::constant, {'1', '.', '0'});
    od.define_number(canopen::object::kGuardTime, 0, DataType::unsigned16, Access::rw, 0);
    od.define_number(canopen::object::kLifeTimeFactor, 0, DataType::unsigned8, Access::rw, 0);
    if (c.time_object) od.define_number(canopen::object::kTimeCobId, 0, DataType::unsigned32, Access::rw, c.time_cob_id);
    od.define_number(canopen::object::kEmcyCobId, 0, DataType::unsigned32, Access::rw, c.emcy_cob_id ? c.emcy_cob_id : canopen::kEmcyBase + c.node_id);
    od.define_number(canopen::object::kProducerHeartbeatTime, 0, DataType::unsigned16, Access::rw,
                     c.current_stack ? kCurrentStackHeartbeatMs : 0);
    od.define_number(canopen::object::kIdentity, 0, DataType::unsigned8, Access::ro, 4);
    for (uint8_t sub = 1; sub <= 4; ++sub) {
        uint32_t value = c.identity[sub - 1];
        if (sub == 4 && value == 0) value = 0x10000u + c.node_id;
        od.define_number(canopen::object::kIdentity, sub, DataType::unsigned32, Access::ro, value);
    }

    if (c.profile == Profile::io401) {
        std::vector<uint8_t> domain(c.domain_size);
        for (std::size_t i = 0; i < domain.size(); ++i) domain[i] = domain_pattern(i);
        od.define(0x2000, 0, DataType::domain, Access::rw, std::move(domain), false, c.domain_size);
        if (c.digital_inputs) define_array(od, canopen::object::kDigitalInputs8, c.digital_inputs, DataType::unsigned8, Access::ro);
        if (c.digital_outputs) define_array(od, canopen::object::kDigitalOutputs8, c.digital_outputs, DataType::unsigned8, Access::rw);
        if (c.analog_inputs) define_array(od, canopen::object::kAnalogueInputs16, c.analog_inputs, DataType::integer16, Access::ro);
        if (c.analog_outputs) define_array(od, canopen::object::kAnalogueOutputs16, c.analog_outputs, DataType::integer16, Access::rw);
    }

    define_pdos(od, c, PdoDirection::receive, c.receive_pdos);
    define_pdos(od, c, PdoDirection::transmit, c.transmit_pdos);
    return od;
}

} // namespace zsim::device
