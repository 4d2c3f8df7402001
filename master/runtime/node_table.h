// What the master knows about the slave nodes of one port: the node records
// with their PDO lists, in ascending node id behind a sentinel (node 0, the
// master itself), an index by node id, and the node bitmap.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>

#include "canopen/nmt.h"
#include "master/runtime/canopen_names.h"

namespace tarnvik {

// Mapped objects a PDO record holds, and bytes a PDO carries.
inline constexpr uint8_t kMaxMapped = 8;
inline constexpr uint8_t kMaxPdoBytes = 8;

// One receive or transmit PDO known on a node.
struct PdoRecord {
    uint32_t CobId = 0;  // 11- or 29-bit identifier without flag bits; 0 in the sentinel
    uint32_t Valid = 0;  // 1: enabled on the node and registered
    FrameData Data{};
    // Element 0 of each array has its own meaning (see the accessors);
    // elements 1..8 describe mapped objects 1..8.
    std::array<uint8_t, 9> MapSubIndex{};
    std::array<uint8_t, 9> MapLength{};  // bytes: bit length / 8, rounded down
    std::array<uint16_t, 9> MapIndex{};

    uint8_t &MapCount() { return MapSubIndex[0]; }
    uint8_t &TotalLength() { return MapLength[0]; }  // sent as the PDO's DLC
    uint16_t &PdoNumber() { return MapIndex[0]; }
    uint8_t MapCount() const { return MapSubIndex[0]; }
    uint8_t TotalLength() const { return MapLength[0]; }
    uint16_t PdoNumber() const { return MapIndex[0]; }

    // Sum of the lengths of mapped objects 1..MapCount, at most the eight
    // bytes a frame carries.
    uint8_t MappedLength() const;
};

// A node's PDO list: a sentinel record first, then the PDOs in link order.
using PdoList = std::list<PdoRecord>;

inline constexpr uint8_t kNoHeartbeatState = 0xFF;

// NMT states as the master records them.
enum : uint8_t {
    kNmtBootUp = canopen::nmt::state::kBootUp,
    kNmtStopped = canopen::nmt::state::kStopped,
    kNmtOperational = canopen::nmt::state::kOperational,
    kNmtPreOperational = canopen::nmt::state::kPreOperational,
};

struct NodeRecord {
    explicit NodeRecord(uint8_t node_id, uint8_t state = 0);

    uint8_t NodeId = 0;  // 1..127; 0 in the sentinel
    std::atomic<uint8_t> NodeState{0};
    uint16_t RxPdoCount = 0;
    uint16_t TxPdoCount = 0;
    std::atomic<uint32_t> EmcyCobId{0};  // also read by the guarding thread
    uint32_t SyncCobId = 0;
    uint32_t TimeCobId = 0;  // the TIME COB-ID the node's registration counts a use of
    // Guarding: read by the guarding and receive threads.
    std::atomic<uint32_t> GuardPeriod{0};
    std::atomic<uint32_t> LifeTime{0};
    std::atomic<uint32_t> LastGuardRequest{0};
    std::atomic<uint32_t> LastGuardReply{0};
    // A state query is under way: the guarding thread sends the node no
    // request meanwhile, so that the query's answer is the reply to its own.
    std::atomic<bool> StateQueryPending{false};
    // The guarding thread sent a request that no frame of the node answered
    // yet (cleared by the receive thread).
    std::atomic<bool> GuardReplyAwaited{false};
    // Heartbeat watch: the consumer time (0: not watched), the last frame
    // heard on 0x700 + id, the state it reported (kNoHeartbeatState before
    // the first), and the events the guarding thread has to report.
    std::atomic<uint32_t> HeartbeatTime{0};
    std::atomic<uint32_t> LastHeartbeat{0};
    std::atomic<uint8_t> HeartbeatState{kNoHeartbeatState};
    std::atomic<bool> HeartbeatLost{false};  // reported; cleared when the node is heard again
    std::atomic<bool> RebootSeen{false};     // a boot-up after another state, not yet reported

    PdoList RxPdoList;  // receive PDOs (the master transmits them)
    PdoList TxPdoList;  // transmit PDOs (the node transmits them)
};

// Node list: the sentinel (node id 0, the master itself) first, then the
// slave nodes in ascending node id.
using NodeList = std::list<NodeRecord>;

// Bit (n - 1) is set while node n is in the node list (and during its
// insertion). Read by the receive thread for every SDO response and node
// reply, without a lock.
class NodeBitmap {
public:
    bool test(uint8_t node) const;
    void set(uint8_t node);
    void clear(uint8_t node);
    void clear_all();

private:
    std::array<std::atomic<uint32_t>, 4> words_{};
};

// The node list with its index. Changed and walked under the port's lists
// lock; node-level services, which the library runs one at a time per port,
// may also read the records they use without it, since only such a service
// frees a record.
class NodeTable {
public:
    NodeTable();

    NodeList &list() { return list_; }
    const NodeList &list() const { return list_; }
    NodeBitmap &bitmap() { return bitmap_; }
    const NodeBitmap &bitmap() const { return bitmap_; }

    // The record with that node id (never the sentinel), or null.
    NodeRecord *find(uint8_t node_id) const;
    // Creates the sentinel of an empty list: false when the list is not empty.
    bool insert_sentinel();
    // Links a new record in node-id order; the node must not be there yet.
    NodeRecord &insert(uint8_t node_id, uint8_t state);
    // Unlinks and frees the record (with its PDO lists); false when absent.
    bool erase(uint8_t node_id);
    // Every record, the sentinel too, freed; the bitmap stays.
    void clear();

private:
    NodeList list_;
    std::array<NodeRecord *, kMaxNodeId + 1> by_id_{};
    NodeBitmap bitmap_;
};

} // namespace tarnvik
