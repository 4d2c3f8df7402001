// Installing PDOs: the PDO number chosen, the writes in the CiA 301 order and
// their bytes, re-installation, and every refusal with what it puts back.
#include "pdo_fixture.h"

namespace tarnvik::test {
namespace {

using PdoInstall = PdoFixture;

constexpr uint8_t kRx = 0;
constexpr uint8_t kTx = 1;

TEST_F(PdoInstall, NoFreeNumberUntilAPdoIsRemoved) {
    AddNode(5, ScannedNode().Receive({{0x205, {0x62000108}}, {0x305, {0x64110110}}}));
    const uint32_t before = node->Requests();
    EXPECT_EQ(DOV_InstallPDO(pa.data(), 5, kRx, 0x220, 255, 0, 0, 1), DOV_ERR_NO_PDO_NUMBER);
    EXPECT_EQ(node->Requests(), before);

    ExpectDisable(5, 0x1400, 0x205);
    ExpectChange(5, 0x2F, 0x1600, 0, 1, 0);
    ASSERT_EQ(DOV_RemovePDO(pa.data(), 5, 0x205), DOV_OK);
    ExpectInstall(5, 0x1400, 0x1600, 0x80000205, 0x220, {1, 255, 7, 9});
    ASSERT_EQ(DOV_InstallPDO(pa.data(), 5, kRx, 0x220, 255, 7, 9, 1), DOV_OK);

    const auto records = Records(Node(5)->RxPdoList);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].CobId, 0x220u);  // linked first: number 0
    EXPECT_EQ(records[0].MapIndex[0], 0);
    EXPECT_EQ(records[0].Valid, 1u);
    EXPECT_EQ(records[0].MapSubIndex[0], 1);  // MapCount
    EXPECT_EQ(records[0].MapLength[0], 0);    // TotalLength: the new record maps nothing yet
    EXPECT_EQ(records[1].CobId, 0x305u);
    const auto entry = Entry(0x220);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Kind, kKindRxPdo + 0);
    EXPECT_EQ(entry->OwnerOrCount, 5);
}

TEST_F(PdoInstall, ADisabledPdoGivesItsNumberToANewCobId) {
    AddNode(5, ScannedNode().Receive({{0x205, {0x62000108}}, {0x80000305, {0x62000208}}}));
    ExpectInstall(5, 0x1401, 0x1601, 0x80000305, 0x230, {1, 1, 0, 0}, {1});
    ASSERT_EQ(DOV_InstallPDO(pa.data(), 5, kRx, 0x230, 1, 0, 0, 1), DOV_OK);

    // The new record replaces the disabled one: the node's PDO 1 has the new
    // COB-ID now, and its number is not handed out a second time.
    const auto records = Records(Node(5)->RxPdoList);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].CobId, 0x230u);
    EXPECT_EQ(records[1].MapIndex[0], 1);
    EXPECT_EQ(records[1].Valid, 1u);
    EXPECT_EQ(Entry(0x230)->Kind, kKindRxPdo + 1);
    const uint32_t before = node->Requests();
    EXPECT_EQ(DOV_InstallPDO(pa.data(), 5, kRx, 0x240, 1, 0, 0, 1), DOV_ERR_NO_PDO_NUMBER);
    EXPECT_EQ(node->Requests(), before);
}

TEST_F(PdoInstall, ADisabledPdoIsEnabledWithItsOwnCobIdAndMapping) {
    // Bit 30 (no remote request) is the node's: it stays as it was.
    AddNode(5, ScannedNode().Transmit({{0xC0000185, {0x60000108, 0x64010110}}}));
    ASSERT_FALSE(Entry(0x185));
    ExpectInstall(5, 0x1800, 0x1A00, 0xC0000185, 0x40000185, {2, 1}, {2});
    ASSERT_EQ(DOV_InstallPDO(pa.data(), 5, kTx, 0x185, 1, 0, 0, 2), DOV_OK);
    const auto records = Records(Node(5)->TxPdoList);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Valid, 1u);
    EXPECT_EQ(records[0].MapLength[0], 3);  // the DLC follows the two mapped objects
    EXPECT_EQ(Entry(0x185)->Kind, kKindTxPdo + 0);
}

