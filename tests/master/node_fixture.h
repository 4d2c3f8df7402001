// A running master on board 0, port 1, with a scripted node on its bus.
#pragma once

#include <memory>

#include "master/runtime/message_buffers.h"
#include "master/sdo/sdo_session.h"
#include "master/runtime/port.h"
#include "scripted_node.h"
#include "sim_fixture.h"

namespace tarnvik::test {

// Every SDO request of the master carries 8 data bytes.
inline std::vector<uint8_t> Upload(uint16_t index, uint8_t sub) {
    return {0x40, uint8_t(index & 0xFF), uint8_t(index >> 8), sub, 0, 0, 0, 0};
}
inline std::vector<uint8_t> Abort(uint16_t index, uint8_t sub, uint32_t code = 0x06020000) {
    return {0x80, uint8_t(index & 0xFF), uint8_t(index >> 8), sub,
            uint8_t(code), uint8_t(code >> 8), uint8_t(code >> 16), uint8_t(code >> 24)};
}
inline std::vector<uint8_t> Value(uint16_t index, uint8_t sub, uint32_t value) {
    return {0x43, uint8_t(index & 0xFF), uint8_t(index >> 8), sub,
            uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

class NodeFixture : public SimulatedBoard {
protected:
    void SetUp() override {
        SimulatedBoard::SetUp();
        StartMaster(0, 1, pa, 200);
        node = std::make_unique<ScriptedNode>(0, 1);
    }
    void TearDown() override {
        node->Verify();
        node.reset();
        SimulatedBoard::TearDown();
    }

    // A guarding request and its answer.
    void ExpectGuarding(uint8_t id, uint8_t reply) {
        node->Expect(MessageRecord(0x700u + id, {}, 1), {MessageRecord(0x700u + id, {reply})});
    }
    // The two requests of node insertion, the guarding request and the
    // upload of the device type, and their answers (a stopped node serves no
    // SDO).
    void ExpectPresence(uint8_t id, uint8_t reply) {
        ExpectGuarding(id, reply);
        if ((reply & 0x7F) == kNmtStopped) node->ExpectSdoSilence(id, Upload(0x1000, 0));
        else node->ExpectSdo(id, Upload(0x1000, 0), Value(0x1000, 0, 0x000F0191));
    }
    // Discovery of a node that has no COB-ID objects and no PDOs.
    void ExpectBareDiscovery(uint8_t id, uint8_t reply = 0x7F) {
        ExpectPresence(id, reply);
        for (uint16_t index : {0x1005, 0x1012, 0x1014}) node->ExpectSdo(id, Upload(index, 0), Abort(index, 0));
        node->ExpectSdo(id, Upload(0x1400, 1), Abort(0x1400, 1));
        node->ExpectSdo(id, Upload(0x1800, 1), Abort(0x1800, 1));
    }
    void AddBareNode(uint8_t id, uint8_t reply = 0x7F) {
        ExpectBareDiscovery(id, reply);
        ASSERT_EQ(DOV_AddNode(pa.data(), id), DOV_OK);
        node->Verify();
    }

    static Port &Master() { return PortOf({0, 1}); }
    static NodeRecord *Node(uint8_t id) { return Master().nodes().find(id); }
    static SdoSession &Session(uint8_t id) { return SdoSessionOf(Master(), id); }

    std::unique_ptr<ScriptedNode> node;
};

} // namespace tarnvik::test
