// Block upload and download against a device: sub-blocks, acknowledgements,
// repeats after gaps, the end exchange, and the switchable misbehaviours.
#include "device_harness.h"

#include "standard_objects.h"

namespace zsim::device::test {
namespace {

// Client side of a block upload, collecting what the device sends.
struct UploadResult {
    std::vector<uint8_t> data;
    std::vector<uint8_t> sub_block_lengths;
    CanFrame end;
};

std::vector<uint8_t> SegmentData(const Outbox &segments) {
    std::vector<uint8_t> data;
    for (const CanFrame &s : segments) data.insert(data.end(), s.data.begin() + 1, s.data.end());
    return data;
}

UploadResult UploadAll(Harness &h, uint8_t block_size = 127) {
    UploadResult r;
    Outbox out = h.Sdo({0xA3});
    while (true) {
        EXPECT_FALSE(out.empty());
        if (out.empty()) return r;
        if ((out[0].data[0] & 0xE3) == 0xC1 && out.size() == 1 && r.data.size() > 0) {
            r.end = out[0];
            return r;
        }
        r.sub_block_lengths.push_back(static_cast<uint8_t>(out.size()));
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i].data[0] & 0x7F, i + 1) << "sequence numbers run from 1";
        const std::vector<uint8_t> part = SegmentData(out);
        r.data.insert(r.data.end(), part.begin(), part.end());
        const auto last = static_cast<uint8_t>(out.size());
        out = h.Sdo({0xA2, last, block_size});
    }
}

