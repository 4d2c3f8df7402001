#include "serve/network_view.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "canopen/emergency.h"
#include "canopen/frame.h"
#include "canopen/nmt.h"
#include "codes/boot_states.h"
#include "command_line/value_types.h"
#include "commands/commands.h"
#include "decoding/candump_format.h"
#include "serve/event_hub.h"

namespace cli::serve {
namespace {

using nlohmann::json;

std::string entry_key(uint16_t index, uint8_t sub) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X.%02X", index, sub);
    return text;
}

std::string state_name(uint8_t state) {
    if (const char *name = canopen::NmtStateName(state)) return name;
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", state);
    return text;
}

std::optional<int64_t> age_ms(const std::optional<std::chrono::steady_clock::time_point> &at,
                              std::chrono::steady_clock::time_point now) {
    if (!at) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - *at).count();
}

// A mapped value as a number for the plot and as text of its type.
void add_value(json &values, const std::string &key, const std::string &name, const eds::BasicType *type,
               const MappedValue &value) {
    json entry = {{"key", key}, {"name", name}, {"bits", value.object.bits}};
    if (!value.present) {
        entry["value"] = nullptr;
        entry["text"] = "?";
        values.push_back(entry);
        return;
    }
    const unsigned bits = value.object.bits;
    const uint64_t raw = value.value;
    double number = static_cast<double>(raw);
    std::string text = Hex(raw, static_cast<int>((bits + 3) / 4));
    if (type && type->size * 8u == bits) {
        std::vector<uint8_t> bytes(type->size);
        for (unsigned i = 0; i < type->size; ++i) bytes[i] = static_cast<uint8_t>(raw >> (8 * i));
        text = eds::format_value(*type, bytes);
        if (type->kind == eds::TypeKind::signed_integer && bits < 64 && (raw >> (bits - 1)) & 1)
            number = static_cast<double>(static_cast<int64_t>(raw | (~uint64_t{0} << bits)));
        else if (type->kind == eds::TypeKind::signed_integer)
            number = static_cast<double>(static_cast<int64_t>(raw));
        else if (type->kind == eds::TypeKind::real && bits == 32) {
            float real;
            const uint32_t pattern = static_cast<uint32_t>(raw);
            std::memcpy(&real, &pattern, sizeof real);
            number = real;
        } else if (type->kind == eds::TypeKind::real && bits == 64) {
            std::memcpy(&number, &raw, sizeof number);
        }
    }
    entry["value"] = number;
    entry["text"] = text;
    values.push_back(entry);
}

} // namespace

NetworkView::NetworkView(EventHub &hub, std::string port_name, std::function<const eds::DataSheet *(uint8_t)> sheets)
    : hub_(hub), port_name_(std::move(port_name)), sheets_(std::move(sheets)) {}

void NetworkView::OnNodeAppeared(std::function<void(uint8_t)> callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    appeared_ = std::move(callback);
}

std::string NetworkView::KindOf(const DOV_Msg &frame) {
    if (frame.Format != 0) return "other";
    const uint32_t id = frame.CobId;
    if (id == canopen::kNmtCommandId) return "nmt";
    if (id == canopen::kSyncId) return "sync";
    if (id == canopen::kTimeId) return "time";
    if (id == canopen::kLssRequestId || id == canopen::kLssResponseId) return "lss";
    const uint32_t function = id & 0x780;
    if ((id & 0x7F) == 0) return "other";
    switch (function) {
    case 0x080: return "emcy";
    case 0x180: case 0x280: case 0x380: case 0x480: return "tpdo";
    case 0x200: case 0x300: case 0x400: case 0x500: return "rpdo";
    case 0x580: case 0x600: return "sdo";
    case 0x700: return "nmt-ec";
    default: return "other";
    }
}

std::string NetworkView::StateAfterCommand(uint8_t command) {
    switch (command) {
    case canopen::nmt::command::kStart: return canopen::NmtStateName(canopen::nmt::state::kOperational);
    case canopen::nmt::command::kStop: return canopen::NmtStateName(canopen::nmt::state::kStopped);
    case canopen::nmt::command::kEnterPreOperational: return canopen::NmtStateName(canopen::nmt::state::kPreOperational);
    default: return "resetting";
    }
}

