#include "master/registry/node_table.h"

#include <mutex>

#include "master/runtime/master_record.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

NodeRecord::NodeRecord(uint8_t node_id, uint8_t state) : NodeId(node_id), NodeState(state) {
    RxPdoList.emplace_back();  // sentinels: CobId 0, Valid 0
    TxPdoList.emplace_back();
}

namespace {
bool is_slave_id(uint8_t node) { return node >= 1 && node <= 127; }
} // namespace

bool NodeBitmap::test(uint8_t node) const {
    if (!is_slave_id(node)) return false;
    return (words_[(node - 1) / 32].load(std::memory_order_acquire) >> ((node - 1) % 32)) & 1u;
}

void NodeBitmap::set(uint8_t node) {
    if (is_slave_id(node)) words_[(node - 1) / 32].fetch_or(1u << ((node - 1) % 32), std::memory_order_acq_rel);
}

void NodeBitmap::clear(uint8_t node) {
    if (is_slave_id(node)) words_[(node - 1) / 32].fetch_and(~(1u << ((node - 1) % 32)), std::memory_order_acq_rel);
}

void NodeBitmap::clear_all() {
    for (auto &word : words_) word.store(0, std::memory_order_release);
}

uint16_t InsertSentinel(PortMaster &master, uint8_t node_id) {
    if (node_id != 0) return DOV_ERR_NOT_RUNNING;
    std::lock_guard lock(master.ListsMutex);
    if (!master.Nodes.empty()) return DOV_ERR_NOT_RUNNING;
    master.Nodes.emplace_back(0);
    return DOV_OK;
}

NodeRecord *FindNode(PortMaster &master, uint8_t node_id) {
    for (auto &node : master.Nodes) {
        if (node.NodeId == node_id) return &node;
        if (node.NodeId > node_id) break;
    }
    return nullptr;
}

uint16_t CheckNode(PortMaster &master, uint8_t node_id, ServiceClass service) {
    if (!is_slave_id(node_id)) return DOV_ERR_NODE_ID;
    if (!master.Bitmap.test(node_id)) return DOV_ERR_NODE_UNKNOWN;
    const NodeRecord *node = FindNode(master, node_id);
    // The bit is also set while the node is being inserted, before its record
    // exists: such a node is not usable yet.
    if (node == nullptr) return DOV_ERR_NODE_UNKNOWN;
    if (service == ServiceClass::Sdo && node->NodeState.load(std::memory_order_relaxed) == kNmtStopped)
        return DOV_ERR_NODE_STOPPED;
    return DOV_NODE_USABLE;
}

} // namespace tarnvik