TEST(BlockSdo, UploadOfThousandBytes) {
    Harness h;
    const std::vector<uint8_t> value = Pattern(1000);
    ASSERT_EQ(h.Write(0x2000, 0, value), 0u);
    EXPECT_EQ(h.SdoOne({0xA0, 0x00, 0x20, 0x00, 0x7F}), F(0x585, {0xC2, 0x00, 0x20, 0x00, 0xE8, 0x03, 0, 0}));
    Outbox first = h.Sdo({0xA3});
    ASSERT_EQ(first.size(), 127u);
    EXPECT_EQ(first.front().data[0], 0x01);
    EXPECT_EQ(first.back().data[0], 0x7F);
    Outbox second = h.Sdo({0xA2, 127, 127});
    ASSERT_EQ(second.size(), 16u); // 111 bytes: 15 full segments and 6 bytes
    EXPECT_EQ(second.back().data[0], 0x90);
    // End frame: one unused byte in the last segment, n = 1.
    EXPECT_EQ(h.SdoOne({0xA2, 16, 127}), F(0x585, {0xC5, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(h.Sdo({0xA1}).empty());

    std::vector<uint8_t> data = SegmentData(first);
    const std::vector<uint8_t> rest = SegmentData(second);
    data.insert(data.end(), rest.begin(), rest.begin() + 6 + 15 * 7);
    EXPECT_EQ(data, value);
    // The server is free again.
    EXPECT_EQ(h.SdoOne({0x40, 0x00, 0x10, 0x00}).data[0], 0x43);
}

TEST(BlockSdo, UploadSizes) {
    struct Case {
        std::size_t size;
        std::vector<uint8_t> sub_blocks;
        uint8_t last_segment;
        uint8_t end_command;
    };
    const Case cases[] = {
        {889, {127}, 0xFF, 0xC1}, // the transfer's last segment is 127 with bit 7
        {890, {127, 1}, 0x81, 0xD9},
        {7, {1}, 0x81, 0xC1},
        {0, {1}, 0x81, 0xDD}, // one segment without data
        {4096, {127, 127, 127, 127, 78}, 0xCE, 0xD9},
    };
    for (const Case &c : cases) {
        Harness h;
        ASSERT_EQ(h.Write(0x2000, 0, Pattern(c.size)), 0u);
        EXPECT_EQ(h.SdoOne({0xA0, 0x00, 0x20, 0x00, 0x7F}).data[0], 0xC2);
        UploadResult r = UploadAll(h);
        EXPECT_EQ(r.sub_block_lengths, c.sub_blocks) << c.size;
        EXPECT_EQ(r.end.data[0], c.end_command) << c.size;
        r.data.resize(c.size);
        EXPECT_EQ(r.data, Pattern(c.size)) << c.size;
    }
}

TEST(BlockSdo, UploadRepeatsWhatTheClientDidNotAcknowledge) {
    Harness h;
    ASSERT_EQ(h.Write(0x2000, 0, Pattern(1000)), 0u);
    h.SdoOne({0xA0, 0x00, 0x20, 0x00, 0x7F});
    ASSERT_EQ(h.Sdo({0xA3}).size(), 127u);
    // Only 100 segments arrived in order; next sub-blocks of 10 segments.
    Outbox repeat = h.Sdo({0xA2, 100, 10});
    ASSERT_EQ(repeat.size(), 10u);
    EXPECT_EQ(repeat[0].data[0], 0x01);
    const std::vector<uint8_t> data = SegmentData(repeat);
    const std::vector<uint8_t> value = Pattern(1000);
    const std::vector<uint8_t> expected(value.begin() + 700, value.begin() + 770);
    EXPECT_EQ(data, expected);
    // An acknowledgement beyond what was sent is refused.
    EXPECT_EQ(h.SdoOne({0xA2, 11, 10}), Abort5(0x2000, 0, 0x05040003));
}

TEST(BlockSdo, UploadLosesASegmentOnceWhenAsked) {
    Harness h;
    const std::vector<uint8_t> value = Pattern(100);
    ASSERT_EQ(h.Write(0x2000, 0, value), 0u);
    BlockMisbehaviour m;
    m.drop_sequence = 4;
    h.device.set_block_misbehaviour(m);
    h.SdoOne({0xA0, 0x00, 0x20, 0x00, 0x7F});
    Outbox first = h.Sdo({0xA3});
    ASSERT_EQ(first.size(), 14u); // 15 segments, number 4 lost
    EXPECT_EQ(first[3].data[0], 0x05);
    EXPECT_EQ(first.back().data[0], 0x8F);
    // The client acknowledges 3: the device sends the rest again, all of it.
    Outbox again = h.Sdo({0xA2, 3, 127});
    ASSERT_EQ(again.size(), 12u);
    std::vector<uint8_t> data = SegmentData(Outbox(first.begin(), first.begin() + 3));
    const std::vector<uint8_t> rest = SegmentData(again);
    data.insert(data.end(), rest.begin(), rest.end());
    data.resize(100);
    EXPECT_EQ(data, value);
    EXPECT_EQ(h.SdoOne({0xA2, 12, 127}).data[0], 0xC1 | (5 << 2));
}

TEST(BlockSdo, UploadInitiateRefusals) {
    Harness h;
    EXPECT_EQ(h.SdoOne({0xA0, 0x00, 0x20, 0x00, 0x00}), Abort5(0x2000, 0, 0x05040002));
    EXPECT_EQ(h.SdoOne({0xA0, 0x00, 0x20, 0x00, 0x80}), Abort5(0x2000, 0, 0x05040002));
    EXPECT_EQ(h.SdoOne({0xA0, 0x00, 0x30, 0x00, 0x7F}), Abort5(0x3000, 0, 0x06020000));
    EXPECT_EQ(h.SdoOne({0xA3}), Abort5(0, 0, 0x05040001)); // no upload open
}

// Sends one sub-block of a download from `offset`, the client's way, and
// returns what the device answered; segment `lost` (a sequence number) is
// left out as if lost on the bus.
Outbox SendSubBlock(Harness &h, const std::vector<uint8_t> &value, std::size_t offset, uint8_t block_size,
                    int lost = -1) {
    Outbox replies;
    for (uint8_t seq = 1; seq <= block_size; ++seq) {
        const std::size_t at = offset + std::size_t{seq - 1u} * 7;
        const std::size_t count = std::min<std::size_t>(7, value.size() - at);
        const bool last = at + count >= value.size();
        CanFrame f = F(0x605, {uint8_t(seq | (last ? 0x80 : 0)), 0, 0, 0, 0, 0, 0, 0});
        std::copy_n(value.begin() + static_cast<std::ptrdiff_t>(at), count, f.data.begin() + 1);
        if (seq != lost) {
            Outbox out = h.Send(f);
            replies.insert(replies.end(), out.begin(), out.end());
        }
        if (last || !replies.empty()) break;
    }
    return replies;
}

// A whole download, sub-block after sub-block as the device acknowledges;
// returns the device's answers. Segment `lost` of the first sub-block is lost.
Outbox DownloadAll(Harness &h, const std::vector<uint8_t> &value, uint8_t granted, int lost = -1) {
    Outbox replies;
    std::size_t offset = 0;
    for (int round = 0; round < 100; ++round) {
        Outbox ack = SendSubBlock(h, value, offset, granted, round == 0 ? lost : -1);
        replies.insert(replies.end(), ack.begin(), ack.end());
        if (ack.size() != 1 || ack[0].data[0] != 0xA2) return replies;
        offset += std::size_t{ack[0].data[1]} * 7;
        granted = ack[0].data[2];
        if (offset >= value.size()) return replies;
    }
    ADD_FAILURE() << "download does not end";
    return replies;
}

TEST(BlockSdo, DownloadOfThousandBytes) {
    Harness h;
    const std::vector<uint8_t> value = Pattern(1000, 3);
    EXPECT_EQ(h.SdoOne({0xC2, 0x00, 0x20, 0x00, 0xE8, 0x03, 0, 0}), F(0x585, {0xA0, 0x00, 0x20, 0x00, 0x7F, 0, 0, 0}));
    Outbox acks = DownloadAll(h, value, 127);
    EXPECT_EQ(acks, (Outbox{F(0x585, {0xA2, 127, 127, 0, 0, 0, 0, 0}), F(0x585, {0xA2, 16, 127, 0, 0, 0, 0, 0})}));
    // The end request leaves the count of unused bytes at 0: the size
    // indicated at the start settles the length.
    EXPECT_EQ(h.SdoOne({0xC1}), F(0x585, {0xA1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(h.Value(0x2000, 0), value);
}

TEST(BlockSdo, DownloadEndCounts) {
    struct Case {
        const char *what;
        std::size_t size;
        bool size_indicated;
        uint8_t end_command;
        std::size_t stored; // 0: aborted with 0x06070010
    };
    const Case cases[] = {
        {"exact count", 10, true, 0xC1 | (4 << 2), 10},
        {"count 0, size indicated", 10, true, 0xC1, 10},
        {"multiple of 7", 14, true, 0xC1, 14},
        {"no size, count given", 10, false, 0xC1 | (4 << 2), 10},
        {"count contradicts the size", 14, true, 0xC1 | (3 << 2), 0},
    };
    for (const Case &c : cases) {
        Harness h;
        const std::vector<uint8_t> before = h.Value(0x2000, 0);
        const std::vector<uint8_t> value = Pattern(c.size, 9);
        const uint8_t initiate = c.size_indicated ? 0xC2 : 0xC0;
        EXPECT_EQ(h.SdoOne({initiate, 0x00, 0x20, 0x00, uint8_t(c.size), 0, 0, 0}).data[0], 0xA0) << c.what;
        Outbox acks = DownloadAll(h, value, 127);
        ASSERT_EQ(acks.size(), 1u) << c.what;
        EXPECT_EQ(acks[0].data[1], (c.size + 6) / 7) << c.what;
        const CanFrame end = h.SdoOne({c.end_command});
        if (c.stored) {
            EXPECT_EQ(end.data[0], 0xA1) << c.what;
            EXPECT_EQ(h.Value(0x2000, 0), value) << c.what;
        } else {
            EXPECT_EQ(end, Abort5(0x2000, 0, 0x06070010)) << c.what;
            EXPECT_EQ(h.Value(0x2000, 0), before) << c.what;
        }
    }
}

TEST(BlockSdo, DownloadAcknowledgesTheLastSegmentInOrder) {
    Harness h;
    const std::vector<uint8_t> value = Pattern(100, 1);
    EXPECT_EQ(h.SdoOne({0xC2, 0x00, 0x20, 0x00, 100, 0, 0, 0}).data[0], 0xA0);
    // Segment 3 of 15 is lost: the acknowledgement names 2, the client repeats from there.
    Outbox acks = DownloadAll(h, value, 127, 3);
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0].data[1], 2);
    EXPECT_EQ(acks[1].data[1], 13);
    EXPECT_EQ(h.SdoOne({0xC1}).data[0], 0xA1);
    EXPECT_EQ(h.Value(0x2000, 0), value);
}

TEST(BlockSdo, DownloadChecksTheObjectFirst) {
    Harness h;
    EXPECT_EQ(h.SdoOne({0xC2, 0x00, 0x10, 0x00, 4, 0, 0, 0}), Abort5(0x1000, 0, 0x06010002));
    EXPECT_EQ(h.SdoOne({0xC2, 0x00, 0x20, 0x00, 0x01, 0x20, 0, 0}), Abort5(0x2000, 0, 0x06070012));
    EXPECT_EQ(h.SdoOne({0xC2, 0x14, 0x10, 0x00, 4, 0, 0, 0}).data[0], 0xA0);
    EXPECT_EQ(h.SdoOne({0x81, 0xC5, 0, 0, 0, 0, 0, 0}), F(0x585, {0xA2, 1, 127, 0, 0, 0, 0, 0}));
    EXPECT_EQ(h.SdoOne({0xC1 | (3 << 2)}).data[0], 0xA1);
    EXPECT_EQ(h.Number(0x1014, 0), 0xC5u);
}

TEST(BlockSdo, Misbehaviours) {
    BlockMisbehaviour none;
    {
        // No block support at all.
        Harness h;
        BlockMisbehaviour m;
        m.unsupported = true;
        h.device.set_block_misbehaviour(m);
        EXPECT_EQ(h.SdoOne({0xA0, 0x00, 0x20, 0x00, 0x7F}), Abort5(0x2000, 0, 0x05040001));
        EXPECT_EQ(h.SdoOne({0xC2, 0x00, 0x20, 0x00, 8, 0, 0, 0}), Abort5(0x2000, 0, 0x05040001));
    }
    {
        // A small block size, granted at the start and in every acknowledgement.
        Harness h;
        BlockMisbehaviour m;
        m.granted_block_size = 4;
        h.device.set_block_misbehaviour(m);
        EXPECT_EQ(h.SdoOne({0xC2, 0x00, 0x20, 0x00, 50, 0, 0, 0}).data[4], 4);
        Outbox acks = DownloadAll(h, Pattern(50), 4);
        ASSERT_EQ(acks.size(), 2u);
        EXPECT_EQ(acks[0], F(0x585, {0xA2, 4, 4, 0, 0, 0, 0, 0}));
        EXPECT_EQ(acks[1], F(0x585, {0xA2, 4, 4, 0, 0, 0, 0, 0}));
        EXPECT_EQ(h.SdoOne({0xC1}).data[0], 0xA1);
        EXPECT_EQ(h.Value(0x2000, 0), Pattern(50));
    }
    {
        // Acknowledging one segment short: the device keeps only what it
        // acknowledged, so a client that repeats the rest still gets the data across.
        Harness h;
        BlockMisbehaviour m;
        m.ack_short_by = 1;
        h.device.set_block_misbehaviour(m);
        const std::vector<uint8_t> value = Pattern(1000);
        EXPECT_EQ(h.SdoOne({0xC2, 0x00, 0x20, 0x00, 0xE8, 0x03, 0, 0}).data[0], 0xA0);
        EXPECT_EQ(SendSubBlock(h, value, 0, 127), Outbox{F(0x585, {0xA2, 126, 127, 0, 0, 0, 0, 0})});
        h.device.set_block_misbehaviour(none);
        const std::vector<uint8_t> rest(value.begin() + 126 * 7, value.end());
        EXPECT_EQ(DownloadAll(h, rest, 127), Outbox{F(0x585, {0xA2, 17, 127, 0, 0, 0, 0, 0})});
        EXPECT_EQ(h.SdoOne({0xC1}).data[0], 0xA1);
        EXPECT_EQ(h.Value(0x2000, 0), value);
    }
    {
        // Abort in the middle of a sub-block, both directions.
        Harness h;
        BlockMisbehaviour m;
        m.abort_after_segments = 10;
        m.abort_code = 0x06060000;
        h.device.set_block_misbehaviour(m);
        EXPECT_EQ(h.SdoOne({0xA0, 0x00, 0x20, 0x00, 0x7F}).data[0], 0xC2);
        Outbox up = h.Sdo({0xA3});
        ASSERT_EQ(up.size(), 11u);
        EXPECT_EQ(up[9].data[0], 10);
        EXPECT_EQ(up[10], Abort5(0x2000, 0, 0x06060000));

        EXPECT_EQ(h.SdoOne({0xC2, 0x00, 0x20, 0x00, 0xE8, 0x03, 0, 0}).data[0], 0xA0);
        Outbox down = DownloadAll(h, Pattern(1000), 127);
        EXPECT_EQ(down, Outbox{Abort5(0x2000, 0, 0x06060000)});
    }
    {
        // Abort at the end: the download's end request, the upload's end frame.
        Harness h;
        BlockMisbehaviour m;
        m.abort_end = true;
        h.device.set_block_misbehaviour(m);
        const std::vector<uint8_t> before = h.Value(0x2000, 0);
        EXPECT_EQ(h.SdoOne({0xC2, 0x00, 0x20, 0x00, 20, 0, 0, 0}).data[0], 0xA0);
        EXPECT_EQ(DownloadAll(h, Pattern(20), 127).size(), 1u);
        EXPECT_EQ(h.SdoOne({0xC1}), Abort5(0x2000, 0, 0x08000000));
        EXPECT_EQ(h.Value(0x2000, 0), before);

        ASSERT_EQ(h.Write(0x2000, 0, Pattern(20)), 0u);
        EXPECT_EQ(h.SdoOne({0xA0, 0x00, 0x20, 0x00, 0x7F}).data[0], 0xC2);
        EXPECT_EQ(h.Sdo({0xA3}).size(), 3u);
        EXPECT_EQ(h.SdoOne({0xA2, 3, 127}), Abort5(0x2000, 0, 0x08000000));
    }
}

TEST(BlockSdo, NormalRequestEndsABlockUpload) {
    Harness h;
    EXPECT_EQ(h.SdoOne({0xA0, 0x00, 0x20, 0x00, 0x7F}).data[0], 0xC2);
    EXPECT_EQ(h.SdoOne({0x40, 0x00, 0x10, 0x00}).data[0], 0x43);
    EXPECT_EQ(h.SdoOne({0xA3}), Abort5(0, 0, 0x05040001));
}

} // namespace
} // namespace zsim::device::test