uint8_t NetworkView::NodeOf(const DOV_Msg &frame) {
    if (frame.Format != 0 || KindOf(frame) == "other") return 0;
    if (frame.CobId == canopen::kNmtCommandId) return frame.Dlc >= 2 ? frame.Data[1] : 0;
    return static_cast<uint8_t>(frame.CobId & 0x7F);
}

NetworkView::Node &NetworkView::node_locked(uint8_t id, bool &created) {
    auto found = nodes_.find(id);
    created = found == nodes_.end();
    if (created) {
        found = nodes_.emplace(id, Node{}).first;
        found->second.id = id;
        found->second.facts.id = id;
    }
    return found->second;
}

json NetworkView::node_json(const Node &node, Clock::time_point now) const {
    json record = {{"id", node.id}, {"state", node.state}, {"state_from", node.state_from}};
    const eds::DataSheet *sheet = sheets_(node.id);
    std::string name = node.facts.name;
    if (sheet)
        if (auto product = sheet->info("DeviceInfo", "ProductName"); product && !product->empty() && name.empty())
            name = std::string(*product);
    record["name"] = name;
    record["sheet"] = sheet ? json(sheet->file()) : json(nullptr);
    record["device_type"] = node.facts.device_type ? json(*node.facts.device_type) : json(nullptr);
    if (node.facts.identity) {
        const auto &id = *node.facts.identity;
        record["identity"] = {{"vendor", id[0]}, {"product", id[1]}, {"revision", id[2]}, {"serial", id[3]}};
    } else {
        record["identity"] = nullptr;
    }
    const auto heartbeat = age_ms(node.heartbeat_at, now);
    record["heartbeat_age_ms"] = heartbeat ? json(*heartbeat) : json(nullptr);
    if (node.guarding.empty()) {
        record["guarding"] = nullptr;
    } else {
        const auto guard = age_ms(node.guard_at, now);
        record["guarding"] = {{"state", node.guarding}, {"age_ms", guard ? json(*guard) : json(nullptr)}};
    }
    if (node.last_emergency) {
        const Emergency &e = *node.last_emergency;
        record["last_emergency"] = {{"code", e.code}, {"register", e.error_register}, {"text", e.text},
                                    {"wall_time", e.wall_seconds}};
    } else {
        record["last_emergency"] = nullptr;
    }
    const auto boot = boot_.find(node.id);
    record["boot_state"] = boot == boot_.end() ? json(nullptr) : json(codes::BootNodeStateWord(boot->second.state));
    record["boot_text"] = boot == boot_.end() ? "" : boot->second.text;
    return record;
}

json NetworkView::node_json(uint8_t id, Clock::time_point now) const {
    const auto found = nodes_.find(id);
    if (found != nodes_.end()) return node_json(found->second, now);
    Node described;  // by the boot, not heard yet
    described.id = id;
    described.facts.id = id;
    return node_json(described, now);
}

json NetworkView::boot_json() const {
    const auto boot = boot_.find(0);
    if (boot == boot_.end()) return {{"state", nullptr}, {"text", ""}};
    return {{"state", codes::BootStateWord(boot->second.state)}, {"text", boot->second.text}};
}

void NetworkView::publish_node(const Node &node) {
    hub_.Publish(json{{"type", "node"}, {"node", node_json(node, Clock::now())}}.dump(), false);
}

void NetworkView::error_control(Node &node, const DOV_Msg &frame, bool &appeared) {
    if (frame.Rtr) {
        node.guard_pending = true;
        return;
    }
    if (frame.Dlc < 1) return;
    const uint8_t byte = frame.Data[0];
    const auto now = Clock::now();
    if (node.guard_pending) {
        node.guard_pending = false;
        node.state = state_name(byte & static_cast<uint8_t>(~canopen::nmt::kGuardToggleBit));
        node.state_from = "guarding";
        node.guard_at = now;
        node.guarding = "answering";
    } else if (byte == 0) {
        // A boot-up: the node is pre-operational now, and forgot what it was told.
        node.state = "pre-operational";
        node.state_from = "boot-up";
        node.heartbeat_at.reset();
        appeared = true;
    } else {
        node.state = state_name(byte & 0x7F);
        node.state_from = "heartbeat";
        node.heartbeat_at = now;
    }
}

