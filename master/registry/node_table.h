// What the master knows about the slave nodes of one port: the node records
// with their PDO lists, the node bitmap and the node check.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>

namespace tarnvik {

struct PortMaster;

// One receive or transmit PDO known on a node.
struct PdoRecord {
    uint32_t CobId = 0;  // 11- or 29-bit identifier without flag bits; 0 in the sentinel
    uint32_t Valid = 0;  // 1: enabled on the node and registered
    std::array<uint8_t, 8> Data{};
    // Element 0 of each array has its own meaning (see the accessors);
    // elements 1..8 describe mapped objects 1..8.
    std::array<uint8_t, 9> MapSubIndex{};
    std::array<uint8_t, 9> MapLength{};
    std::array<uint16_t, 9> MapIndex{};

    uint8_t &MapCount() { return MapSubIndex[0]; }
    uint8_t &TotalLength() { return MapLength[0]; }  // sent as the PDO's DLC
    uint16_t &PdoNumber() { return MapIndex[0]; }
    uint8_t MapCount() const { return MapSubIndex[0]; }
    uint8_t TotalLength() const { return MapLength[0]; }
    uint16_t PdoNumber() const { return MapIndex[0]; }
};

// A node's PDO list: a sentinel record first, then the PDOs in link order.
using PdoList = std::list<PdoRecord>;

// NMT states as the master records them.
enum : uint8_t {
    kNmtBootUp = 0x00,
    kNmtStopped = 0x04,
    kNmtOperational = 0x05,
    kNmtPreOperational = 0x7F,
};

struct NodeRecord {
    explicit NodeRecord(uint8_t node_id, uint8_t state = 0);

    uint8_t NodeId = 0;  // 1..127; 0 in the sentinel
    std::atomic<uint8_t> NodeState{0};
    uint16_t RxPdoCount = 0;
    uint16_t TxPdoCount = 0;
    std::atomic<uint32_t> EmcyCobId{0};  // also read by the guarding thread
    uint32_t SyncCobId = 0;
    // Guarding fields: read by the guarding and receive threads.
    std::atomic<uint32_t> GuardPeriod{0};
    std::atomic<uint32_t> LifeTime{0};
    std::atomic<uint32_t> LastGuardRequest{0};
    std::atomic<uint32_t> LastGuardReply{0};
    // Per-node SDO transfer state, kept between the calls of one transfer.
    uint8_t BlockCobIdObject = 0;
    uint32_t SdoToggle = 0;
    uint32_t BlockUploadStart = 0;
    uint32_t SegmentRemaining = 0;
    uint8_t BlockAckSeq = 0;
    uint8_t BlockSeqNo = 0;
    uint8_t BlockSize = 0;
    uint32_t BlockRemaining = 0;

    PdoList RxPdoList;  // receive PDOs (the master transmits them)
    PdoList TxPdoList;  // transmit PDOs (the node transmits them)
};

// Node list: the sentinel (node id 0, the master itself) first, then the
// slave nodes in ascending node id.
using NodeList = std::list<NodeRecord>;

// Bit (n - 1) is set while node n is in the node list (and during its
// insertion). Read by the receive thread for every SDO response and node reply.
class NodeBitmap {
public:
    bool test(uint8_t node) const;
    void set(uint8_t node);
    void clear(uint8_t node);
    void clear_all();
    uint32_t word(unsigned index) const { return words_[index].load(std::memory_order_acquire); }

private:
    std::array<std::atomic<uint32_t>, 4> words_{};
};

// Service classes of the node check.
enum class ServiceClass { Nmt, Sdo, Abort };

// Creates the sentinel of an empty node list. 0, or 50 when `node_id` is not
// 0 or the list is not empty.
uint16_t InsertSentinel(PortMaster &master, uint8_t node_id);

// The node record with that node id, or null.
NodeRecord *FindNode(PortMaster &master, uint8_t node_id);

// 54 when the node may be used for the service class, else 55, 56 or 73.
uint16_t CheckNode(PortMaster &master, uint8_t node_id, ServiceClass service);

} // namespace tarnvik
