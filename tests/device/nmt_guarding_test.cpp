// NMT states and commands, node guarding with its toggle, life guarding,
// heartbeat, resets and the unplugged device.
#include "device_harness.h"

namespace zsim::device::test {
namespace {

TEST(Nmt, BootUpAndModuleControl) {
    Harness h;
    EXPECT_EQ(h.boot_frames, Outbox{F(0x705, {0x00})});
    EXPECT_EQ(h.device.state(), NmtState::pre_operational);

    struct Step {
        CanFrame command;
        NmtState state;
    };
    const Step steps[] = {
        {F(0x000, {0x01, 0x05}), NmtState::operational},
        {F(0x000, {0x02, 0x06}), NmtState::operational}, // another node
        {F(0x000, {0x02, 0x00}), NmtState::stopped},     // all nodes
        {F(0x000, {0x80, 0x05}), NmtState::pre_operational},
        {F(0x000, {0x01}), NmtState::pre_operational},   // DLC 1: not a command
        {F(0x000, {0x33, 0x05}), NmtState::pre_operational},
        {F(0x000, {0x02, 0x05}), NmtState::stopped},
        {F(0x000, {0x01, 0x00}), NmtState::operational},
    };
    for (const Step &s : steps) {
        EXPECT_TRUE(h.Send(s.command).empty());
        EXPECT_EQ(h.device.state(), s.state) << int(s.command.data[0]);
    }
}

TEST(Nmt, GuardingRepliesToggleFromZero) {
    Harness h;
    EXPECT_EQ(h.Send(Remote(0x705)), Outbox{F(0x705, {0x7F})});
    EXPECT_EQ(h.Send(Remote(0x705)), Outbox{F(0x705, {0xFF})});
    h.Start();
    EXPECT_EQ(h.Send(Remote(0x705)), Outbox{F(0x705, {0x05})});
    h.Send(F(0x000, {0x02, 0x05}));
    EXPECT_EQ(h.Send(Remote(0x705)), Outbox{F(0x705, {0x84})});
    // Only remote frames of its own id are guarding requests.
    EXPECT_TRUE(h.Send(F(0x705, {0x00})).empty());
    EXPECT_TRUE(h.Send(Remote(0x706)).empty());
    // A reset of communication boots again and starts the toggle at 0.
    EXPECT_EQ(h.Send(F(0x000, {0x82, 0x05})), Outbox{F(0x705, {0x00})});
    EXPECT_EQ(h.Send(Remote(0x705)), Outbox{F(0x705, {0x7F})});
}

TEST(Nmt, StoppedServesOnlyNmtAndGuarding) {
    Harness h;
    h.Start();
    h.Send(F(0x000, {0x02, 0x05}));
    EXPECT_TRUE(h.Sdo({0x40, 0x00, 0x10, 0x00}).empty());
    EXPECT_TRUE(h.Send(F(0x205, {0x11, 0x22})).empty());
    EXPECT_EQ(h.Number(0x6200, 1), 0u);
    EXPECT_EQ(h.Send(Remote(0x705)).size(), 1u);
    h.Send(F(0x000, {0x80, 0x05}));
    EXPECT_EQ(h.Sdo({0x40, 0x00, 0x10, 0x00}).size(), 1u);
}

TEST(Nmt, ResetsRestoreTheirAreas) {
    Harness h;
    ASSERT_EQ(h.Write(0x6200, 1, {0x42}), 0u);
    ASSERT_EQ(h.SdoOne({0x23, 0x14, 0x10, 0x00, 0x85, 0x00, 0x00, 0x80}).data[0], 0x60);
    h.Start();
    // Communication reset: 0x1000..0x1FFF back, application values kept.
    EXPECT_EQ(h.Send(F(0x000, {0x82, 0x05})), Outbox{F(0x705, {0x00})});
    EXPECT_EQ(h.device.state(), NmtState::pre_operational);
    EXPECT_EQ(h.Number(0x1014, 0), 0x85u);
    EXPECT_EQ(h.Number(0x6200, 1), 0x42u);
    // Node reset: everything back.
    EXPECT_EQ(h.Send(F(0x000, {0x81, 0x00})), Outbox{F(0x705, {0x00})});
    EXPECT_EQ(h.Number(0x6200, 1), 0u);
    // Power cycle likewise.
    ASSERT_EQ(h.Write(0x6200, 1, {0x42}), 0u);
    Outbox out;
    h.device.power_cycle(h.now_us, out);
    EXPECT_EQ(out, Outbox{F(0x705, {0x00})});
    EXPECT_EQ(h.Number(0x6200, 1), 0u);
}

TEST(Nmt, BootDelayAndSilentBoot) {
    DeviceConfig c = Harness::MakeConfig();
    c.boot_delay_ms = 30;
    Harness h(c);
    EXPECT_TRUE(h.boot_frames.empty());
    EXPECT_EQ(h.device.state(), NmtState::initialising);
    EXPECT_TRUE(h.Send(Remote(0x705)).empty());
    EXPECT_TRUE(h.Advance(29).empty());
    EXPECT_EQ(h.Advance(1), Outbox{F(0x705, {0x00})});
    EXPECT_EQ(h.Send(Remote(0x705)).size(), 1u);

    c.boot_delay_ms = 0;
    c.silent_boot = true;
    Harness silent(c);
    EXPECT_TRUE(silent.boot_frames.empty());
    EXPECT_EQ(silent.device.state(), NmtState::pre_operational);
    EXPECT_EQ(silent.Send(Remote(0x705)), Outbox{F(0x705, {0x7F})});
}

TEST(Guarding, LifeGuardingEventAfterGuardTimeTimesFactor) {
    Harness h;
    ASSERT_EQ(h.SdoOne({0x2B, 0x0C, 0x10, 0x00, 100, 0, 0, 0}).data[0], 0x60);
    ASSERT_EQ(h.SdoOne({0x2F, 0x0D, 0x10, 0x00, 3, 0, 0, 0}).data[0], 0x60);
    // Not started before the first guarding request.
    EXPECT_TRUE(h.Advance(400).empty());
    h.Send(Remote(0x705));
    EXPECT_TRUE(h.Advance(200).empty());
    h.Send(Remote(0x705)); // restarts the life time
    EXPECT_TRUE(h.Advance(299).empty());
    EXPECT_EQ(h.Advance(1), Outbox{F(0x85, {0x30, 0x81, 0x11, 0, 0, 0, 0, 0})});
    EXPECT_TRUE(h.Advance(1000).empty()) << "signalled once";
    EXPECT_EQ(h.Number(0x1001, 0), 0x11u);
    EXPECT_EQ(h.Number(0x1003, 0), 1u);
    EXPECT_EQ(h.Number(0x1003, 1), 0x8130u);
    // Guarded again, it can expire again.
    h.Send(Remote(0x705));
    EXPECT_EQ(h.Advance(300).size(), 1u);
}

TEST(Guarding, LifeGuardingNeedsBothValuesAndSupport) {
    for (auto [guard, factor, support] : {std::tuple{100, 0, true}, std::tuple{0, 3, true}, std::tuple{100, 3, false}}) {
        DeviceConfig c = Harness::MakeConfig();
        c.life_guard_emcy = support;
        Harness h(c);
        h.Write(0x100C, 0, {uint8_t(guard), 0});
        h.Write(0x100D, 0, {uint8_t(factor)});
        h.Send(Remote(0x705));
        EXPECT_TRUE(h.Advance(1000).empty()) << guard << " " << factor << " " << support;
    }
}

TEST(Guarding, HeartbeatProducer) {
    Harness h;
    ASSERT_EQ(h.SdoOne({0x2B, 0x17, 0x10, 0x00, 50, 0, 0, 0}).data[0], 0x60);
    EXPECT_TRUE(h.Advance(49).empty());
    EXPECT_EQ(h.Advance(1), Outbox{F(0x705, {0x7F})});
    h.Start();
    EXPECT_EQ(h.Advance(50), Outbox{F(0x705, {0x05})});
}

TEST(Heartbeat, SilencedDeviceKeepsItsRhythmAndEverythingElse) {
    Harness h;
    ASSERT_EQ(h.SdoOne({0x2B, 0x17, 0x10, 0x00, 50, 0, 0, 0}).data[0], 0x60);
    EXPECT_EQ(h.Advance(50), Outbox{F(0x705, {0x7F})});
    h.device.set_heartbeat_silenced(true);
    EXPECT_TRUE(h.Advance(230).empty());
    // Alive all the same: SDO, guarding, NMT, emergencies.
    EXPECT_EQ(h.SdoOne({0x40, 0x17, 0x10, 0x00}).data[4], 50);
    EXPECT_EQ(h.Send(Remote(0x705)), Outbox{F(0x705, {0x7F})});
    h.Start();
    Outbox emcy;
    h.device.send_emergency(0x1000, 0x01, {}, h.now_us, emcy);
    EXPECT_EQ(emcy.size(), 1u);
    // Heard again on the producer's grid: 300 ms after the write.
    h.device.set_heartbeat_silenced(false);
    EXPECT_TRUE(h.Advance(19).empty());
    EXPECT_EQ(h.Advance(1), Outbox{F(0x705, {0x05})});
    EXPECT_EQ(h.Advance(50), Outbox{F(0x705, {0x05})});
}

TEST(Heartbeat, RebootKeepsTheObjectsAndBeatsAgainFromBootUp) {
    Harness h;
    ASSERT_EQ(h.SdoOne({0x2B, 0x17, 0x10, 0x00, 20, 0, 0, 0}).data[0], 0x60);
    ASSERT_EQ(h.Write(0x6200, 1, {0x42}), 0u);
    h.Start();
    h.Send(Remote(0x705)); // toggle now 1
    EXPECT_EQ(h.Advance(20), Outbox{F(0x705, {0x05})});
    h.Advance(7);

    Outbox out;
    h.device.reboot(h.now_us, out);
    EXPECT_EQ(out, Outbox{F(0x705, {0x00})});
    EXPECT_EQ(h.device.state(), NmtState::pre_operational);
    EXPECT_EQ(h.Number(0x1017, 0), 20u);
    EXPECT_EQ(h.Number(0x6200, 1), 0x42u);
    EXPECT_TRUE(h.Advance(19).empty()) << "a full period after the boot-up";
    EXPECT_EQ(h.Advance(1), Outbox{F(0x705, {0x7F})});
    EXPECT_EQ(h.Send(Remote(0x705)), Outbox{F(0x705, {0x7F})}) << "toggle from 0";
    h.Start();
    EXPECT_EQ(h.Advance(20), Outbox{F(0x705, {0x05})});

    // With a boot delay the boot-up and the beats wait; a silenced device
    // stays silent across the reboot.
    DeviceConfig c = Harness::MakeConfig();
    c.boot_delay_ms = 30;
    Harness delayed(c);
    delayed.Advance(30);
    ASSERT_EQ(delayed.SdoOne({0x2B, 0x17, 0x10, 0x00, 10, 0, 0, 0}).data[0], 0x60);
    delayed.device.reboot(delayed.now_us, out);
    EXPECT_EQ(delayed.device.state(), NmtState::initialising);
    EXPECT_TRUE(delayed.Advance(29).empty());
    EXPECT_EQ(delayed.Advance(1), Outbox{F(0x705, {0x00})});
    EXPECT_EQ(delayed.Advance(10), Outbox{F(0x705, {0x7F})});
    delayed.device.set_heartbeat_silenced(true);
    out.clear();
    delayed.device.reboot(delayed.now_us, out);
    EXPECT_EQ(delayed.Advance(100), Outbox{F(0x705, {0x00})});

    // A power cycle, unlike a reboot, restores 0x1017: no more beats.
    Harness cycled;
    ASSERT_EQ(cycled.SdoOne({0x2B, 0x17, 0x10, 0x00, 20, 0, 0, 0}).data[0], 0x60);
    cycled.device.power_cycle(cycled.now_us, out);
    EXPECT_TRUE(cycled.Advance(100).empty());
}

TEST(Guarding, UnpluggedAndDelayedDevice) {
    Harness h;
    h.device.set_connected(false);
    EXPECT_TRUE(h.Send(Remote(0x705)).empty());
    EXPECT_TRUE(h.Sdo({0x40, 0x00, 0x10, 0x00}).empty());
    Outbox emcy;
    h.device.send_emergency(0x1000, 0x01, {}, h.now_us, emcy);
    EXPECT_TRUE(emcy.empty());
    h.device.set_connected(true);
    EXPECT_EQ(h.Send(Remote(0x705)), Outbox{F(0x705, {0x7F})}); // the toggle did not move while unplugged

    h.device.set_reply_delay(0, 10);
    EXPECT_TRUE(h.Send(Remote(0x705)).empty());
    EXPECT_EQ(h.Advance(10), Outbox{F(0x705, {0xFF})});
}

} // namespace
} // namespace zsim::device::test
