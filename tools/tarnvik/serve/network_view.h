// What the page shows of the network, kept live: the nodes with their
// identity, NMT state, heartbeat or guarding and last emergency; the
// emergency log; the last values of every PDO, decoded by its mapping; and
// the frames seen, decoded, for the trace and its candump log. Fed with the
// frames of the bus and the results of the worker's requests; every change
// is published on the event hub as it happens.
//
// Threads: every member may be called from any thread; one lock keeps the
// view whole.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/pdo_parameters.h"
#include "decoding/frame_decoder.h"
#include "decoding/seen_frame.h"
#include "eds/data_sheet.h"

namespace cli::serve {

class EventHub;

// What a network boot says of a node, or of itself (node 0): its state
// (DOV_BOOT_NODE_* or DOV_BOOT_*) and its last error in words.
struct BootRow {
    uint8_t state = 0;
    std::string text;
    bool operator==(const BootRow &) const = default;
};

// What the worker learned of a node by SDO.
struct NodeFacts {
    uint8_t id = 0;
    std::string name;
    std::optional<uint32_t> device_type;
    std::optional<std::array<uint32_t, 4>> identity;  // vendor, product, revision, serial
    std::optional<uint32_t> emcy_cob_id;              // 0x1014, when it could be read
};

class NetworkView {
public:
    using Clock = std::chrono::steady_clock;
    // Frames kept for the candump log, emergencies kept for the log.
    static constexpr size_t kTraceFrames = 100000;
    static constexpr size_t kEmergencies = 1000;

    // `port_name` names the interface in the candump log ("b0p1");
    // `sheets` gives nodes' names, types and limits (it outlives the view).
    NetworkView(EventHub &hub, std::string port_name, std::function<const eds::DataSheet *(uint8_t)> sheets);

    // Called (outside the view's lock) for a boot-up of a node and for a
    // node heard for the first time: the server then (re)reads what it needs.
    void OnNodeAppeared(std::function<void(uint8_t node)> callback);

    // A frame seen on the bus.
    void OnFrame(const SeenFrame &frame);

    // The nodes a scan found, replacing those known.
    void SetNodes(const std::vector<uint8_t> &ids);
    void SetFacts(const NodeFacts &facts);
    // The state a guarding request brought (nothing: no answer).
    void SetGuardResult(uint8_t node, std::optional<uint8_t> state);
    // The state an NMT command put the node in ("stopped"), or "resetting".
    void SetCommandedState(uint8_t node, const std::string &state);
    void SetPdos(uint8_t node, const std::vector<PdoParameters> &pdos);
    // What the port's boot says of its nodes and of itself (node 0), nothing
    // while no boot ran on the port. A node the boot describes is shown
    // before it was heard (it is not one of NodeIds() until then).
    void SetBootStates(const std::map<uint8_t, BootRow> &states);

    std::vector<uint8_t> NodeIds() const;
    bool Knows(uint8_t node) const;
    // Whether the node's heartbeat was heard within `window`.
    bool HeartbeatWithin(uint8_t node, Clock::duration window) const;

    // The nodes on the bus and those the boot describes besides.
    nlohmann::json NodesJson() const;
    // The boot's own state: {"state": word or null, "text"}.
    nlohmann::json BootJson() const;
    std::optional<nlohmann::json> NodeJson(uint8_t node) const;
    nlohmann::json EmergenciesJson() const;
    nlohmann::json PdosJson() const;
    // The frames seen (the last kTraceFrames) as a candump log.
    std::string CandumpLog() const;

    // The state a node is in after an NMT command ("operational", ...,
    // "resetting" for either reset).
    static std::string StateAfterCommand(uint8_t command);

    // The kind of frame for the trace's filter ("sdo", "pdo", "emcy", ...)
    // and the node its identifier names (0: none).
    static std::string KindOf(const DOV_Msg &frame);
    static uint8_t NodeOf(const DOV_Msg &frame);

private:
    struct Emergency {
        uint64_t sequence;
        double wall_seconds;
        uint8_t node;
        uint16_t code;
        uint8_t error_register;
        std::string extra;  // manufacturer bytes, hex
        std::string text;
    };
    struct Node {
        uint8_t id = 0;
        NodeFacts facts;
        std::string state = "unknown";
        std::string state_from;  // "boot-up", "heartbeat", "guarding", "command"
        std::optional<Clock::time_point> heartbeat_at;
        std::optional<Clock::time_point> guard_at;
        std::string guarding;    // "", "answering", "no answer"
        bool guard_pending = false;
        std::optional<Emergency> last_emergency;
    };
    struct PdoEntry {
        MappedObject object;
        std::string name;
        const eds::BasicType *type = nullptr;
    };
    struct Pdo {
        uint8_t node = 0;
        std::string name;  // "TPDO2"
        bool transmit = true;
        std::vector<PdoEntry> entries;
        std::optional<nlohmann::json> last;  // the last values seen
    };

    Node &node_locked(uint8_t id, bool &created);
    nlohmann::json node_json(const Node &node, Clock::time_point now) const;
    nlohmann::json node_json(uint8_t id, Clock::time_point now) const;  // one on the bus or described only
    nlohmann::json boot_json() const;
    nlohmann::json nodes_json() const;
    void publish_node(const Node &node);
    void error_control(Node &node, const DOV_Msg &frame, bool &appeared);
    void nmt_command(const DOV_Msg &frame);
    void emergency(uint8_t node, const SeenFrame &frame);
    void pdo_values(Pdo &pdo, const SeenFrame &frame);
    uint8_t emcy_node(uint32_t cob_id) const;

    EventHub &hub_;
    const std::string port_name_;
    std::function<const eds::DataSheet *(uint8_t)> sheets_;
    std::function<void(uint8_t)> appeared_;
    mutable std::mutex mutex_;
    std::map<uint8_t, Node> nodes_;
    std::map<uint8_t, BootRow> boot_;  // node 0: the boot's own
    std::map<uint32_t, Pdo> pdos_;  // by COB-ID
    std::deque<Emergency> emergencies_;
    uint64_t next_emergency_ = 1;
    std::deque<SeenFrame> trace_;
    FrameDecoder decoder_;
};

} // namespace cli::serve