// An NMT command seen on the bus (the master's own, sent by the page, the
// shell or a boot, or another master's): the nodes it names are taken to
// follow it until they say otherwise.
void NetworkView::nmt_command(const DOV_Msg &frame) {
    if (frame.Rtr || frame.Dlc < 2) return;
    const uint8_t command = frame.Data[0];
    using namespace canopen::nmt::command;
    if (command != kStart && command != kStop && command != kEnterPreOperational && command != kResetNode &&
        command != kResetCommunication)
        return;
    const uint8_t target = frame.Data[1];
    for (auto &[id, node] : nodes_) {
        if (target != 0 && target != id) continue;
        node.state = StateAfterCommand(command);
        node.state_from = "command";
        publish_node(node);
    }
}

uint8_t NetworkView::emcy_node(uint32_t cob_id) const {
    for (const auto &[id, node] : nodes_)
        if (node.facts.emcy_cob_id ? (*node.facts.emcy_cob_id & 0x1FFFFFFFu) == cob_id : cob_id == 0x80u + id) return id;
    if (cob_id > 0x80 && cob_id <= 0xFF) return static_cast<uint8_t>(cob_id - 0x80);
    return 0;
}

void NetworkView::emergency(uint8_t node_id, const SeenFrame &frame) {
    const DOV_Msg &msg = frame.msg;
    Emergency e{};
    e.sequence = next_emergency_++;
    e.wall_seconds = frame.wall_seconds;
    e.node = node_id;
    e.code = static_cast<uint16_t>(msg.Data[0] | (msg.Data[1] << 8));
    e.error_register = msg.Data[2];
    e.extra = HexString(msg.Data + 3, msg.Dlc > 3 ? msg.Dlc - 3u : 0u);
    e.text = e.code == 0 ? "error reset or no error" : canopen::ErrorCodeText(e.code);
    const std::string reg = canopen::ErrorRegisterText(e.error_register);
    if (!reg.empty()) e.text += " (register: " + reg + ")";
    emergencies_.push_back(e);
    if (emergencies_.size() > kEmergencies) emergencies_.pop_front();
    bool created = false;
    Node &node = node_locked(node_id, created);
    node.last_emergency = e;
    json entry = {{"sequence", e.sequence}, {"wall_time", e.wall_seconds}, {"node", e.node},
                  {"code", e.code},         {"register", e.error_register}, {"extra", e.extra},
                  {"text", e.text}};
    hub_.Publish(json{{"type", "emergency"}, {"emergency", entry}}.dump(), false);
    publish_node(node);
}

void NetworkView::pdo_values(Pdo &pdo, const SeenFrame &frame) {
    std::vector<MappedObject> mapping;
    for (const PdoEntry &entry : pdo.entries) mapping.push_back(entry.object);
    json values = json::array();
    const std::vector<MappedValue> decoded = DecodeByMapping(frame.msg, mapping);
    for (size_t i = 0; i < decoded.size() && i < pdo.entries.size(); ++i) {
        const PdoEntry &entry = pdo.entries[i];
        add_value(values, entry_key(entry.object.index, entry.object.sub), entry.name, entry.type, decoded[i]);
    }
    json record = {{"node", pdo.node}, {"pdo", pdo.name}, {"cob_id", frame.msg.CobId}, {"time", frame.since_start},
                   {"wall_time", frame.wall_seconds}, {"values", values}};
    pdo.last = record;
    hub_.Publish(json{{"type", "pdo"}, {"pdo", record}}.dump(), true);
}

