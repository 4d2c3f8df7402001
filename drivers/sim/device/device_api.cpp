// The C control interface of the simulated devices (zandrel/sim_device.h):
// the table of devices, the responder glue to the simulated buses, and the
// conversion between bus records and device frames.
#include <zandrel/sim.h>

#include <zandrel/sim_device.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "canopen/little_endian.h"
#include "canopen/objects.h"
#include "device.h"
#include "sheet_dictionary.h"

namespace zsim::device {
namespace {

// One device on one bus. The lock serialises the device between the bus
// threads (frames, ticks) and the control functions; it is never held while
// frames are handed to the bus.
struct DeviceHost {
    DeviceHost(Device &&d, uint8_t bus_number, uint32_t device_handle)
        : device(std::move(d)), bus(bus_number), handle(device_handle) {}
    std::mutex mutex;
    Device device;
    const uint8_t bus;
    const uint32_t handle;
    uint32_t responder = 0; // set once, under the table lock, right after attaching
};

struct DeviceTable {
    std::mutex mutex;
    std::unordered_map<uint32_t, std::shared_ptr<DeviceHost>> devices;
    uint32_t next_handle = 1;
};

DeviceTable &table() {
    // Never destroyed, like the bus world: the clock thread and master threads
    // may still reach a device while the process exits.
    static DeviceTable *t = new DeviceTable;
    return *t;
}

std::shared_ptr<DeviceHost> find_host(uint32_t handle) {
    DeviceTable &t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.devices.find(handle);
    return it == t.devices.end() ? nullptr : it->second;
}

void forget(uint32_t handle) {
    std::shared_ptr<DeviceHost> last; // released after the table lock
    DeviceTable &t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.devices.find(handle);
    if (it == t.devices.end()) return;
    last = std::move(it->second);
    t.devices.erase(it);
}

CanFrame from_record(const DOV_Msg &msg) {
    CanFrame f;
    f.cob_id = msg.CobId;
    f.extended = msg.Format != 0;
    f.rtr = msg.Rtr != 0;
    f.dlc = std::min<uint8_t>(msg.Dlc, 8);
    std::memcpy(f.data.data(), msg.Data, f.dlc); // bytes beyond the DLC read as 0
    return f;
}

DOV_Msg to_record(const CanFrame &f) {
    DOV_Msg msg{};
    msg.CobId = f.cob_id;
    msg.Format = f.extended ? 1 : 0;
    msg.Rtr = f.rtr ? 1 : 0;
    msg.Dlc = f.dlc;
    std::memcpy(msg.Data, f.data.data(), 8);
    return msg;
}

void put_on_bus(uint8_t bus, uint32_t responder, const Outbox &out) {
    for (const CanFrame &f : out) {
        const DOV_Msg msg = to_record(f);
        ZSim_BusTransmit(bus, &msg, responder);
    }
}

void on_frame(void *context, uint32_t responder, uint8_t bus, const DOV_Msg *frame, uint64_t time_us) {
    auto *host = static_cast<DeviceHost *>(context);
    Outbox out;
    {
        std::lock_guard lock(host->mutex);
        host->device.on_frame(from_record(*frame), time_us, out);
    }
    put_on_bus(bus, responder, out);
}

void on_tick(void *context, uint32_t responder, uint8_t bus, uint64_t time_us) {
    auto *host = static_cast<DeviceHost *>(context);
    Outbox out;
    {
        std::lock_guard lock(host->mutex);
        host->device.on_tick(time_us, out);
    }
    put_on_bus(bus, responder, out);
}

void on_remove(void *context) { forget(static_cast<DeviceHost *>(context)->handle); }

const ZSimResponderOps responder_ops{on_frame, on_tick, on_remove};

// Runs `action` on the device under its lock and puts what it sends on the
// bus afterwards. Returns ZSIM_DEVICE_ERR_NO_DEVICE for an unknown handle.
template <typename Action> uint32_t with_device(uint32_t handle, Action action) {
    std::shared_ptr<DeviceHost> host = find_host(handle);
    if (!host) return ZSIM_DEVICE_ERR_NO_DEVICE;
    Outbox out;
    uint32_t result;
    uint32_t responder;
    {
        std::lock_guard lock(host->mutex);
        result = action(host->device, ZSim_Now(), out);
    }
    {
        std::lock_guard lock(table().mutex);
        responder = host->responder;
    }
    put_on_bus(host->bus, responder, out);
    return result;
}

bool options_valid(const ZSimDeviceOptions &o) {
    return o.profile <= ZSIM_PROFILE_EMPTY && o.receive_pdos <= 512 && o.transmit_pdos <= 512 &&
           o.domain_size <= 65536;
}

DeviceConfig config_from(uint8_t node_id, const ZSimDeviceOptions &o) {
    DeviceConfig c;
    c.node_id = node_id;
    c.profile = o.profile == ZSIM_PROFILE_COMMUNICATION ? Profile::communication
                : o.profile == ZSIM_PROFILE_EMPTY       ? Profile::empty
                                                        : Profile::io401;
    c.receive_pdos = o.receive_pdos;
    c.transmit_pdos = o.transmit_pdos;
    c.digital_inputs = o.digital_inputs;
    c.digital_outputs = o.digital_outputs;
    c.analog_inputs = o.analog_inputs;
    c.analog_outputs = o.analog_outputs;
    c.device_type = o.device_type;
    std::copy(std::begin(o.identity), std::end(o.identity), c.identity.begin());
    c.sync_cob_id = o.sync_cob_id;
    c.time_object = !(o.flags & ZSIM_DEVICE_NO_TIME_OBJECT);
    c.time_cob_id = o.time_cob_id;
    c.emcy_cob_id = o.emcy_cob_id;
    c.domain_size = o.domain_size;
    if (o.device_name) c.name = o.device_name;
    c.silent_boot = o.flags & ZSIM_DEVICE_SILENT_BOOT;
    c.life_guard_emcy = !(o.flags & ZSIM_DEVICE_NO_LIFE_GUARD_EMCY);
    c.strict_cob_ids = o.flags & ZSIM_DEVICE_STRICT_COB_IDS;
    c.current_stack = o.flags & ZSIM_DEVICE_CURRENT_STACK;
    c.boot_delay_ms = o.boot_delay_ms;
    c.sdo_timeout_ms = o.sdo_timeout_ms;
    return c;
}

// A node id a device may be created with: 1..127, or 0xFF for none (it
// waits for one from the layer setting services).
bool creatable_node_id(uint8_t node_id) { return (node_id >= 1 && node_id <= 127) || node_id == lss_unconfigured; }

// Puts a new device on its bus: a handle, a responder, then power on.
uint32_t attach(uint8_t bus, Device &&device, uint32_t options_flags) {
    DeviceTable &t = table();
    std::shared_ptr<DeviceHost> host;
    {
        std::lock_guard lock(t.mutex);
        const uint32_t handle = t.next_handle++;
        if (t.next_handle == 0) t.next_handle = 1;
        host = std::make_shared<DeviceHost>(std::move(device), bus, handle);
        t.devices.emplace(handle, host);
    }
    // Until power_on the device is initialising and ignores what it hears.
    const uint32_t responder = ZSim_AddResponder(bus, &responder_ops, host.get());
    if (responder == 0) {
        forget(host->handle);
        return 0;
    }
    {
        std::lock_guard lock(t.mutex);
        host->responder = responder;
    }
    Outbox out;
    {
        std::lock_guard lock(host->mutex);
        host->device.set_lss_store_supported(!(options_flags & ZSIM_DEVICE_LSS_NO_STORE));
        host->device.power_on(ZSim_Now(), out);
    }
    put_on_bus(bus, responder, out);
    return host->handle;
}

} // namespace
} // namespace zsim::device

