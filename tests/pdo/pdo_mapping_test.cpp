// Writing mapping entries and removing PDOs, byte for byte.
#include "pdo_fixture.h"

namespace tarnvik::test {
namespace {

using PdoMapping = PdoFixture;

constexpr uint8_t kRx = 0;
constexpr uint8_t kTx = 1;
constexpr uint32_t kRefused = 0x06040041;

TEST_F(PdoMapping, AValidPdoIsChangedInTheCia301Order) {
    // Not valid, mapping off, the entry, mapping on, valid again.
    AddNode(5, ScannedNode().Transmit({{0x185, {0x60000108, 0x60000208}}}));
    ExpectDisable(5, 0x1800, 0x185);
    ExpectChange(5, 0x2F, 0x1A00, 0, 2, 0);
    ExpectChange(5, 0x23, 0x1A00, 2, 0x60000208, 0x64010110);  // entry bytes 10 01 01 64
    ExpectChange(5, 0x2F, 0x1A00, 0, 0, 2);
    ExpectWrite(5, 0x23, 0x1800, 1, 0x185);
    const uint8_t entry[4] = {0x10, 0x01, 0x01, 0x64};
    ASSERT_EQ(DOV_MappingPDO(pa.data(), 5, kTx, 0x185, 2, entry), DOV_OK);
    const PdoRecord &pdo = *Pdo(5, true, 0x185);
    EXPECT_EQ(pdo.MapIndex[2], 0x6401);
    EXPECT_EQ(pdo.MapSubIndex[2], 1);
    EXPECT_EQ(pdo.MapLength[2], 2);
    EXPECT_EQ(pdo.MapLength[0], 3);     // TotalLength: entries 1 and 2
    EXPECT_EQ(pdo.MapSubIndex[0], 2);   // MapCount unchanged
}

TEST_F(PdoMapping, WithoutMappedObjectsOnlyTheEntryIsWritten) {
    AddNode(5, ScannedNode().Transmit({{0x80000185, {}}}));
    ExpectDisable(5, 0x1800, 0x80000185);  // not valid: left so
    ExpectChange(5, 0x23, 0x1A00, 1, 0, 0x60000108);
    const uint8_t entry[4] = {0x08, 0x01, 0x00, 0x60};
    ASSERT_EQ(DOV_MappingPDO(pa.data(), 5, kTx, 0x185, 1, entry), DOV_OK);
    const PdoRecord &pdo = *Pdo(5, true, 0x185);
    EXPECT_EQ(pdo.MapIndex[1], 0x6000);
    EXPECT_EQ(pdo.MapLength[1], 1);
    EXPECT_EQ(pdo.MapLength[0], 0);  // no mapped object counts yet
}

TEST_F(PdoMapping, NewCobIdPreparesARecordThatInstallationTakesOver) {
    // Receive PDOs 0..2 known, PDO 3 without COB-ID: number 3 is free.
    AddNode(5, ScannedNode().Receive({{0x205, {}}, {0x305, {}}, {0x80000405, {}}, {0, {}}}));
    ExpectDisable(5, 0x1403, 0);  // no COB-ID, but not marked not valid
    ExpectChange(5, 0x2F, 0x1603, 0, 0, 0);
    ExpectChange(5, 0x23, 0x1603, 1, 0, 0x62000108);
    const uint8_t entry[4] = {0x08, 0x01, 0x00, 0x62};
    ASSERT_EQ(DOV_MappingPDO(pa.data(), 5, kRx, 0x250, 1, entry), DOV_OK);
    const auto records = Records(Node(5)->RxPdoList);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3].CobId, 0x250u);
    EXPECT_EQ(records[3].Valid, 0u);
    EXPECT_EQ(records[3].MapIndex[0], 3);
    EXPECT_EQ(records[3].MapSubIndex[0], 0);
    EXPECT_EQ(records[3].MapIndex[1], 0x6200);
    EXPECT_FALSE(Entry(0x250));
    node->Verify();

