// The COB-ID registry: order, SYNC counting, refusals and node fields.
#include <gtest/gtest.h>

#include <vector>

#include "master/runtime/master_record.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik::test {
namespace {

class CobRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InsertSentinel(master, 0), DOV_OK);
        master.Nodes.emplace_back(5);
        master.Bitmap.set(5);
        ASSERT_EQ(RegisterCobId(master, 0, kKindSentinel, 0), DOV_OK);
    }
    std::vector<uint32_t> Order() const {
        std::vector<uint32_t> ids;
        for (const auto &entry : master.Registry) ids.push_back(entry.CobId);
        return ids;
    }
    PortMaster master;
};

TEST_F(CobRegistryTest, KeepsAscendingOrderBehindTheSentinel) {
    for (uint32_t id : {0x300u, 0x180u, 0x200u}) ASSERT_EQ(RegisterCobId(master, 5, kKindRxPdo + 1, id), DOV_OK);
    EXPECT_EQ(Order(), (std::vector<uint32_t>{0, 0x180, 0x200, 0x300}));
    ASSERT_EQ(RegisterCobId(master, 0, kKindSentinel, 0), DOV_OK);  // the sentinel is made once
    EXPECT_EQ(Order().size(), 4u);
}

TEST_F(CobRegistryTest, SyncCobIdIsSharedAndCounted) {
    for (int node = 0; node < 3; ++node) ASSERT_EQ(RegisterCobId(master, 5, kKindSync, 0x80), DOV_OK);
    ASSERT_EQ(master.Registry.size(), 2u);
    EXPECT_EQ(master.Registry.back().OwnerOrCount, 3);
    for (int release = 0; release < 2; ++release) ReleaseCobId(master, 0x80);
    EXPECT_EQ(master.Registry.back().OwnerOrCount, 1);
    ReleaseCobId(master, 0x80);
    EXPECT_EQ(Order(), (std::vector<uint32_t>{0}));
    ReleaseCobId(master, 0x80);  // a fourth release changes nothing
    ReleaseCobId(master, 0);
    ReleaseCobId(master, 0x123);
    EXPECT_EQ(Order(), (std::vector<uint32_t>{0}));
}

TEST_F(CobRegistryTest, ATakenCobIdIsRefusedUnlessBothAreSync) {
    struct Case {
        uint16_t existing;
        uint16_t added;
    };
    for (Case c : {Case{kKindEmcy, kKindEmcy}, {kKindTime, kKindSync}, {kKindTxPdo + 2, kKindRxPdo},
                   {kKindSync, kKindEmcy}, {kKindSync, kKindTxPdo}}) {
        SCOPED_TRACE(testing::Message() << c.existing << " then " << c.added);
        PortMaster fresh;
        ASSERT_EQ(RegisterCobId(fresh, 0, kKindSentinel, 0), DOV_OK);
        ASSERT_EQ(RegisterCobId(fresh, 5, c.existing, 0x85), DOV_OK);
        EXPECT_EQ(RegisterCobId(fresh, 6, c.added, 0x85), DOV_ERR_COBID_TAKEN);
        EXPECT_EQ(fresh.Registry.back().Kind, c.existing);
        EXPECT_EQ(fresh.Registry.back().OwnerOrCount, c.existing == kKindSync ? 1 : 5);
    }
}

TEST_F(CobRegistryTest, EmcyAndSyncRegistrationsAreRecordedInTheNode) {
    NodeRecord &node = master.Nodes.back();
    ASSERT_EQ(RegisterCobId(master, 5, kKindTime, 0x100), DOV_OK);
    EXPECT_EQ(node.EmcyCobId, 0u);
    EXPECT_EQ(node.SyncCobId, 0u);
    ASSERT_EQ(RegisterCobId(master, 5, kKindEmcy, 0x85), DOV_OK);
    EXPECT_EQ(node.EmcyCobId, 0x85u);
    ASSERT_EQ(RegisterCobId(master, 5, kKindSync, 0x80), DOV_OK);
    ASSERT_EQ(RegisterCobId(master, 5, kKindSync, 0x80), DOV_OK);  // counted, recorded again
    EXPECT_EQ(node.SyncCobId, 0x80u);
    ReleaseCobId(master, 0x85);
    EXPECT_EQ(node.EmcyCobId, 0x85u);  // releasing leaves the node's fields to the caller
}

TEST(NodeTableTest, NodeCheckAndSentinel) {
    PortMaster master;
    EXPECT_EQ(InsertSentinel(master, 3), DOV_ERR_NOT_RUNNING);
    ASSERT_EQ(InsertSentinel(master, 0), DOV_OK);
    EXPECT_EQ(InsertSentinel(master, 0), DOV_ERR_NOT_RUNNING);  // only on an empty list
    const NodeRecord &sentinel = master.Nodes.front();
    EXPECT_EQ(sentinel.NodeId, 0);
    EXPECT_EQ(sentinel.RxPdoList.size(), 1u);
    EXPECT_EQ(sentinel.TxPdoList.size(), 1u);
    EXPECT_EQ(sentinel.RxPdoList.front().CobId, 0u);

    master.Nodes.emplace_back(9, kNmtStopped);
    master.Bitmap.set(9);
    master.Bitmap.set(127);
    struct Case {
        uint8_t node;
        ServiceClass service;
        uint16_t expected;
    };
    for (Case c : {Case{0, ServiceClass::Nmt, DOV_ERR_NODE_ID}, {128, ServiceClass::Nmt, DOV_ERR_NODE_ID},
                   {10, ServiceClass::Nmt, DOV_ERR_NODE_UNKNOWN}, {127, ServiceClass::Nmt, DOV_ERR_NODE_UNKNOWN},
                   {9, ServiceClass::Sdo, DOV_ERR_NODE_STOPPED}, {9, ServiceClass::Nmt, DOV_NODE_USABLE},
                   {9, ServiceClass::Abort, DOV_NODE_USABLE}}) {
        EXPECT_EQ(CheckNode(master, c.node, c.service), c.expected) << "node " << int(c.node);
    }
    EXPECT_TRUE(master.Bitmap.test(127));
    EXPECT_EQ(master.Bitmap.word(3), 1u << 30);  // node 127: word 3, bit 30
}

} // namespace
} // namespace tarnvik::test
