// Adding and removing nodes: the guarding proof, the COB-ID objects and the
// PDO scan, byte for byte.
#include <optional>

#include "node_fixture.h"
#include "receive_pass.h"

namespace tarnvik::test {
namespace {

using NodeDiscovery = NodeFixture;

TEST_F(NodeDiscovery, BadNodeIdsAndKnownNodesSendNothing) {
    EXPECT_EQ(DOV_AddNode(pa.data(), 0), DOV_ERR_NODE_ID);
    EXPECT_EQ(DOV_AddNode(pa.data(), 128), DOV_ERR_NODE_ID);
    AddBareNode(5);
    EXPECT_EQ(DOV_AddNode(pa.data(), 5), DOV_NODE_USABLE);
    EXPECT_EQ(node->Requests(), 7u);  // the discovery of node 5 only
    EXPECT_EQ(Node(5)->NodeState.load(), kNmtPreOperational);
}

TEST_F(NodeDiscovery, NodesThatDoNotAnswerAreNotKept) {
    node->Expect(MessageRecord(0x705, {}, 1));
    node->ExpectSdoSilence(5, Upload(0x1000, 0));
    const uint32_t start = platform::tick_count();
    EXPECT_EQ(DOV_AddNode(pa.data(), 5), DOV_ERR_NODE_NO_ANSWER);
    EXPECT_GE(platform::tick_count() - start, 1000u);
    EXPECT_FALSE(Master().nodes().bitmap().test(5));
    EXPECT_EQ(DOV_RemoveNode(pa.data(), 5), DOV_ERR_NODE_UNKNOWN);

    ZSim_FailNext(ZSIM_CAN_SendMsg, 5555);
    EXPECT_EQ(DOV_AddNode(pa.data(), 5), 5555);
    EXPECT_FALSE(Master().nodes().bitmap().test(5));
}

TEST_F(NodeDiscovery, StoppedNodesStayButAreNotRead) {
    ExpectPresence(6, 0x84);
    EXPECT_EQ(DOV_AddNode(pa.data(), 6), DOV_ERR_NODE_STOPPED);
    ASSERT_NE(Node(6), nullptr);
    EXPECT_EQ(Node(6)->NodeState.load(), kNmtStopped);
    // A boot-up message counts as the answer: state 0.
    ExpectBareDiscovery(7, 0x00);
    EXPECT_EQ(DOV_AddNode(pa.data(), 7), DOV_OK);
    EXPECT_EQ(Node(7)->NodeState.load(), kNmtBootUp);
}

TEST_F(NodeDiscovery, ReadsCobIdObjectsAndPdos) {
    ExpectPresence(4, 0xFF);
    node->ExpectSdo(4, Upload(0x1005, 0), Value(0x1005, 0, 0x40000080));  // SYNC 0x80 (bit 30 ignored)
    node->ExpectSdo(4, Upload(0x1012, 0), Value(0x1012, 0, 0x20012345));  // 29-bit TIME
    node->ExpectSdo(4, Upload(0x1014, 0), Value(0x1014, 0, 0x80000084));  // EMCY not valid
    // Receive PDO 0 enabled with two mapped objects, PDO 1 disabled, PDO 2
    // without COB-ID, PDO 3 missing.
    node->ExpectSdo(4, Upload(0x1400, 1), Value(0x1400, 1, 0x204));
    node->ExpectSdo(4, Upload(0x1600, 0), Value(0x1600, 0, 2));
    node->ExpectSdo(4, Upload(0x1600, 1), Value(0x1600, 1, 0x62000108));
    node->ExpectSdo(4, Upload(0x1600, 2), Value(0x1600, 2, 0x64110110));
    node->ExpectSdo(4, Upload(0x1600, 3), Value(0x1600, 3, 0));
    node->ExpectSdo(4, Upload(0x1401, 1), Value(0x1401, 1, 0x80000304));
    node->ExpectSdo(4, Upload(0x1601, 0), Value(0x1601, 0, 1));
    node->ExpectSdo(4, Upload(0x1601, 1), Value(0x1601, 1, 0x60000104));  // 4 bits: length 0
    node->ExpectSdo(4, Upload(0x1601, 2), Abort(0x1601, 2, 0x06090011));
    node->ExpectSdo(4, Upload(0x1402, 1), Value(0x1402, 1, 0));
    node->ExpectSdo(4, Upload(0x1403, 1), Abort(0x1403, 1));
    // Transmit PDO 0 whose mapping parameter is missing: the scan ends with it.
    node->ExpectSdo(4, Upload(0x1800, 1), Value(0x1800, 1, 0x184));
    node->ExpectSdo(4, Upload(0x1A00, 0), Abort(0x1A00, 0));
    node->ExpectSdo(4, Upload(0x1A00, 1), Abort(0x1A00, 1));
    ASSERT_EQ(DOV_AddNode(pa.data(), 4), DOV_OK);

    NodeRecord &record = *Node(4);
    EXPECT_EQ(record.SyncCobId, 0x80u);
    EXPECT_EQ(record.EmcyCobId, 0u);
    EXPECT_EQ(record.RxPdoCount, 3);  // PDOs 0, 1, 2; PDO 3 is missing
    EXPECT_EQ(record.TxPdoCount, 0);
    ASSERT_EQ(record.RxPdoList.size(), 3u);  // sentinel + PDO 0 + PDO 1
    const PdoRecord &enabled = *std::next(record.RxPdoList.begin());
    EXPECT_EQ(enabled.CobId, 0x204u);
    EXPECT_EQ(enabled.Valid, 1u);
    EXPECT_EQ(enabled.MapIndex[1], 0x6200);
    EXPECT_EQ(enabled.MapSubIndex[1], 1);
    EXPECT_EQ(enabled.MapLength[1], 1);
    EXPECT_EQ(enabled.MapIndex[2], 0x6411);
    EXPECT_EQ(enabled.MapLength[2], 2);
    EXPECT_EQ(enabled.MapLength[0], 3);  // TotalLength, the PDO's DLC
    const PdoRecord &disabled = record.RxPdoList.back();
    EXPECT_EQ(disabled.CobId, 0x304u);
    EXPECT_EQ(disabled.Valid, 0u);
    EXPECT_EQ(disabled.MapIndex[0], 1);  // PdoNumber
    EXPECT_EQ(disabled.MapLength[1], 0);
    EXPECT_EQ(disabled.MapLength[0], 0);
    ASSERT_EQ(record.TxPdoList.size(), 2u);

    std::lock_guard lock(Master().lists_mutex());
    std::vector<std::pair<uint32_t, uint16_t>> entries;
    for (const RegistryEntry &entry : Master().registry().entries()) entries.emplace_back(entry.CobId, entry.Kind);
    EXPECT_EQ(entries, (std::vector<std::pair<uint32_t, uint16_t>>{
                           {0, 0}, {0x80, kKindSync}, {0x184, kKindTxPdo}, {0x204, kKindRxPdo}, {0x12345, kKindTime}}));
}

TEST_F(NodeDiscovery, AnUnansweredMappingReadKeepsTheRegisteredPdosRecord) {
    ExpectPresence(4, 0x7F);
    for (uint16_t index : {0x1005, 0x1012, 0x1014}) node->ExpectSdo(4, Upload(index, 0), Abort(index, 0));
    node->ExpectSdo(4, Upload(0x1400, 1), Value(0x1400, 1, 0x204));
    node->ExpectSdoSilence(4, Upload(0x1600, 0));
    EXPECT_EQ(DOV_AddNode(pa.data(), 4), DOV_ERR_TIMEOUT);
    NodeRecord *record = Node(4);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->RxPdoList.size(), 2u);
    EXPECT_EQ(record->RxPdoList.back().CobId, 0x204u);
    EXPECT_EQ(record->RxPdoList.back().Valid, 1u);
    std::lock_guard lock(Master().lists_mutex());
    EXPECT_NE(Master().registry().find(0x204), nullptr);
}

TEST_F(NodeDiscovery, SharedSyncAndTimeAreCountedAndAClashWithAnotherKindStopsDiscovery) {
    // Every TIME consumer hears 0x100: nodes 2 and 3 share it as they share
    // SYNC 0x80. Node 4's TIME COB-ID is node 2's EMCY identifier.
    for (uint8_t id : {2, 3, 4}) {
        ExpectPresence(id, 0x7F);
        node->ExpectSdo(id, Upload(0x1005, 0), Value(0x1005, 0, 0x80));
        node->ExpectSdo(id, Upload(0x1012, 0), Value(0x1012, 0, id == 4 ? 0x82 : 0x100));
        if (id != 4) {
            node->ExpectSdo(id, Upload(0x1014, 0), Value(0x1014, 0, 0x80u + id));
            node->ExpectSdo(id, Upload(0x1400, 1), Abort(0x1400, 1));
            node->ExpectSdo(id, Upload(0x1800, 1), Abort(0x1800, 1));
        }
        EXPECT_EQ(DOV_AddNode(pa.data(), id), id == 4 ? DOV_ERR_COBID_TAKEN : DOV_OK);
    }
    ASSERT_NE(Node(4), nullptr);  // the node stays, partly known
    const auto entry = [&](uint32_t cob_id) -> std::optional<RegistryEntry> {
        std::lock_guard lock(Master().lists_mutex());
        const RegistryEntry *found = Master().registry().find(cob_id);
        return found ? std::optional<RegistryEntry>(*found) : std::nullopt;
    };
    ASSERT_TRUE(entry(0x80) && entry(0x100));
    EXPECT_EQ(entry(0x80)->OwnerOrCount, 3);
    EXPECT_EQ(entry(0x100)->Kind, kKindTime);
    EXPECT_EQ(entry(0x100)->OwnerOrCount, 2);
    EXPECT_EQ(entry(0x82)->Kind, kKindEmcy);
    EXPECT_EQ(DOV_AddNode(pa.data(), 4), DOV_NODE_USABLE);

    EXPECT_EQ(DOV_RemoveNode(pa.data(), 2), DOV_OK);  // sends nothing
    EXPECT_EQ(entry(0x80)->OwnerOrCount, 2);
    EXPECT_EQ(entry(0x100)->OwnerOrCount, 1);  // node 3 still uses TIME
    EXPECT_FALSE(entry(0x82));                 // node 2's EMCY is gone
    for (uint8_t id : {3, 4}) EXPECT_EQ(DOV_RemoveNode(pa.data(), id), DOV_OK);
    EXPECT_FALSE(entry(0x80));
    EXPECT_FALSE(entry(0x100));
    EXPECT_EQ(DOV_RemoveNode(pa.data(), 3), DOV_ERR_NODE_UNKNOWN);
    EXPECT_EQ(DOV_RemoveNode(pa.data(), 0), DOV_ERR_NODE_ID);
}

TEST_F(NodeDiscovery, NmtStateQuery) {
    AddBareNode(5);
    struct Case {
        uint8_t reply;
        uint8_t state;
    };
    for (Case c : {Case{0x85, 5}, {0x05, 5}, {0xFF, 0x7F}, {0x80, 0x80}, {0x00, 0}}) {
        ExpectGuarding(5, c.reply);
        uint8_t state = 0xEE;
        EXPECT_EQ(DOV_NMTGetState(pa.data(), 5, &state), DOV_OK);
        EXPECT_EQ(state, c.state) << "reply " << int(c.reply);
    }
    EXPECT_EQ(Node(5)->NodeState.load(), kNmtPreOperational);  // the record follows commands, not answers
    uint8_t state = 0xEE;
    EXPECT_EQ(DOV_NMTGetState(pa.data(), 0, &state), DOV_ERR_NODE_ID);
    EXPECT_EQ(DOV_NMTGetState(pa.data(), 6, &state), DOV_ERR_NODE_UNKNOWN);
    EXPECT_EQ(state, 0xEE);
}

TEST_F(NodeDiscovery, NmtCommandsKeepTheTableInStep) {
    for (uint8_t id : {2, 3, 5}) AddBareNode(id);
    node->Expect(MessageRecord(0, {0x01, 0}));
    const uint32_t start = platform::tick_count();
    EXPECT_EQ(DOV_NMTChangeState(pa.data(), 0, 0x01), DOV_OK);
    EXPECT_GE(platform::tick_count() - start, 3u);  // a pause after each node
    for (uint8_t id : {2, 3, 5}) EXPECT_EQ(Node(id)->NodeState.load(), kNmtOperational);

    node->Expect(MessageRecord(0, {0x33, 3}));
    EXPECT_EQ(DOV_NMTChangeState(pa.data(), 3, 0x33), DOV_OK);
    EXPECT_EQ(Node(3)->NodeState.load(), kNmtOperational);

    node->Expect(MessageRecord(0, {0x02, 5}));
    EXPECT_EQ(DOV_NMTChangeState(pa.data(), 5, 0x02), DOV_OK);
    DOV_Msg response{};
    uint32_t size = 0;
    EXPECT_EQ(DOV_SDOReadData(pa.data(), 5, 0x1000, 0, &response, &size, 0), DOV_ERR_NODE_STOPPED);
    node->Expect(MessageRecord(0, {0x80, 5}));
    EXPECT_EQ(DOV_NMTChangeState(pa.data(), 5, 0x80), DOV_OK);
    EXPECT_EQ(Node(5)->NodeState.load(), kNmtPreOperational);

    node->Expect(MessageRecord(0, {0x82, 5}));
    EXPECT_EQ(DOV_NMTChangeState(pa.data(), 5, 0x82), DOV_OK);
    EXPECT_EQ(Node(5), nullptr);
    EXPECT_NE(Node(2), nullptr);
    node->Expect(MessageRecord(0, {0x81, 0}));
    EXPECT_EQ(DOV_NMTChangeState(pa.data(), 0, 0x81), DOV_OK);
    EXPECT_EQ(Master().nodes().list().size(), 1u);  // only the sentinel
    node->Expect(MessageRecord(0, {0x01, 0}));
    EXPECT_EQ(DOV_NMTChangeState(pa.data(), 0, 0x01), DOV_OK);  // empty table: still sent

    EXPECT_EQ(DOV_NMTChangeState(pa.data(), 9, 0x01), DOV_ERR_NODE_UNKNOWN);
    ZSim_FailNext(ZSIM_CAN_SendMsg, 6001);
    EXPECT_EQ(DOV_NMTChangeState(pa.data(), 0, 0x01), 6001);
}

TEST_F(NodeDiscovery, RemovedNodesFramesAreDropped) {
    ExpectPresence(4, 0x7F);
    for (uint16_t index : {0x1005, 0x1012}) node->ExpectSdo(4, Upload(index, 0), Abort(index, 0));
    node->ExpectSdo(4, Upload(0x1014, 0), Value(0x1014, 0, 0x84));
    node->ExpectSdo(4, Upload(0x1400, 1), Abort(0x1400, 1));
    node->ExpectSdo(4, Upload(0x1800, 1), Value(0x1800, 1, 0x184));
    node->ExpectSdo(4, Upload(0x1A00, 0), Value(0x1A00, 0, 0));
    node->ExpectSdo(4, Upload(0x1A00, 1), Value(0x1A00, 1, 0));
    node->ExpectSdo(4, Upload(0x1801, 1), Abort(0x1801, 1));
    ASSERT_EQ(DOV_AddNode(pa.data(), 4), DOV_OK);
    node->Verify();

    MessageBufferSet &buffers = *Master().buffers();
    node->Send(MessageRecord(0x184, {1}));
    node->Send(MessageRecord(0x84, {0, 0x10, 0, 0, 0, 0, 0, 0}));
    AwaitReceivePass();
    EXPECT_EQ(buffers.PdoResponses.count(), 1u);
    EXPECT_EQ(buffers.Emergencies.unread(), 1u);

    EXPECT_EQ(DOV_RemoveNode(pa.data(), 4), DOV_OK);
    node->Send(MessageRecord(0x184, {2}));
    node->Send(MessageRecord(0x84, {0, 0x10, 0, 0, 0, 0, 0, 0}));
    node->Send(MessageRecord(0x584, {0x43, 0, 0x10, 0}));
    AwaitReceivePass();
    EXPECT_EQ(buffers.PdoResponses.count(), 1u);
    EXPECT_EQ(buffers.Emergencies.unread(), 1u);
    EXPECT_EQ(buffers.SdoResponses.unread(), 0u);
}

} // namespace
} // namespace tarnvik::test