    ExpectInstall(5, 0x1403, 0x1603, 0x80000000, 0x250, {1});
    ASSERT_EQ(DOV_InstallPDO(pa.data(), 5, kRx, 0x250, 255, 0, 0, 1), DOV_OK);
    const PdoRecord &installed = *Pdo(5, false, 0x250);
    EXPECT_EQ(installed.Valid, 1u);
    EXPECT_EQ(installed.MapLength[0], 1);
    EXPECT_EQ(Entry(0x250)->Kind, kKindRxPdo + 3);
    EXPECT_EQ(Records(Node(5)->RxPdoList).size(), 4u);
}

TEST_F(PdoMapping, RefusedWritesLeaveTheRecordAsItWas) {
    AddNode(5, ScannedNode().Transmit({{0x185, {0x60000108, 0x60000208}}, {0x80000285, {}}}));
    const uint8_t entry[4] = {0x20, 0x00, 0x00, 0x70};  // an object the node refuses
    const PdoRecord before = *Pdo(5, true, 0x185);

    // The node refuses the entry: its count and COB-ID entry are put back.
    ExpectDisable(5, 0x1800, 0x185);
    ExpectChange(5, 0x2F, 0x1A00, 0, 2, 0);
    ExpectChange(5, 0x23, 0x1A00, 1, 0x60000108, 0x70000020, kRefused);
    ExpectWrite(5, 0x2F, 0x1A00, 0, 2);
    ExpectWrite(5, 0x23, 0x1800, 1, 0x185);
    EXPECT_EQ(DOV_MappingPDO(pa.data(), 5, kTx, 0x185, 1, entry), DOV_ERR_PDO_MAPPING);
    node->Verify();
    // It refuses to switch the mapping off: the PDO is valid again.
    ExpectDisable(5, 0x1800, 0x185);
    ExpectChange(5, 0x2F, 0x1A00, 0, 2, 0, 0x08000000);
    ExpectWrite(5, 0x23, 0x1800, 1, 0x185);
    EXPECT_EQ(DOV_MappingPDO(pa.data(), 5, kTx, 0x185, 1, entry), DOV_ERR_PDO_MAPPING);
    node->Verify();
    // It refuses to make the PDO valid with the new entry: everything goes
    // back, newest first, in the same order.
    ExpectDisable(5, 0x1800, 0x185);
    ExpectChange(5, 0x2F, 0x1A00, 0, 2, 0);
    ExpectChange(5, 0x23, 0x1A00, 1, 0x60000108, 0x70000020);
    ExpectChange(5, 0x2F, 0x1A00, 0, 0, 2);
    ExpectWrite(5, 0x23, 0x1800, 1, 0x185, 8, kRefused);
    ExpectWrite(5, 0x2F, 0x1A00, 0, 0);
    ExpectWrite(5, 0x23, 0x1A00, 1, 0x60000108);
    ExpectWrite(5, 0x2F, 0x1A00, 0, 2);
    ExpectWrite(5, 0x23, 0x1800, 1, 0x185);
    EXPECT_EQ(DOV_MappingPDO(pa.data(), 5, kTx, 0x185, 1, entry), DOV_ERR_PDO_MAPPING);
    node->Verify();
    // Its refusal to be made not valid: nothing else is sent.
    ExpectDisable(5, 0x1800, 0x185, kRefused);
    EXPECT_EQ(DOV_MappingPDO(pa.data(), 5, kTx, 0x185, 1, entry), DOV_ERR_PDO_MAPPING);
    node->Verify();
    const PdoRecord &after = *Pdo(5, true, 0x185);
    EXPECT_EQ(after.MapIndex, before.MapIndex);
    EXPECT_EQ(after.MapLength, before.MapLength);
    EXPECT_EQ(after.MapSubIndex, before.MapSubIndex);

    // A new COB-ID (it would take over disabled PDO 1) whose entry the node
    // refuses gets no record, and the disabled record stays.
    ExpectDisable(5, 0x1801, 0x80000285);
    ExpectChange(5, 0x2F, 0x1A01, 0, 0, 0);
    ExpectChange(5, 0x23, 0x1A01, 1, 0, 0x70000020, kRefused);
    ExpectWrite(5, 0x2F, 0x1A01, 0, 0);
    EXPECT_EQ(DOV_MappingPDO(pa.data(), 5, kTx, 0x395, 1, entry), DOV_ERR_PDO_MAPPING);
    node->Verify();
    EXPECT_EQ(Pdo(5, true, 0x395), nullptr);
    EXPECT_NE(Pdo(5, true, 0x285), nullptr);
    // Known, disabled PDO 1 with no mapped objects: only the entry is written.
    ExpectDisable(5, 0x1801, 0x80000285);
    ExpectChange(5, 0x23, 0x1A01, 1, 0, 0x70000020, kRefused);
    EXPECT_EQ(DOV_MappingPDO(pa.data(), 5, kTx, 0x285, 1, entry), DOV_ERR_PDO_MAPPING);
}