TEST_F(PdoInstall, ReinstallationMakesTheValidPdoNotValidAroundTheChange) {
    AddNode(5, ScannedNode().Transmit({{0x80000185, {0x60000108}}}));
    ExpectInstall(5, 0x1800, 0x1A00, 0x80000185, 0x185, {1, 1, 10, 100}, {1});
    ASSERT_EQ(DOV_InstallPDO(pa.data(), 5, kTx, 0x185, 1, 10, 100, 1), DOV_OK);
    node->Verify();
    ExpectInstall(5, 0x1800, 0x1A00, 0x185, 0x185, {1, 1, 10, 100}, {1, 1, 10, 100});
    EXPECT_EQ(DOV_InstallPDO(pa.data(), 5, kTx, 0x185, 1, 10, 100, 1), DOV_OK);
    EXPECT_EQ(Records(Node(5)->TxPdoList).size(), 1u);
}

TEST_F(PdoInstall, RegisteredCobIdsOfOtherUsesAreRefused) {
    AddNode(5, ScannedNode()
                   .Receive({{0x205, {}}, {0x80000305, {}}})
                   .Transmit({{0x185, {}}, {0x80000285, {}}})
                   .Sync(0x80)
                   .Emcy(0x85));
    AddNode(6, ScannedNode().Receive({{0x206, {}}}));
    struct Case {
        uint8_t rx_tx_type;
        uint32_t cob_id;
        uint16_t code;
    };
    for (Case c : {Case{kRx, 0x206, DOV_ERR_PDO_COBID_REFUSED},  // another node's PDO
                   {kTx, 0x80, DOV_ERR_PDO_COBID_REFUSED},       // SYNC: its use count is not node 5
                   {kRx, 0x85, DOV_ERR_NOT_RX_PDO},              // node 5's EMCY
                   {kTx, 0x85, DOV_ERR_NOT_TX_PDO},
                   {kRx, 0x185, DOV_ERR_NOT_RX_PDO},             // node 5's transmit PDO
                   {kTx, 0x205, DOV_ERR_NOT_TX_PDO},
                   {kRx, 0, DOV_ERR_ARGUMENT},                   // the sentinels' COB-ID
                   {kTx, 0, DOV_ERR_ARGUMENT},
                   {kRx, 0x40000305, DOV_ERR_ARGUMENT},          // flag bits no frame carries
                   {kTx, 0x80000285, DOV_ERR_ARGUMENT},
                   {kTx, 0x20000285, DOV_ERR_ARGUMENT}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.cob_id << " type " << int(c.rx_tx_type));
        EXPECT_EQ(DOV_InstallPDO(pa.data(), 5, c.rx_tx_type, c.cob_id, 1, 0, 0, 1), c.code);
    }
    EXPECT_EQ(Entry(0x80)->OwnerOrCount, 1);  // nothing registered or changed
    EXPECT_FALSE(Entry(0x40000305));
    EXPECT_FALSE(Entry(0x80000285));
    EXPECT_EQ(Records(Node(5)->RxPdoList).size(), 2u);
    EXPECT_EQ(Records(Node(5)->TxPdoList).size(), 2u);
}

TEST_F(PdoInstall, CobIdsAreWrittenWithTheirFormatBit) {
    // Three receive PDOs without COB-ID: numbers 0, 1 and 2 are free.
    AddNode(5, ScannedNode().Receive({{0, {}}, {0, {}}, {0, {}}}));
    struct Case {
        uint32_t cob_id;
        uint32_t written;  // FF 07 00 00, 00 08 00 20, FF FF FF 3F
    };
    uint16_t number = 0;
    for (Case c : {Case{0x7FF, 0x7FF}, {0x800, 0x20000800}, {0x1FFFFFFF, 0x3FFFFFFF}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.cob_id);
        // Each reads 0 (valid with no identifier): it is made not valid first.
        ExpectInstall(5, uint16_t(0x1400 + number), uint16_t(0x1600 + number), 0, c.written, {0, 1});
        EXPECT_EQ(DOV_InstallPDO(pa.data(), 5, kRx, c.cob_id, 1, 0, 0, 0), DOV_OK);
        node->Verify();
        EXPECT_EQ(Entry(c.cob_id)->Kind, kKindRxPdo + number);
        ++number;
    }
}