void NetworkView::OnFrame(const SeenFrame &frame) {
    std::optional<uint8_t> appeared;
    std::function<void(uint8_t)> callback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const DOV_Msg &msg = frame.msg;
        trace_.push_back(frame);
        if (trace_.size() > kTraceFrames) trace_.pop_front();
        const uint8_t dlc = msg.Dlc > 8 ? 8 : msg.Dlc;
        const std::string kind = KindOf(msg);
        const uint8_t node_id = NodeOf(msg);
        json event = {{"type", "frame"},
                      {"time", frame.since_start},
                      {"wall_time", frame.wall_seconds},
                      {"id", msg.CobId},
                      {"extended", msg.Format != 0},
                      {"remote", msg.Rtr != 0},
                      {"dlc", msg.Dlc},
                      {"data", msg.Rtr ? "" : HexString(msg.Data, dlc)},
                      {"kind", kind},
                      {"node", node_id ? json(node_id) : json(nullptr)},
                      {"decoded", decoder_.Decode(msg)}};
        hub_.Publish(event.dump(), true);

        const uint32_t id = msg.Format ? msg.CobId : msg.CobId & 0x7FF;
        if (kind == "nmt") {
            nmt_command(msg);
        } else if (kind == "nmt-ec" && node_id && (!msg.Rtr || nodes_.count(node_id))) {
            // A node is heard first by what it sends, not by what is asked of it.
            bool created = false, booted = false;
            Node &node = node_locked(node_id, created);
            error_control(node, msg, booted);
            if (created || booted) appeared = node_id;
            publish_node(node);
        } else if (!msg.Rtr && msg.Dlc >= 3 && pdos_.count(id) == 0) {
            const uint8_t emcy = emcy_node(id);
            if (emcy && (kind == "emcy" || nodes_.count(emcy))) {
                // EMCY identifiers: the default 0x80 + node, or a node's 0x1014.
                bool is_emcy = kind == "emcy";
                if (!is_emcy) {
                    const auto found = nodes_.find(emcy);
                    is_emcy = found->second.facts.emcy_cob_id && (*found->second.facts.emcy_cob_id & 0x1FFFFFFFu) == id;
                }
                if (is_emcy) emergency(emcy, frame);
            }
        }
        if (!msg.Rtr) {
            const auto pdo = pdos_.find(id);
            if (pdo != pdos_.end()) pdo_values(pdo->second, frame);
        }
        if (appeared) callback = appeared_;
    }
    if (appeared && callback) callback(*appeared);
}

void NetworkView::SetNodes(const std::vector<uint8_t> &ids) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<uint8_t, Node> kept;
    for (uint8_t id : ids) {
        bool created = false;
        Node node = node_locked(id, created);
        kept.emplace(id, node);
    }
    nodes_ = std::move(kept);
    for (auto it = pdos_.begin(); it != pdos_.end();)
        it = nodes_.count(it->second.node) ? std::next(it) : pdos_.erase(it);
    hub_.Publish(json{{"type", "nodes"}, {"nodes", nodes_json()}}.dump(), false);
}

void NetworkView::SetBootStates(const std::map<uint8_t, BootRow> &states) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> changed;
    for (const auto &[id, row] : states) {
        const auto found = boot_.find(id);
        if (found == boot_.end() || !(found->second == row)) changed.push_back(id);
    }
    for (const auto &[id, row] : boot_)
        if (states.count(id) == 0) changed.push_back(id);  // described by an earlier boot only
    boot_ = states;
    const auto now = Clock::now();
    bool list_changed = false;  // a row described by an earlier boot only goes
    for (uint8_t id : changed) {
        if (id == 0) hub_.Publish(json{{"type", "boot"}, {"boot", boot_json()}}.dump(), false);
        else if (nodes_.count(id) == 0 && boot_.count(id) == 0) list_changed = true;
        else hub_.Publish(json{{"type", "node"}, {"node", node_json(id, now)}}.dump(), false);
    }
    if (list_changed) hub_.Publish(json{{"type", "nodes"}, {"nodes", nodes_json()}}.dump(), false);
}

void NetworkView::SetFacts(const NodeFacts &facts) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool created = false;
    Node &node = node_locked(facts.id, created);
    node.facts = facts;
    publish_node(node);
}