TEST_F(PdoMapping, ArgumentsOutsideTheRecordSendNothing) {
    AddNode(5, ScannedNode().Receive({{0x205, {0x62000108}}, {0, {}}}));
    const PdoRecord before = *Pdo(5, false, 0x205);
    const uint8_t entry[4] = {0x08, 0x02, 0x00, 0x62};
    struct Case {
        uint32_t cob_id;
        uint8_t channel;
        const uint8_t *entry;
        uint16_t code;
    };
    const uint32_t requests = node->Requests();
    for (Case c : {Case{0x205, 0, entry, DOV_ERR_ARGUMENT}, {0x205, 9, entry, DOV_ERR_ARGUMENT},
                   {0x205, 255, entry, DOV_ERR_ARGUMENT}, {0, 1, entry, DOV_ERR_ARGUMENT},
                   {0x205, 1, nullptr, DOV_ERR_NULL_POINTER}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.cob_id << " channel " << int(c.channel));
        EXPECT_EQ(DOV_MappingPDO(pa.data(), 5, kRx, c.cob_id, c.channel, c.entry), c.code);
    }
    EXPECT_EQ(node->Requests(), requests);
    const PdoRecord &after = *Pdo(5, false, 0x205);
    EXPECT_EQ(after.MapIndex, before.MapIndex);
    EXPECT_EQ(after.MapLength, before.MapLength);
    EXPECT_EQ(after.MapSubIndex, before.MapSubIndex);
    EXPECT_EQ(Records(Node(5)->RxPdoList).size(), 1u);  // nothing prepared for COB-ID 0
    // The sentinel is untouched.
    EXPECT_EQ(Node(5)->RxPdoList.front().MapIndex[0], 0);
    EXPECT_EQ(Node(5)->RxPdoList.front().MapSubIndex[0], 0);
}

TEST_F(PdoMapping, EntriesAPdoCannotCarrySendNothing) {
    // Entry 1 maps 32 bits, entry 2 16; the count is 2.
    AddNode(5, ScannedNode().Transmit({{0x185, {0x64010120, 0x64010210}}, {0, {}}}));
    struct Case {
        const char *what;
        uint8_t bits, channel;
        uint32_t cob_id;
    };
    const uint32_t requests = node->Requests();
    for (Case c : {Case{"no bits", 0, 1, 0x185}, {"above 64 bits", 65, 1, 0x185}, {"255 bits", 255, 3, 0x185},
                   {"72 bits in all", 40, 3, 0x185},      // 32 + 16 + 40
                   {"entry 2 replaced: 80 bits", 48, 2, 0x185},
                   {"new PDO, 65 bits", 65, 1, 0x285},
                   {"29 bits with flags", 8, 1, 0x40000185}, {"bit 31", 8, 1, 0x80000185}}) {
        SCOPED_TRACE(c.what);
        const uint8_t entry[4] = {c.bits, 0x01, 0x00, 0x60};
        EXPECT_EQ(DOV_MappingPDO(pa.data(), 5, kTx, c.cob_id, c.channel, entry), DOV_ERR_ARGUMENT);
    }
    EXPECT_EQ(node->Requests(), requests);
    EXPECT_EQ(Records(Node(5)->TxPdoList).size(), 1u);  // nothing prepared

    // Exactly 64 bits fit: 32 + 16 + 16.
    ExpectDisable(5, 0x1800, 0x185);
    ExpectChange(5, 0x2F, 0x1A00, 0, 2, 0);
    ExpectChange(5, 0x23, 0x1A00, 3, 0, 0x60000110);
    ExpectChange(5, 0x2F, 0x1A00, 0, 0, 2);
    ExpectWrite(5, 0x23, 0x1800, 1, 0x185);
    const uint8_t fits[4] = {0x10, 0x01, 0x00, 0x60};
    EXPECT_EQ(DOV_MappingPDO(pa.data(), 5, kTx, 0x185, 3, fits), DOV_OK);
}

