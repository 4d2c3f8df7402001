// A simulated CANopen slave: object dictionary, SDO servers, NMT and error
// control, PDO engine and emergency producer behind one frame interface.
// Frames come in with the time they were seen; what the device sends goes to
// the caller's outbox. Not thread-safe: the owner serialises every call.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "block_sdo_server.h"
#include "can_frame.h"
#include "device_config.h"
#include "lss_slave.h"
#include "nmt_guarding.h"
#include "object_access.h"
#include "object_dictionary.h"
#include "pdo_engine.h"
#include "sdo_server.h"

namespace zsim::device {

// An answer that a test makes the device give to chosen SDO requests in
// place of its own.
struct SdoScript {
    static constexpr uint32_t any_index = 0x10000; // every SDO request frame, segments included
    static constexpr uint16_t any_sub = 0x100;
    enum class Kind { abort, frame, silence };

    uint32_t index = any_index;
    uint16_t sub = any_sub;
    uint32_t times = 0; // requests to answer so (0 = until cleared)
    Kind kind = Kind::abort;
    uint32_t abort_code = 0;
    uint8_t dlc = 8;
    std::array<uint8_t, 8> data{};
};

class Device final : private ObjectAccess {
public:
    // The dictionary of the configuration's profile.
    explicit Device(const DeviceConfig &config);
    // A dictionary of the caller's (from a data sheet, say); of the
    // configuration only the node id and the behaviours count.
    Device(const DeviceConfig &config, ObjectDictionary dictionary);
    // The dictionary that `dictionary_for(node_id)` builds; the device asks
    // again when the layer setting services give it another node id, for the
    // communication objects that depend on it.
    using DictionaryFactory = std::function<ObjectDictionary(uint8_t node_id)>;
    Device(const DeviceConfig &config, DictionaryFactory dictionary_for);

    // The active node id: 0xFF while the device has none (layer setting
    // services only, no boot-up until it is given one).
    uint8_t node_id() const { return config_.node_id; }
    bool configured() const { return config_.node_id != lss_unconfigured; }
    const LssSlave &lss() const { return lss_; }
    void set_lss_store_supported(bool supported) { lss_.set_store_supported(supported); }
    // The bit timing (standard table index) the device runs at since an
    // activation; none while it runs at the one it was put on the bus with.
    std::optional<uint8_t> bit_timing() const { return bit_timing_; }
    NmtState state() const { return nmt_.state(); }

    // Switches the device on: boot-up message (unless configured silent)
    // now or after the boot delay.
    void power_on(uint64_t now_us, Outbox &out);
    // A frame seen on the bus.
    void on_frame(const CanFrame &frame, uint64_t now_us, Outbox &out);
    // Time passing (about every millisecond).
    void on_tick(uint64_t now_us, Outbox &out);

    // ---- Test hooks ----
    // Value of an entry whatever its access right (0 or an abort code).
    uint32_t read_object(uint16_t index, uint8_t sub, std::vector<uint8_t> &value) const;
    // Stores a value whatever the access right and the PDO rules; the size
    // must suit the entry. The device reacts as to any change of the value.
    uint32_t write_object(uint16_t index, uint8_t sub, std::span<const uint8_t> value, uint64_t now_us, Outbox &out);
    // Adds or replaces an entry (value and reset value).
    void define_object(uint16_t index, uint8_t sub, DataType type, Access access, std::vector<uint8_t> value,
                       bool mappable, std::size_t capacity);
    bool remove_object(uint16_t index, std::optional<uint8_t> sub);

    // Records and sends an emergency (sent only in pre-operational and
    // operational, and while 0x1014 is valid).
    void send_emergency(uint16_t code, uint8_t error_register, const std::array<uint8_t, 5> &manufacturer,
                        uint64_t now_us, Outbox &out);
    // Enters an NMT state as if commanded (stopped, pre-operational,
    // operational).
    void set_state(NmtState state, uint64_t now_us, Outbox &out);
    // Power cycle: every object back to its initial value, boot-up again.
    void power_cycle(uint64_t now_us, Outbox &out);
    // Restart with every object keeping its value (as after a reset of a
    // device that stored its parameters): transfers dropped, PDOs stopped,
    // guarding toggle back to 0, boot-up again, heartbeats from there.
    void reboot(uint64_t now_us, Outbox &out);