using namespace zsim::device;

extern "C" {

ZANDREL_EXPORT void ZSim_DeviceDefaultOptions(ZSimDeviceOptions *options) {
    if (!options) return;
    const DeviceConfig c;
    *options = ZSimDeviceOptions{};
    options->profile = ZSIM_PROFILE_IO401;
    options->receive_pdos = c.receive_pdos;
    options->transmit_pdos = c.transmit_pdos;
    options->digital_inputs = c.digital_inputs;
    options->digital_outputs = c.digital_outputs;
    options->analog_inputs = c.analog_inputs;
    options->analog_outputs = c.analog_outputs;
    options->device_type = c.device_type;
    std::copy(c.identity.begin(), c.identity.end(), options->identity);
    options->sync_cob_id = c.sync_cob_id;
    options->time_cob_id = c.time_cob_id;
    options->emcy_cob_id = c.emcy_cob_id;
    options->domain_size = static_cast<uint32_t>(c.domain_size);
    options->device_name = nullptr;
    options->boot_delay_ms = c.boot_delay_ms;
    options->sdo_timeout_ms = c.sdo_timeout_ms;
}

ZANDREL_EXPORT uint32_t ZSim_AddDevice(uint8_t bus, uint8_t node_id, const ZSimDeviceOptions *options) {
    ZSimDeviceOptions defaults;
    ZSim_DeviceDefaultOptions(&defaults);
    const ZSimDeviceOptions &o = options ? *options : defaults;
    if (!creatable_node_id(node_id) || bus < 1 || bus > ZSIM_BUS_COUNT || !options_valid(o)) return 0;
    return attach(bus, Device(config_from(node_id, o)), o.flags);
}

ZANDREL_EXPORT uint32_t ZSim_AddDeviceFromFile(uint8_t bus, uint8_t node_id, const char *path,
                                               const ZSimDeviceOptions *options, char *error, uint32_t error_size) {
    auto report = [&](const std::string &text) -> uint32_t {
        if (error && error_size > 0) {
            const std::size_t n = std::min<std::size_t>(text.size(), error_size - 1);
            std::memcpy(error, text.data(), n);
            error[n] = '\0';
        }
        return 0;
    };
    if (!path) return report("no data sheet path given");
    if (bus < 1 || bus > ZSIM_BUS_COUNT) return report("bus " + std::to_string(bus) + " is outside 1..64");
    if (node_id > 127 && node_id != lss_unconfigured)
        return report("node id " + std::to_string(node_id) + " is outside 1..127");
    ZSimDeviceOptions defaults;
    ZSim_DeviceDefaultOptions(&defaults);
    const ZSimDeviceOptions &o = options ? *options : defaults;

    const eds::ReadResult read = eds::read_file(path);
    if (!read.sheet) return report(read.error.text());
    if (node_id == 0) {
        if (!read.sheet->node_id()) return report(std::string(path) + ": node id 0 needs a NodeID in [DeviceComissioning]");
        node_id = *read.sheet->node_id();
    }
    DeviceConfig config = config_from(node_id, o);
    report("");
    // Kept for the node ids the layer setting services may give the device.
    auto sheet = std::make_shared<const eds::DataSheet>(std::move(*read.sheet));
    return attach(bus,
                  Device(config, Device::DictionaryFactory(
                                     [sheet](uint8_t id) { return dictionary_from_sheet(*sheet, id); })),
                  o.flags);
}

ZANDREL_EXPORT uint32_t ZSim_RemoveDevice(uint32_t device) {
    std::shared_ptr<DeviceHost> host = find_host(device);
    if (!host) return ZSIM_DEVICE_ERR_NO_DEVICE;
    uint32_t responder;
    {
        std::lock_guard lock(table().mutex);
        responder = host->responder;
    }
    if (responder != 0) ZSim_RemoveResponder(responder);
    forget(device);
    return ZSIM_DEVICE_OK;
}

ZANDREL_EXPORT uint8_t ZSim_DeviceState(uint32_t device) {
    std::shared_ptr<DeviceHost> host = find_host(device);
    if (!host) return 0xFF;
    std::lock_guard lock(host->mutex);
    return static_cast<uint8_t>(host->device.state());
}

ZANDREL_EXPORT uint8_t ZSim_DeviceNodeId(uint32_t device) {
    std::shared_ptr<DeviceHost> host = find_host(device);
    if (!host) return 0;
    std::lock_guard lock(host->mutex);
    return host->device.node_id();
}

ZANDREL_EXPORT uint8_t ZSim_DeviceBitTiming(uint32_t device) {
    std::shared_ptr<DeviceHost> host = find_host(device);
    if (!host) return 0xFF;
    std::lock_guard lock(host->mutex);
    return host->device.bit_timing().value_or(0xFF);
}

ZANDREL_EXPORT uint32_t ZSim_DeviceSetState(uint32_t device, uint8_t state) {
    return with_device(device, [&](Device &d, uint64_t now, Outbox &out) -> uint32_t {
        if (state != 0x04 && state != 0x05 && state != 0x7F) return ZSIM_DEVICE_ERR_ARGUMENT;
        if (d.state() == NmtState::initialising) return ZSIM_DEVICE_ERR_ARGUMENT;
        d.set_state(static_cast<NmtState>(state), now, out);
        return ZSIM_DEVICE_OK;
    });
}

ZANDREL_EXPORT uint32_t ZSim_DevicePowerCycle(uint32_t device) {
    return with_device(device, [&](Device &d, uint64_t now, Outbox &out) -> uint32_t {
        d.power_cycle(now, out);
        return ZSIM_DEVICE_OK;
    });
}

ZANDREL_EXPORT uint32_t ZSim_DeviceReboot(uint32_t device) {
    return with_device(device, [&](Device &d, uint64_t now, Outbox &out) -> uint32_t {
        d.reboot(now, out);
        return ZSIM_DEVICE_OK;
    });
}

ZANDREL_EXPORT uint32_t ZSim_DeviceSilenceHeartbeat(uint32_t device, uint8_t silent) {
    return with_device(device, [&](Device &d, uint64_t, Outbox &) -> uint32_t {
        d.set_heartbeat_silenced(silent != 0);
        return ZSIM_DEVICE_OK;
    });
}

ZANDREL_EXPORT uint32_t ZSim_DeviceSetInput8(uint32_t device, uint8_t group, uint8_t value) {
    return with_device(device, [&](Device &d, uint64_t now, Outbox &out) {
        return d.write_object(canopen::object::kDigitalInputs8, group, std::span<const uint8_t>(&value, 1), now, out);
    });
}

ZANDREL_EXPORT uint32_t ZSim_DeviceSetInput16(uint32_t device, uint8_t channel, int16_t value) {
    const auto bytes = le_bytes(static_cast<uint16_t>(value), 2);
    return with_device(device,
                       [&](Device &d, uint64_t now, Outbox &out) { return d.write_object(canopen::object::kAnalogueInputs16, channel, bytes, now, out); });
}

namespace {
uint32_t read_output(uint32_t device, uint16_t index, uint8_t sub, void *value, std::size_t size) {
    if (!value) return find_host(device) ? ZSIM_DEVICE_ERR_NULL : ZSIM_DEVICE_ERR_NO_DEVICE;
    return with_device(device, [&](Device &d, uint64_t, Outbox &) {
        std::vector<uint8_t> bytes;
        if (uint32_t code = d.read_object(index, sub, bytes)) return code;
        bytes.resize(size, 0);
        std::memcpy(value, bytes.data(), size);
        return uint32_t{ZSIM_DEVICE_OK};
    });
}
} // namespace

ZANDREL_EXPORT uint32_t ZSim_DeviceGetOutput8(uint32_t device, uint8_t group, uint8_t *value) {
    return read_output(device, canopen::object::kDigitalOutputs8, group, value, 1);
}

ZANDREL_EXPORT uint32_t ZSim_DeviceGetOutput16(uint32_t device, uint8_t channel, int16_t *value) {
    uint8_t bytes[2];
    const uint32_t code = read_output(device, canopen::object::kAnalogueOutputs16, channel, value ? bytes : nullptr, 2);
    if (code == ZSIM_DEVICE_OK) *value = static_cast<int16_t>(canopen::ReadLe16(bytes));
    return code;
}

ZANDREL_EXPORT uint32_t ZSim_DeviceReadObject(uint32_t device, uint16_t index, uint8_t sub, void *data,
                                              uint32_t capacity, uint32_t *size) {
    std::shared_ptr<DeviceHost> host = find_host(device);
    if (!host) return ZSIM_DEVICE_ERR_NO_DEVICE;
    if (!size || (!data && capacity != 0)) return ZSIM_DEVICE_ERR_NULL;
    std::vector<uint8_t> value;
    {
        std::lock_guard lock(host->mutex);
        if (uint32_t code = host->device.read_object(index, sub, value)) return code;
    }
    *size = static_cast<uint32_t>(value.size());
    if (value.size() > capacity) return ZSIM_DEVICE_ERR_BUFFER;
    if (!value.empty()) std::memcpy(data, value.data(), value.size());
    return ZSIM_DEVICE_OK;
}

ZANDREL_EXPORT uint32_t ZSim_DeviceWriteObject(uint32_t device, uint16_t index, uint8_t sub, const void *data,
                                               uint32_t size) {
    if (!data && size != 0) return find_host(device) ? ZSIM_DEVICE_ERR_NULL : ZSIM_DEVICE_ERR_NO_DEVICE;
    const auto *bytes = static_cast<const uint8_t *>(data);
    return with_device(device, [&](Device &d, uint64_t now, Outbox &out) {
        return d.write_object(index, sub, std::span<const uint8_t>(bytes, size), now, out);
    });
}

ZANDREL_EXPORT uint32_t ZSim_DeviceDefineObject(uint32_t device, uint16_t index, uint8_t sub, uint16_t data_type,
                                                uint8_t access, uint32_t flags, const void *data, uint32_t size,
                                                uint32_t capacity) {
    std::shared_ptr<DeviceHost> host = find_host(device);
    if (!host) return ZSIM_DEVICE_ERR_NO_DEVICE;
    if (!data && size != 0) return ZSIM_DEVICE_ERR_NULL;
    constexpr uint32_t max_capacity = 1u << 20;
    if (!known_type(data_type) || access > ZSIM_ACCESS_CONST || capacity > max_capacity || size > max_capacity)
        return ZSIM_DEVICE_ERR_ARGUMENT;
    const auto *bytes = static_cast<const uint8_t *>(data);
    std::vector<uint8_t> value(bytes, bytes + size);
    const Access rights[] = {Access::ro, Access::wo, Access::rw, Access::constant};
    std::lock_guard lock(host->mutex);
    host->device.define_object(index, sub, static_cast<DataType>(data_type), rights[access], std::move(value),
                               flags & ZSIM_OBJECT_MAPPABLE, capacity);
    return ZSIM_DEVICE_OK;
}

ZANDREL_EXPORT uint32_t ZSim_DeviceRemoveObject(uint32_t device, uint16_t index, uint16_t sub) {
    std::shared_ptr<DeviceHost> host = find_host(device);
    if (!host) return ZSIM_DEVICE_ERR_NO_DEVICE;
    if (sub > ZSIM_WHOLE_OBJECT) return ZSIM_DEVICE_ERR_ARGUMENT;
    std::lock_guard lock(host->mutex);
    const bool whole = sub == ZSIM_WHOLE_OBJECT;
    const auto sub_index = static_cast<uint8_t>(sub);
    if (host->device.remove_object(index, whole ? std::nullopt : std::optional<uint8_t>(sub_index))) return ZSIM_DEVICE_OK;
    return whole ? 0x06020000u : host->device.dictionary().locate(index, sub_index);
}

ZANDREL_EXPORT uint32_t ZSim_DeviceSendEmcy(uint32_t device, uint16_t error_code, uint8_t error_register,
                                            const uint8_t *manufacturer) {
    std::array<uint8_t, 5> bytes{};
    if (manufacturer) std::copy_n(manufacturer, 5, bytes.begin());
    return with_device(device, [&](Device &d, uint64_t now, Outbox &out) -> uint32_t {
        d.send_emergency(error_code, error_register, bytes, now, out);
        return ZSIM_DEVICE_OK;
    });
}

ZANDREL_EXPORT uint32_t ZSim_DeviceSetConnected(uint32_t device, uint8_t connected) {
    return with_device(device, [&](Device &d, uint64_t, Outbox &) -> uint32_t {
        d.set_connected(connected != 0);
        return ZSIM_DEVICE_OK;
    });
}

ZANDREL_EXPORT uint32_t ZSim_DeviceSetReplyDelay(uint32_t device, uint32_t sdo_ms, uint32_t guard_ms) {
    return with_device(device, [&](Device &d, uint64_t, Outbox &) -> uint32_t {
        d.set_reply_delay(sdo_ms, guard_ms);
        return ZSIM_DEVICE_OK;
    });
}

ZANDREL_EXPORT uint32_t ZSim_DeviceSetMisbehaviour(uint32_t device, const ZSimMisbehaviour *misbehaviour) {
    ZSimMisbehaviour m{};
    if (misbehaviour) m = *misbehaviour;
    const bool ack_short = m.flags & ZSIM_MISBEHAVE_BLOCK_ACK_SHORT;
    const bool abort_mid = m.flags & ZSIM_MISBEHAVE_BLOCK_ABORT_MID;
    const bool small = m.flags & ZSIM_MISBEHAVE_BLOCK_SMALL_SIZE;
    const bool drop = m.flags & ZSIM_MISBEHAVE_BLOCK_DROP_SEGMENT;
    const bool valid = (!ack_short || (m.ack_short_by >= 1 && m.ack_short_by <= 127)) &&
                       (!abort_mid || (m.abort_after_segments >= 1 && m.abort_after_segments <= 126)) &&
                       (!small || (m.block_size >= 1 && m.block_size <= 127)) &&
                       (!drop || (m.drop_segment >= 1 && m.drop_segment <= 127));
    return with_device(device, [&](Device &d, uint64_t, Outbox &) -> uint32_t {
        if (!valid) return ZSIM_DEVICE_ERR_ARGUMENT;
        BlockMisbehaviour b;
        b.unsupported = m.flags & ZSIM_MISBEHAVE_NO_BLOCK;
        b.ack_short_by = ack_short ? m.ack_short_by : 0;
        b.abort_after_segments = abort_mid ? m.abort_after_segments : 0;
        b.abort_end = m.flags & ZSIM_MISBEHAVE_BLOCK_ABORT_END;
        b.granted_block_size = small ? m.block_size : 0;
        b.drop_sequence = drop ? m.drop_segment : 0;
        b.abort_code = m.abort_code;
        d.set_block_misbehaviour(b);
        d.set_sdo_muted(m.flags & ZSIM_MISBEHAVE_MUTE_SDO);
        return ZSIM_DEVICE_OK;
    });
}

ZANDREL_EXPORT uint32_t ZSim_DeviceScriptSdo(uint32_t device, uint32_t index, uint16_t sub, uint32_t times,
                                             const ZSimSdoReply *reply) {
    if (!reply) return find_host(device) ? ZSIM_DEVICE_ERR_NULL : ZSIM_DEVICE_ERR_NO_DEVICE;
    const bool valid = index <= ZSIM_SDO_ANY_INDEX && sub <= ZSIM_SDO_ANY_SUB && reply->kind <= ZSIM_SDO_REPLY_SILENCE &&
                       reply->dlc <= 8;
    return with_device(device, [&](Device &d, uint64_t, Outbox &) -> uint32_t {
        if (!valid) return ZSIM_DEVICE_ERR_ARGUMENT;
        SdoScript s;
        s.index = index;
        s.sub = sub;
        s.times = times;
        s.kind = reply->kind == ZSIM_SDO_REPLY_ABORT   ? SdoScript::Kind::abort
                 : reply->kind == ZSIM_SDO_REPLY_FRAME ? SdoScript::Kind::frame
                                                       : SdoScript::Kind::silence;
        s.abort_code = reply->abort_code;
        s.dlc = reply->dlc;
        std::copy(std::begin(reply->data), std::end(reply->data), s.data.begin());
        d.add_sdo_script(s);
        return ZSIM_DEVICE_OK;
    });
}

ZANDREL_EXPORT uint32_t ZSim_DeviceClearSdoScripts(uint32_t device) {
    return with_device(device, [&](Device &d, uint64_t, Outbox &) -> uint32_t {
        d.clear_sdo_scripts();
        return ZSIM_DEVICE_OK;
    });
}

} // extern "C"
