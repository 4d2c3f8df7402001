// The COB-ID registry: order, SYNC counting, refusals, node fields and the
// receive path's lookup; the node table and node check.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "master/registry/node_check.h"
#include "master/runtime/port.h"
#include "master/runtime/port_records.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik::test {
namespace {

class CobRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard lock(port.lists_mutex());
        ASSERT_TRUE(port.nodes().insert_sentinel());
        port.nodes().insert(5, kNmtPreOperational);
        port.nodes().bitmap().set(5);
        ASSERT_EQ(port.registry().add(0, kKindSentinel, 0), DOV_OK);
    }
    std::vector<uint32_t> Order() {
        std::lock_guard lock(port.lists_mutex());
        std::vector<uint32_t> ids;
        for (const auto &entry : port.registry().entries()) ids.push_back(entry.CobId);
        return ids;
    }
    const RegistryEntry &Last() { return port.registry().entries().back(); }
    Port port{PortAddress{0, 1}};
};

TEST_F(CobRegistryTest, KeepsAscendingOrderBehindTheSentinel) {
    for (uint32_t id : {0x300u, 0x180u, 0x200u}) ASSERT_EQ(RegisterCobId(port, 5, kKindRxPdo + 1, id), DOV_OK);
    EXPECT_EQ(Order(), (std::vector<uint32_t>{0, 0x180, 0x200, 0x300}));
    ASSERT_EQ(RegisterCobId(port, 0, kKindSentinel, 0), DOV_OK);  // the sentinel is made once
    EXPECT_EQ(Order().size(), 4u);
}

TEST_F(CobRegistryTest, SyncAndTimeCobIdsAreSharedAndCounted) {
    for (const auto &[kind, cob_id] : {std::pair<uint16_t, uint32_t>{kKindSync, 0x80}, {kKindTime, 0x100}}) {
        SCOPED_TRACE(kind);
        for (int node = 0; node < 3; ++node) ASSERT_EQ(RegisterCobId(port, 5, kind, cob_id), DOV_OK);
        ASSERT_EQ(Order().size(), 2u);
        EXPECT_EQ(Last().OwnerOrCount, 3);
        for (int release = 0; release < 2; ++release) ReleaseCobId(port, cob_id);
        EXPECT_EQ(Last().OwnerOrCount, 1);
        ReleaseCobId(port, cob_id);
        EXPECT_EQ(Order(), (std::vector<uint32_t>{0}));
        ReleaseCobId(port, cob_id);  // a fourth release changes nothing
        ReleaseCobId(port, 0);
        ReleaseCobId(port, 0x123);
        EXPECT_EQ(Order(), (std::vector<uint32_t>{0}));
    }
}

TEST_F(CobRegistryTest, ATakenCobIdIsRefusedUnlessBothAreTheSameSharedKind) {
    struct Case {
        uint16_t existing;
        uint16_t added;
    };
    for (Case c : {Case{kKindEmcy, kKindEmcy}, {kKindTime, kKindSync}, {kKindSync, kKindTime},
                   {kKindTxPdo + 2, kKindRxPdo}, {kKindSync, kKindEmcy}, {kKindSync, kKindTxPdo},
                   {kKindTime, kKindEmcy}}) {
        SCOPED_TRACE(testing::Message() << c.existing << " then " << c.added);
        CobRegistry fresh;
        ASSERT_EQ(fresh.add(0, kKindSentinel, 0), DOV_OK);
        ASSERT_EQ(fresh.add(5, c.existing, 0x85), DOV_OK);
        EXPECT_EQ(fresh.add(6, c.added, 0x85), DOV_ERR_COBID_TAKEN);
        EXPECT_EQ(fresh.entries().back().Kind, c.existing);
        EXPECT_EQ(fresh.entries().back().OwnerOrCount, IsSharedKind(c.existing) ? 1 : 5);
    }
}

TEST_F(CobRegistryTest, EmcyAndSyncRegistrationsAreRecordedInTheNode) {
    NodeRecord &node = *port.nodes().find(5);
    ASSERT_EQ(RegisterCobId(port, 5, kKindTime, 0x100), DOV_OK);
    EXPECT_EQ(node.EmcyCobId, 0u);
    EXPECT_EQ(node.SyncCobId, 0u);
    ASSERT_EQ(RegisterCobId(port, 5, kKindEmcy, 0x85), DOV_OK);
    EXPECT_EQ(node.EmcyCobId, 0x85u);
    ASSERT_EQ(RegisterCobId(port, 5, kKindSync, 0x80), DOV_OK);
    ASSERT_EQ(RegisterCobId(port, 5, kKindSync, 0x80), DOV_OK);  // counted, recorded again
    EXPECT_EQ(node.SyncCobId, 0x80u);
    ReleaseCobId(port, 0x85);
    EXPECT_EQ(node.EmcyCobId, 0x85u);  // releasing leaves the node's fields to the caller
}