void NetworkView::SetGuardResult(uint8_t id, std::optional<uint8_t> state) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool created = false;
    Node &node = node_locked(id, created);
    if (state) {
        node.state = state_name(*state);
        node.state_from = "guarding";
        node.guard_at = Clock::now();
        node.guarding = "answering";
    } else {
        node.guarding = "no answer";
    }
    publish_node(node);
}

void NetworkView::SetCommandedState(uint8_t id, const std::string &state) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool created = false;
    Node &node = node_locked(id, created);
    node.state = state;
    node.state_from = "command";
    publish_node(node);
}

void NetworkView::SetPdos(uint8_t node, const std::vector<PdoParameters> &pdos) {
    const eds::DataSheet *sheet = sheets_(node);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = pdos_.begin(); it != pdos_.end();) it = it->second.node == node ? pdos_.erase(it) : std::next(it);
    for (const PdoParameters &parameters : pdos) {
        if (!parameters.valid() || parameters.mapping.empty()) continue;
        Pdo pdo;
        pdo.node = node;
        pdo.name = parameters.name();
        pdo.transmit = parameters.transmit;
        for (const MappedObject &object : parameters.mapping) {
            PdoEntry entry{object, "", nullptr};
            if (sheet)
                if (const eds::SubObject *sub = sheet->entry(object.index, object.sub)) {
                    entry.name = sub->name;
                    entry.type = sub->type;
                }
            pdo.entries.push_back(entry);
        }
        pdos_[parameters.cob_id()] = std::move(pdo);
    }
}

std::vector<uint8_t> NetworkView::NodeIds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> ids;
    for (const auto &entry : nodes_) ids.push_back(entry.first);
    return ids;
}

bool NetworkView::Knows(uint8_t node) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nodes_.count(node) != 0;
}

bool NetworkView::HeartbeatWithin(uint8_t id, Clock::duration window) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = nodes_.find(id);
    return found != nodes_.end() && found->second.heartbeat_at && Clock::now() - *found->second.heartbeat_at < window;
}

json NetworkView::nodes_json() const {
    std::set<uint8_t> ids;
    for (const auto &entry : nodes_) ids.insert(entry.first);
    for (const auto &entry : boot_)
        if (entry.first != 0) ids.insert(entry.first);
    json list = json::array();
    const auto now = Clock::now();
    for (uint8_t id : ids) list.push_back(node_json(id, now));
    return list;
}

json NetworkView::NodesJson() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nodes_json();
}

json NetworkView::BootJson() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boot_json();
}

std::optional<json> NetworkView::NodeJson(uint8_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (nodes_.count(id) == 0 && boot_.count(id) == 0) return std::nullopt;
    return node_json(id, Clock::now());
}

json NetworkView::EmergenciesJson() const {
    std::lock_guard<std::mutex> lock(mutex_);
    json list = json::array();
    for (const Emergency &e : emergencies_)
        list.push_back({{"sequence", e.sequence}, {"wall_time", e.wall_seconds}, {"node", e.node}, {"code", e.code},
                        {"register", e.error_register}, {"extra", e.extra}, {"text", e.text}});
    return list;
}

json NetworkView::PdosJson() const {
    std::lock_guard<std::mutex> lock(mutex_);
    json list = json::array();
    for (const auto &[cob_id, pdo] : pdos_) {
        json entries = json::array();
        for (const PdoEntry &entry : pdo.entries)
            entries.push_back({{"key", entry_key(entry.object.index, entry.object.sub)},
                               {"index", entry.object.index},
                               {"sub", entry.object.sub},
                               {"bits", entry.object.bits},
                               {"name", entry.name},
                               {"type", entry.type ? json(std::string(entry.type->name)) : json(nullptr)}});
        list.push_back({{"node", pdo.node}, {"pdo", pdo.name}, {"cob_id", cob_id}, {"transmit", pdo.transmit},
                        {"mapping", entries}, {"last", pdo.last ? *pdo.last : json(nullptr)}});
    }
    return list;
}

std::string NetworkView::CandumpLog() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string log;
    for (const SeenFrame &frame : trace_) log += LogLine(frame, port_name_) + "\n";
    return log;
}

} // namespace cli::serve
