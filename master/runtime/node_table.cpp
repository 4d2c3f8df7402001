#include "master/runtime/node_table.h"

#include <algorithm>

namespace tarnvik {

uint8_t PdoRecord::MappedLength() const {
    unsigned total = 0;
    for (unsigned i = 1; i <= MapCount() && i < MapLength.size(); ++i) total += MapLength[i];
    return static_cast<uint8_t>(std::min<unsigned>(total, kMaxPdoBytes));
}

NodeRecord::NodeRecord(uint8_t node_id, uint8_t state) : NodeId(node_id), NodeState(state) {
    RxPdoList.emplace_back();  // sentinels: CobId 0, Valid 0
    TxPdoList.emplace_back();
}

bool NodeBitmap::test(uint8_t node) const {
    if (!IsSlaveId(node)) return false;
    return (words_[(node - 1) / 32].load(std::memory_order_acquire) >> ((node - 1) % 32)) & 1u;
}

void NodeBitmap::set(uint8_t node) {
    if (IsSlaveId(node)) words_[(node - 1) / 32].fetch_or(1u << ((node - 1) % 32), std::memory_order_acq_rel);
}

void NodeBitmap::clear(uint8_t node) {
    if (IsSlaveId(node)) words_[(node - 1) / 32].fetch_and(~(1u << ((node - 1) % 32)), std::memory_order_acq_rel);
}

void NodeBitmap::clear_all() {
    for (auto &word : words_) word.store(0, std::memory_order_release);
}

NodeTable::NodeTable() = default;

NodeRecord *NodeTable::find(uint8_t node_id) const { return IsSlaveId(node_id) ? by_id_[node_id] : nullptr; }

bool NodeTable::insert_sentinel() {
    if (!list_.empty()) return false;
    list_.emplace_back(0);
    return true;
}

NodeRecord &NodeTable::insert(uint8_t node_id, uint8_t state) {
    auto place = list_.begin();
    while (place != list_.end() && place->NodeId < node_id) ++place;
    NodeRecord &record = *list_.emplace(place, node_id, state);
    by_id_[node_id] = &record;
    return record;
}

bool NodeTable::erase(uint8_t node_id) {
    if (find(node_id) == nullptr) return false;
    by_id_[node_id] = nullptr;
    list_.remove_if([node_id](const NodeRecord &node) { return node.NodeId == node_id; });
    return true;
}

void NodeTable::clear() {
    list_.clear();
    by_id_.fill(nullptr);
}

} // namespace tarnvik