TEST_F(PdoMapping, RemovalDisablesClearsAndForgets) {
    AddNode(5, ScannedNode().Receive({{0x205, {}}, {0x305, {}}, {0x405, {0x62000108}}}).Emcy(0x85));
    AddNode(6, ScannedNode().Receive({{0x206, {}}, {0x80000306, {}}}));
    // Another node's PDO, an EMCY COB-ID, a disabled PDO, an unknown or the
    // sentinels' COB-ID: 78 and nothing sent.
    const uint32_t requests = node->Requests();
    for (uint32_t cob_id : {0x206u, 0x85u, 0x306u, 0x505u, 0u})
        EXPECT_EQ(DOV_RemovePDO(pa.data(), 5, cob_id), DOV_ERR_PDO_NOT_REGISTERED) << std::hex << cob_id;
    EXPECT_EQ(DOV_RemovePDO(pa.data(), 6, 0x306), DOV_ERR_PDO_NOT_REGISTERED);
    EXPECT_EQ(node->Requests(), requests);

    ExpectDisable(5, 0x1402, 0x405);
    ExpectChange(5, 0x2F, 0x1602, 0, 1, 0);
    ASSERT_EQ(DOV_RemovePDO(pa.data(), 5, 0x405), DOV_OK);
    EXPECT_FALSE(Entry(0x405));
    EXPECT_EQ(Pdo(5, false, 0x405), nullptr);
    const uint8_t byte = 1;
    EXPECT_EQ(DOV_WritePDO(pa.data(), 0x405, &byte, 0, 1), DOV_ERR_PDO_NOT_REGISTERED);
    // Its frames are dropped now; those of another PDO are still queued.
    node->Send(MessageRecord(0x405, {1}));
    node->Send(MessageRecord(0x205, {2}));
    EXPECT_EQ(AwaitQueued(1), 1);
    DOV_Msg queued{};
    ASSERT_EQ(DOV_ResponsePDO(pa.data(), &queued), DOV_OK);
    EXPECT_EQ(queued.CobId, 0x205u);
}

TEST_F(PdoMapping, RemovalStopsAtARefusal) {
    AddNode(5, ScannedNode().Transmit({{0x185, {0x60000108}}}));
    // The disable write is refused: 77, nothing changed.
    ExpectDisable(5, 0x1800, 0x185, 0x08000000);
    EXPECT_EQ(DOV_RemovePDO(pa.data(), 5, 0x185), DOV_ERR_PDO_DISABLE);
    node->Verify();
    EXPECT_TRUE(Entry(0x185));
    // The mapping clear is refused: 76, the PDO valid again as it was, record
    // and registration kept.
    ExpectDisable(5, 0x1800, 0x185);
    ExpectChange(5, 0x2F, 0x1A00, 0, 1, 0, 0x08000000);
    ExpectWrite(5, 0x23, 0x1800, 1, 0x185);
    EXPECT_EQ(DOV_RemovePDO(pa.data(), 5, 0x185), DOV_ERR_PDO_MAPPING);
    node->Verify();
    EXPECT_TRUE(Entry(0x185));
    EXPECT_NE(Pdo(5, true, 0x185), nullptr);
}

} // namespace
} // namespace tarnvik::test