TEST_F(PdoInstall, MappedObjectCountSetsTheLength) {
    AddNode(5, ScannedNode().Receive({{0x205, {0x62000108, 0x64110110}}}));
    PdoRecord &pdo = *Pdo(5, false, 0x205);
    ASSERT_EQ(pdo.MapLength[0], 3);

    struct Case {
        uint8_t count;
        uint32_t refusal;  // abort code of the node, 0 = accepted
        uint16_t code;
        uint8_t map_count, total_length;  // afterwards
    };
    uint8_t held = 2;  // the node's count
    for (Case c : {Case{9, 0, DOV_ERR_PDO_MAP_COUNT, 2, 3},        // sent all the same, then put back
                   {1, 0x06040042, DOV_ERR_PDO_MAP_COUNT, 2, 3},  // refused by the node
                   {1, 0, DOV_OK, 1, 1},
                   {0, 0, DOV_OK, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "count " << int(c.count) << " refusal " << c.refusal);
        ExpectDisable(5, 0x1400, 0x205);
        ExpectChange(5, 0x2F, 0x1600, 0, held, c.count, c.refusal);
        if (c.code == DOV_OK) {
            ExpectChange(5, 0x2F, 0x1400, 2, 255, 255);
            ExpectChange(5, 0x2B, 0x1400, 3, 0, 0);
            ExpectChange(5, 0x2B, 0x1400, 5, 0, 0);
            held = c.count;
        } else if (c.refusal == 0) {
            ExpectWrite(5, 0x2F, 0x1600, 0, held);  // the count put back
        }
        ExpectWrite(5, 0x23, 0x1400, 1, 0x205);  // valid again, as it was
        EXPECT_EQ(DOV_InstallPDO(pa.data(), 5, kRx, 0x205, 255, 0, 0, c.count), c.code);
        node->Verify();
        EXPECT_EQ(pdo.MapSubIndex[0], c.map_count);
        EXPECT_EQ(pdo.MapLength[0], c.total_length);
    }
    // With no mapped objects the PDO goes out with DLC 0.
    TakeSent(0, 1);
    const uint8_t byte = 0x11;
    ASSERT_EQ(DOV_WritePDO(pa.data(), 0x205, &byte, 0, 1), DOV_OK);
    const auto sent = SentProcessFrames();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Dlc, 0);
}

TEST_F(PdoInstall, FailingWritesStopWhereTheyFail) {
    AddNode(5, ScannedNode().Transmit({{0x80000185, {0x60000108}},
                                       {0x80000285, {0x60000108}},
                                       {0x80000385, {0x60000108}},
                                       {0x80000485, {0x60000108}}}));
    constexpr uint32_t kRefused = 0x06090030;

    // The node refuses the enable write: 75, what was changed is put back,
    // newest first, and the PDO stays disabled and unregistered.
    ExpectDisable(5, 0x1800, 0x80000185);
    ExpectChange(5, 0x2F, 0x1A00, 0, 1, 1);
    ExpectChange(5, 0x2F, 0x1800, 2, 255, 1);
    ExpectChange(5, 0x2B, 0x1800, 3, 0, 0);
    ExpectChange(5, 0x2B, 0x1800, 5, 0, 0);
    ExpectWrite(5, 0x23, 0x1800, 1, 0x185, 8, kRefused);
    ExpectWrite(5, 0x2B, 0x1800, 5, 0);
    ExpectWrite(5, 0x2B, 0x1800, 3, 0);
    ExpectWrite(5, 0x2F, 0x1800, 2, 255);
    ExpectWrite(5, 0x2F, 0x1A00, 0, 1);
    EXPECT_EQ(DOV_InstallPDO(pa.data(), 5, kTx, 0x185, 1, 0, 0, 1), DOV_ERR_PDO_COBID_REFUSED);
    node->Verify();
    EXPECT_FALSE(Entry(0x185));
    EXPECT_EQ(Pdo(5, true, 0x185)->Valid, 0u);

    // Refusals of the transmission type, inhibit time and event timer are
    // not reported.
    ExpectDisable(5, 0x1801, 0x80000285);
    ExpectChange(5, 0x2F, 0x1A01, 0, 1, 1);
    ExpectChange(5, 0x2F, 0x1801, 2, 255, 241, kRefused);
    ExpectChange(5, 0x2B, 0x1801, 3, 0, 50, kRefused);
    ExpectChange(5, 0x2B, 0x1801, 5, 0, 20, kRefused);
    ExpectWrite(5, 0x23, 0x1801, 1, 0x285);
    EXPECT_EQ(DOV_InstallPDO(pa.data(), 5, kTx, 0x285, 241, 50, 20, 1), DOV_OK);
    node->Verify();
    EXPECT_TRUE(Entry(0x285));
    // The valid PDO's disable refused: 75, nothing else written.
    ExpectDisable(5, 0x1801, 0x285, kRefused);
    EXPECT_EQ(DOV_InstallPDO(pa.data(), 5, kTx, 0x285, 241, 50, 20, 1), DOV_ERR_PDO_COBID_REFUSED);
    node->Verify();
    EXPECT_TRUE(Entry(0x285));

    // A silent node: 100 after the SDO time-out, at the step that got no
    // answer; the PDO is made valid last, so it is not installed.
    ExpectDisable(5, 0x1802, 0x80000385);
    ExpectRead(5, 0x2F, 0x1A02, 0, 1);
    node->ExpectSdoSilence(5, Download(0x2F, 0x1A02, 0, 1));
    const uint32_t start = platform::tick_count();
    EXPECT_EQ(DOV_InstallPDO(pa.data(), 5, kTx, 0x385, 1, 0, 0, 1), DOV_ERR_TIMEOUT);
    EXPECT_GE(platform::tick_count() - start, 200u);
    node->Verify();
    EXPECT_FALSE(Entry(0x385));
    EXPECT_EQ(Pdo(5, true, 0x385)->Valid, 0u);

    // A driver refusal is passed on as it came, and nothing else is sent.
    const uint32_t before = node->Requests();
    ZSim_FailNext(ZSIM_CAN_SendMsg, 7001);
    EXPECT_EQ(DOV_InstallPDO(pa.data(), 5, kTx, 0x485, 1, 0, 0, 1), 7001);
    EXPECT_EQ(node->Requests(), before);
}

