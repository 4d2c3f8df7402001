// Expedited and segmented SDO transfers against a device, frame by frame:
// the exact responses, the toggle, the abort codes.
#include "device_harness.h"

#include <string>

#include "standard_objects.h"

namespace zsim::device::test {
namespace {

struct Exchange {
    const char *what;
    CanFrame request;
    CanFrame response;
};

TEST(SdoServer, ExpeditedRequestsAndAborts) {
    Harness h;
    h.device.define_object(0x2100, 0, DataType::unsigned32, Access::wo, {1, 2, 3, 4}, false, 0);
    h.Write(0x6000, 1, {0xA5});
    h.Write(0x6401, 2, {0xCD, 0xAB});
    const Exchange cases[] = {
        // Uploads with the DLC 4 request the master sends.
        {"device type", F(0x605, {0x40, 0x00, 0x10, 0x00}), F(0x585, {0x43, 0x00, 0x10, 0x00, 0x91, 0x01, 0x0F, 0x00})},
        {"one byte", F(0x605, {0x40, 0x00, 0x60, 0x01}), F(0x585, {0x4F, 0x00, 0x60, 0x01, 0xA5, 0, 0, 0})},
        {"two bytes", F(0x605, {0x40, 0x01, 0x64, 0x02}), F(0x585, {0x4B, 0x01, 0x64, 0x02, 0xCD, 0xAB, 0, 0})},
        {"short string", F(0x605, {0x40, 0x0A, 0x10, 0x00}), F(0x585, {0x47, 0x0A, 0x10, 0x00, '1', '.', '0', 0})},
        {"channel count", F(0x605, {0x40, 0x11, 0x64, 0x00}), F(0x585, {0x4F, 0x11, 0x64, 0x00, 4, 0, 0, 0})},
        {"EMCY COB-ID", F(0x605, {0x40, 0x14, 0x10, 0x00, 0, 0, 0, 0}),
         F(0x585, {0x43, 0x14, 0x10, 0x00, 0x85, 0, 0, 0})},
        {"no object", F(0x605, {0x40, 0x00, 0x30, 0x00}), Abort5(0x3000, 0, 0x06020000)},
        {"no sub-index", F(0x605, {0x40, 0x18, 0x10, 0x09}), Abort5(0x1018, 9, 0x06090011)},
        {"write-only", F(0x605, {0x40, 0x00, 0x21, 0x00}), Abort5(0x2100, 0, 0x06010001)},
        {"read-only", F(0x605, {0x23, 0x00, 0x10, 0x00, 1, 2, 3, 4}), Abort5(0x1000, 0, 0x06010002)},
        {"constant", F(0x605, {0x2F, 0x08, 0x10, 0x00, 1, 0, 0, 0}), Abort5(0x1008, 0, 0x06010002)},
        {"channel count read-only", F(0x605, {0x2F, 0x00, 0x62, 0x00, 1, 0, 0, 0}), Abort5(0x6200, 0, 0x06010002)},
        {"one byte into two", F(0x605, {0x2F, 0x0C, 0x10, 0x00, 0x64, 0, 0, 0}), Abort5(0x100C, 0, 0x06070010)},
        {"four bytes into two", F(0x605, {0x23, 0x0C, 0x10, 0x00, 0x64, 0, 0, 0}), Abort5(0x100C, 0, 0x06070010)},
        {"two bytes", F(0x605, {0x2B, 0x0C, 0x10, 0x00, 0x64, 0x00, 0, 0}), F(0x585, {0x60, 0x0C, 0x10, 0x00, 0, 0, 0, 0})},
        {"size not indicated", F(0x605, {0x22, 0x00, 0x62, 0x02, 0x77, 0x66, 0x55, 0x44}),
         F(0x585, {0x60, 0x00, 0x62, 0x02, 0, 0, 0, 0})},
        {"write-only written", F(0x605, {0x23, 0x00, 0x21, 0x00, 9, 8, 7, 6}), F(0x585, {0x60, 0x00, 0x21, 0x00, 0, 0, 0, 0})},
        {"invalid command", F(0x605, {0xE0, 0x00, 0x10, 0x00, 0, 0, 0, 0}), Abort5(0x1000, 0, 0x05040001)},
        {"segment without transfer", F(0x605, {0x60}), Abort5(0, 0, 0x05040001)},
        {"download segment without transfer", F(0x605, {0x00, 1, 2, 3, 4, 5, 6, 7}), Abort5(0, 0, 0x05040001)},
        // The removal's mapping clear comes with DLC 5.
        {"mapping clear DLC 5", F(0x605, {0x2F, 0x00, 0x16, 0x00, 0x00}), F(0x585, {0x60, 0x00, 0x16, 0x00, 0, 0, 0, 0})},
    };
    for (const Exchange &c : cases) {
        Outbox out = h.Send(c.request);
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(out[0], c.response) << c.what;
    }
    EXPECT_EQ(h.Number(0x100C, 0), 100u);
    EXPECT_EQ(h.Number(0x6200, 2), 0x77u);
    EXPECT_EQ(h.Number(0x2100, 0), 0x06070809u);
    EXPECT_EQ(h.Number(0x1600, 0), 0u);
}

TEST(SdoServer, SegmentedUploadOfTheDeviceName) {
    Harness h;
    const std::string name = "Zandrel simulated I/O device";
    ASSERT_EQ(name.size(), 28u);
    EXPECT_EQ(h.SdoOne({0x40, 0x08, 0x10, 0x00}), F(0x585, {0x41, 0x08, 0x10, 0x00, 28, 0, 0, 0}));

    std::string received;
    const uint8_t requests[] = {0x60, 0x70, 0x60, 0x70};
    const uint8_t commands[] = {0x00, 0x10, 0x00, 0x11}; // the last with 7 bytes and c set
    for (int i = 0; i < 4; ++i) {
        CanFrame segment = h.SdoOne({requests[i], 0, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(segment.data[0], commands[i]) << i;
        EXPECT_EQ(segment.dlc, 8);
        received.append(segment.data.begin() + 1, segment.data.end());
    }
    EXPECT_EQ(received, name);
    // The transfer is over: another segment request is refused.
    EXPECT_EQ(h.SdoOne({0x60}), Abort5(0, 0, 0x05040001));
}

TEST(SdoServer, SegmentedUploadCutsTheLastSegmentAndChecksTheToggle) {
    Harness h;
    ASSERT_EQ(h.Write(0x2000, 0, Pattern(10)), 0u);
    EXPECT_EQ(h.SdoOne({0x40, 0x00, 0x20, 0x00}), F(0x585, {0x41, 0x00, 0x20, 0x00, 10, 0, 0, 0}));
    EXPECT_EQ(h.SdoOne({0x60}).data[0], 0x00);
    // 3 bytes left: n = 4 unused, c set, toggle 1.
    const CanFrame last = h.SdoOne({0x70});
    EXPECT_EQ(last, F(0x585, {0x19, 7 * 7, 8 * 7, 9 * 7, 0, 0, 0, 0}));

    EXPECT_EQ(h.SdoOne({0x40, 0x00, 0x20, 0x00}).data[0], 0x41);
    EXPECT_EQ(h.SdoOne({0x70}), Abort5(0x2000, 0, 0x05030000)); // first toggle must be 0
    EXPECT_EQ(h.SdoOne({0x60}), Abort5(0, 0, 0x05040001));      // and the transfer is gone
}

TEST(SdoServer, SegmentedDownload) {
    Harness h;
    EXPECT_EQ(h.SdoOne({0x21, 0x00, 0x20, 0x00, 10, 0, 0, 0}), F(0x585, {0x60, 0x00, 0x20, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(h.SdoOne({0x00, 1, 2, 3, 4, 5, 6, 7}), F(0x585, {0x20, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(h.SdoOne({0x19, 8, 9, 10, 0, 0, 0, 0}), F(0x585, {0x30, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(h.Value(0x2000, 0), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    // A last segment without data (n = 7), as a client sends after the data ran out.
    EXPECT_EQ(h.SdoOne({0x21, 0x00, 0x20, 0x00, 7, 0, 0, 0}).data[0], 0x60);
    EXPECT_EQ(h.SdoOne({0x00, 1, 2, 3, 4, 5, 6, 7}).data[0], 0x20);
    EXPECT_EQ(h.SdoOne({0x1F, 0, 0, 0, 0, 0, 0, 0}).data[0], 0x30);
    EXPECT_EQ(h.Value(0x2000, 0).size(), 7u);
}

TEST(SdoServer, SegmentedDownloadFailures) {
    struct Case {
        const char *what;
        std::vector<CanFrame> requests; // all but the last are answered normally
        CanFrame abort;
    };
    const Case cases[] = {
        {"toggle repeated",
         {F(0x605, {0x21, 0x00, 0x20, 0x00, 20, 0, 0, 0}), F(0x605, {0x00, 1, 2, 3, 4, 5, 6, 7}),
          F(0x605, {0x00, 1, 2, 3, 4, 5, 6, 7})},
         Abort5(0x2000, 0, 0x05030000)},
        {"more than indicated",
         {F(0x605, {0x21, 0x00, 0x20, 0x00, 5, 0, 0, 0}), F(0x605, {0x01, 1, 2, 3, 4, 5, 6, 7})},
         Abort5(0x2000, 0, 0x06070012)},
        {"less than indicated",
         {F(0x605, {0x21, 0x00, 0x20, 0x00, 10, 0, 0, 0}), F(0x605, {0x00, 1, 2, 3, 4, 5, 6, 7}),
          F(0x605, {0x1D, 8, 0, 0, 0, 0, 0, 0})},
         Abort5(0x2000, 0, 0x06070013)},
        {"beyond the domain's capacity", {F(0x605, {0x21, 0x00, 0x20, 0x00, 0x88, 0x13, 0, 0})},
         Abort5(0x2000, 0, 0x06070012)},
        {"five bytes for a 32-bit object", {F(0x605, {0x21, 0x05, 0x10, 0x00, 5, 0, 0, 0})},
         Abort5(0x1005, 0, 0x06070010)},
        {"read-only object", {F(0x605, {0x21, 0x18, 0x10, 0x01, 8, 0, 0, 0})}, Abort5(0x1018, 1, 0x06010002)},
    };
    for (const Case &c : cases) {
        Harness h;
        const std::vector<uint8_t> before = h.Value(0x2000, 0);
        for (std::size_t i = 0; i + 1 < c.requests.size(); ++i) {
            Outbox out = h.Send(c.requests[i]);
            ASSERT_EQ(out.size(), 1u) << c.what;
            EXPECT_NE(out[0].data[0], 0x80) << c.what;
        }
        Outbox out = h.Send(c.requests.back());
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(out[0], c.abort) << c.what;
        EXPECT_EQ(h.Value(0x2000, 0), before) << c.what << ": nothing stored";
    }
}

TEST(SdoServer, ClientAbortEndsTheTransferSilently) {
    Harness h;
    EXPECT_EQ(h.SdoOne({0x40, 0x08, 0x10, 0x00}).data[0], 0x41);
    EXPECT_TRUE(h.Sdo({0x80, 0, 0, 0, 0, 0, 0, 0x08}).empty());
    EXPECT_EQ(h.SdoOne({0x60}), Abort5(0, 0, 0x05040001));
}

TEST(SdoServer, IdleTransferTimesOut) {
    DeviceConfig c = Harness::MakeConfig();
    c.sdo_timeout_ms = 50;
    Harness h(c);
    EXPECT_EQ(h.SdoOne({0x40, 0x08, 0x10, 0x00}).data[0], 0x41);
    EXPECT_TRUE(h.Advance(49).empty());
    EXPECT_EQ(h.Advance(1), Outbox{Abort5(0x1008, 0, 0x05040000)});
    EXPECT_TRUE(h.Advance(100).empty());
}

TEST(SdoServer, FramesForOtherNodesAndOtherKindsAreIgnored) {
    Harness h;
    EXPECT_TRUE(h.Send(F(0x606, {0x40, 0x00, 0x10, 0x00})).empty());
    CanFrame remote = F(0x605, {0x40, 0x00, 0x10, 0x00});
    remote.rtr = true;
    EXPECT_TRUE(h.Send(remote).empty());
    CanFrame extended = F(0x605, {0x40, 0x00, 0x10, 0x00});
    extended.extended = true;
    EXPECT_TRUE(h.Send(extended).empty());
}

TEST(SdoServer, ScriptedAnswersReplaceTheServer) {
    Harness h;
    SdoScript odd;
    odd.index = 0x6000;
    odd.sub = 1;
    odd.times = 1;
    odd.kind = SdoScript::Kind::frame;
    odd.data = {0x42, 0x00, 0x60, 0x01, 0x11, 0x22, 0x33, 0x44};
    h.device.add_sdo_script(odd);
    SdoScript refuse;
    refuse.index = 0x1000;
    refuse.sub = SdoScript::any_sub;
    refuse.abort_code = 0x08000020;
    h.device.add_sdo_script(refuse);

    EXPECT_EQ(h.SdoOne({0x40, 0x00, 0x60, 0x01}), F(0x585, {0x42, 0x00, 0x60, 0x01, 0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(h.SdoOne({0x40, 0x00, 0x60, 0x01}).data[0], 0x4F); // used up
    for (int i = 0; i < 2; ++i) EXPECT_EQ(h.SdoOne({0x40, 0x00, 0x10, 0x00}), Abort5(0x1000, 0, 0x08000020));

    // Every request, segments included, with no answer.
    h.device.clear_sdo_scripts();
    EXPECT_EQ(h.SdoOne({0x40, 0x08, 0x10, 0x00}).data[0], 0x41);
    SdoScript silence;
    silence.kind = SdoScript::Kind::silence;
    silence.times = 1;
    h.device.add_sdo_script(silence);
    EXPECT_TRUE(h.Sdo({0x60}).empty());
    EXPECT_EQ(h.SdoOne({0x60}).data[0], 0x00); // the transfer went on untouched
}

TEST(SdoServer, ReplyDelayAndMute) {
    Harness h;
    h.device.set_reply_delay(20, 0);
    EXPECT_TRUE(h.Sdo({0x40, 0x00, 0x10, 0x00}).empty());
    EXPECT_TRUE(h.Advance(19).empty());
    Outbox late = h.Advance(1);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].data[0], 0x43);

    h.device.set_reply_delay(0, 0);
    h.device.set_sdo_muted(true);
    EXPECT_TRUE(h.Sdo({0x40, 0x00, 0x10, 0x00}).empty());
    EXPECT_TRUE(h.Advance(10).empty());
    h.device.set_sdo_muted(false);
    EXPECT_EQ(h.SdoOne({0x40, 0x00, 0x10, 0x00}).data[0], 0x43);
}

TEST(SdoServer, EmptyDeviceAnswersEveryObjectMissingUntilDefined) {
    DeviceConfig c = Harness::MakeConfig();
    c.profile = Profile::empty;
    Harness h(c);
    EXPECT_EQ(h.boot_frames, Outbox{F(0x705, {0x00})});
    EXPECT_EQ(h.SdoOne({0x40, 0x00, 0x10, 0x00}), Abort5(0x1000, 0, 0x06020000));
    h.device.define_object(0x1000, 0, DataType::unsigned32, Access::ro, {0x91, 0x01, 0, 0}, false, 0);
    EXPECT_EQ(h.SdoOne({0x40, 0x00, 0x10, 0x00}), F(0x585, {0x43, 0x00, 0x10, 0x00, 0x91, 0x01, 0, 0}));
}

} // namespace
} // namespace zsim::device::test