    // Unplugged, the device hears nothing and nothing it sends reaches the
    // bus; its clock keeps running.
    void set_connected(bool connected) { connected_ = connected; }
    bool connected() const { return connected_; }
    void set_reply_delay(uint32_t sdo_ms, uint32_t guard_ms);
    void set_sdo_muted(bool muted) { sdo_muted_ = muted; }
    // Silenced, the device sends no heartbeats; everything else goes on.
    void set_heartbeat_silenced(bool silenced) { heartbeat_silenced_ = silenced; }
    void set_block_misbehaviour(const BlockMisbehaviour &m) { block_sdo_.set_misbehaviour(m); }
    void add_sdo_script(const SdoScript &script) { scripts_.push_back(script); }
    void clear_sdo_scripts() { scripts_.clear(); }

    const ObjectDictionary &dictionary() const { return od_; }

private:
    struct Delayed {
        uint64_t due_us;
        CanFrame frame;
    };

    // ObjectAccess for the SDO servers
    uint32_t read(uint16_t index, uint8_t sub, std::vector<uint8_t> &out) override;
    uint32_t check_write(uint16_t index, uint8_t sub, std::size_t size) override;
    uint32_t write(uint16_t index, uint8_t sub, std::span<const uint8_t> value) override;
    uint32_t check_object_rules(uint16_t index, uint8_t sub, std::span<const uint8_t> value) const;
    void after_change(uint16_t index);

    void handle_frame(const CanFrame &frame, Outbox &out);
    void serve_sdo(const CanFrame &request, Outbox &out);
    bool apply_script(const CanFrame &request, Outbox &out);
    void apply_nmt(NmtCommand command, Outbox &out);
    void enter(NmtState state);
    void reset_communication(Outbox &out);
    void restart(Outbox &out);
    void boot(Outbox &out);
    bool is_sync(const CanFrame &frame) const;
    void sync(Outbox &out);
    void poll_pdos(Outbox &out);
    void tick(Outbox &out);
    void emergency(uint16_t code, uint8_t error_register, const std::array<uint8_t, 5> &manufacturer, Outbox &out);
    void deliver(Outbox &produced, Outbox &out) const;
    void serve_lss(const CanFrame &request, Outbox &out);
    // Takes the LSS slave's pending node id as the active one: frames, SDO
    // channel and the id-dependent communication defaults follow it.
    void adopt_pending_node_id();
    LssIdentity identity() const;
    // Callers bring their own clock readings; the device's time never goes back.
    void advance(uint64_t now_us) { now_us_ = now_us > now_us_ ? now_us : now_us_; }

    DeviceConfig config_;
    DictionaryFactory dictionary_for_; // may be empty: the dictionary's id-dependent values stay
    uint8_t created_node_id_;
    ObjectDictionary od_;
    LssSlave lss_;
    std::optional<uint8_t> bit_timing_;
    std::optional<uint64_t> bit_timing_switch_us_; // activation: when the pending bit timing takes over
    uint64_t lss_silent_until_us_ = 0;             // activation: silent before and after the switch
    NmtGuarding nmt_;
    SdoServer sdo_;
    BlockSdoServer block_sdo_;
    PdoEngine pdo_;
    uint64_t now_us_ = 0;

    bool connected_ = true;
    bool sdo_muted_ = false;
    bool heartbeat_silenced_ = false;
    uint64_t sdo_delay_us_ = 0;
    uint64_t guard_delay_us_ = 0;
    std::deque<Delayed> delayed_;
    std::vector<SdoScript> scripts_;
    std::optional<uint64_t> boot_due_us_;
    uint64_t last_sdo_us_ = 0;
    uint64_t last_sync_sent_us_ = 0;
};

} // namespace zsim::device