TEST_F(CobRegistryTest, TheLookupFollowsEveryChange) {
    // 11-bit identifiers have a table of their own, wider ones an index.
    for (uint32_t id : {0x85u, 0x1ABCDEFu}) {
        SCOPED_TRACE(testing::Message() << std::hex << id);
        std::lock_guard lock(port.lists_mutex());
        CobRegistry &registry = port.registry();
        EXPECT_EQ(registry.destination(id), Destination::None);
        ASSERT_EQ(registry.add(5, kKindEmcy, id), DOV_OK);
        EXPECT_EQ(registry.destination(id), Destination::Emergency);
        registry.release(id);
        EXPECT_EQ(registry.destination(id), Destination::None);
        ASSERT_EQ(registry.add(5, kKindSync, id), DOV_OK);
        ASSERT_EQ(registry.add(6, kKindSync, id), DOV_OK);
        registry.release(id);
        EXPECT_EQ(registry.destination(id), Destination::Registered);  // one user left
        registry.release(id);
        EXPECT_EQ(registry.destination(id), Destination::None);
        ASSERT_EQ(registry.add(5, kKindTxPdo + 3, id), DOV_OK);
        registry.release_owned_by(5);
        EXPECT_EQ(registry.destination(id), Destination::None);
        EXPECT_EQ(registry.find(id), nullptr);
    }
    std::lock_guard lock(port.lists_mutex());
    EXPECT_EQ(port.registry().destination(0), Destination::Registered);  // the sentinel
}

TEST_F(CobRegistryTest, DeletingANodeTakesItsEntriesAndItsSharedUses) {
    {
        std::lock_guard lock(port.lists_mutex());
        port.nodes().insert(6, kNmtPreOperational);
    }
    for (uint8_t id : {5, 6}) {
        ASSERT_EQ(RegisterCobId(port, id, kKindSync, 0x80), DOV_OK);
        ASSERT_EQ(RegisterCobId(port, id, kKindTime, 0x100), DOV_OK);
        ASSERT_EQ(RegisterCobId(port, id, kKindEmcy, 0x80u + id), DOV_OK);
    }
    ASSERT_EQ(RegisterCobId(port, 5, kKindTxPdo, 0x185), DOV_OK);
    EXPECT_EQ(port.nodes().find(6)->TimeCobId, 0x100u);
    EXPECT_EQ(DeleteNode(port, 5), DOV_OK);
    EXPECT_EQ(Order(), (std::vector<uint32_t>{0, 0x80, 0x86, 0x100}));
    EXPECT_EQ(port.registry().find(0x86)->OwnerOrCount, 6);
    EXPECT_EQ(port.registry().entries().begin()->CobId, 0u);
    EXPECT_EQ(port.registry().find(0x80)->OwnerOrCount, 1);   // SYNC: one user left
    EXPECT_EQ(port.registry().find(0x100)->OwnerOrCount, 1);  // TIME too
    EXPECT_EQ(DeleteNode(port, 6), DOV_OK);
    EXPECT_EQ(Order(), (std::vector<uint32_t>{0}));
    EXPECT_EQ(port.nodes().find(5), nullptr);
    EXPECT_FALSE(port.nodes().bitmap().test(5));
    EXPECT_EQ(DeleteNode(port, 5), DOV_ERR_NODE_UNKNOWN);
    EXPECT_EQ(DeleteNode(port, 0), DOV_ERR_SENTINEL);
}

TEST(NodeTableTest, NodeCheckAndSentinel) {
    Port port{PortAddress{0, 1}};
    NodeTable &nodes = port.nodes();
    ASSERT_TRUE(nodes.insert_sentinel());
    EXPECT_FALSE(nodes.insert_sentinel());  // only on an empty list
    const NodeRecord &sentinel = nodes.list().front();
    EXPECT_EQ(sentinel.NodeId, 0);
    EXPECT_EQ(sentinel.RxPdoList.size(), 1u);
    EXPECT_EQ(sentinel.TxPdoList.size(), 1u);
    EXPECT_EQ(sentinel.RxPdoList.front().CobId, 0u);
    EXPECT_EQ(nodes.find(0), nullptr);  // the sentinel is no node

    nodes.insert(9, kNmtStopped);
    nodes.insert(3, kNmtOperational);
    EXPECT_EQ(nodes.list().back().NodeId, 9);  // ascending node id
    nodes.bitmap().set(9);
    nodes.bitmap().set(127);
    struct Case {
        uint8_t node;
        ServiceClass service;
        uint16_t expected;
    };
    for (Case c : {Case{0, ServiceClass::Nmt, DOV_ERR_NODE_ID}, {128, ServiceClass::Nmt, DOV_ERR_NODE_ID},
                   {10, ServiceClass::Nmt, DOV_ERR_NODE_UNKNOWN}, {127, ServiceClass::Nmt, DOV_ERR_NODE_UNKNOWN},
                   {3, ServiceClass::Nmt, DOV_ERR_NODE_UNKNOWN},  // in the list, bit clear
                   {9, ServiceClass::Sdo, DOV_ERR_NODE_STOPPED}, {9, ServiceClass::Nmt, DOV_NODE_USABLE},
                   {9, ServiceClass::Abort, DOV_NODE_USABLE}}) {
        EXPECT_EQ(CheckNode(port, c.node, c.service), c.expected) << "node " << int(c.node);
    }
    EXPECT_TRUE(nodes.bitmap().test(127));
    EXPECT_FALSE(nodes.bitmap().test(126));
}

} // namespace
} // namespace tarnvik::test