TEST_F(PdoInstall, APdoInterruptedInDiscoveryIsKeptAndReinstalled) {
    // Discovery registers receive PDO 0 and then gets no answer for its
    // mapping: the record is kept beside the registration, mapping unknown.
    ExpectPresence(5, 0x7F);
    for (uint16_t index : {0x1005, 0x1012, 0x1014}) node->ExpectSdo(5, Upload(index, 0), Abort(index, 0));
    node->ExpectSdo(5, Upload(0x1400, 1), Value(0x1400, 1, 0x205));
    node->ExpectSdoSilence(5, Upload(0x1600, 0));
    ASSERT_EQ(DOV_AddNode(pa.data(), 5), DOV_ERR_TIMEOUT);
    node->Verify();
    ASSERT_TRUE(Entry(0x205));
    const PdoRecord *kept = Pdo(5, false, 0x205);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->Valid, 1u);
    EXPECT_EQ(kept->TotalLength(), 0);

    // Registered: installed again in place, its COB-ID entry kept.
    ExpectInstall(5, 0x1400, 0x1600, 0x205, 0x205, {0, 255});
    ASSERT_EQ(DOV_InstallPDO(pa.data(), 5, kRx, 0x205, 255, 0, 0, 0), DOV_OK);
    const PdoRecord *pdo = Pdo(5, false, 0x205);
    ASSERT_NE(pdo, nullptr);
    EXPECT_EQ(pdo->Valid, 1u);
    EXPECT_EQ(pdo->MapIndex[0], 0);
    const uint8_t byte = 1;
    EXPECT_EQ(DOV_WritePDO(pa.data(), 0x205, &byte, 0, 1), DOV_OK);
}

TEST_F(PdoInstall, EntryChecksSendNothing) {
    AddNode(5, ScannedNode().Receive({{0x80000205, {}}}));
    ExpectPresence(6, 0x04);
    EXPECT_EQ(DOV_AddNode(pa.data(), 6), DOV_ERR_NODE_STOPPED);
    node->Verify();
    const uint32_t before = node->Requests();
    EXPECT_EQ(DOV_InstallPDO(pa.data(), 6, kRx, 0x206, 1, 0, 0, 1), DOV_ERR_NODE_STOPPED);
    EXPECT_EQ(DOV_InstallPDO(pa.data(), 7, kRx, 0x207, 1, 0, 0, 1), DOV_ERR_NODE_UNKNOWN);
    EXPECT_EQ(DOV_InstallPDO(pa.data(), 0, kRx, 0x207, 1, 0, 0, 1), DOV_ERR_NODE_ID);
    EXPECT_EQ(DOV_InstallPDO(nullptr, 5, kRx, 0x205, 1, 0, 0, 1), DOV_ERR_BAD_PORT);
    uint8_t other_port[2] = {0, 2};
    EXPECT_EQ(DOV_InstallPDO(other_port, 5, kRx, 0x205, 1, 0, 0, 1), DOV_ERR_NOT_RUNNING);
    EXPECT_EQ(node->Requests(), before);
}

} // namespace
} // namespace tarnvik::test
