// A running master with a scripted node whose discovery finds the PDOs a test
// describes, and the SDO writes of the PDO services as script steps.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "master/runtime/node_table.h"
#include "master/runtime/cob_registry.h"
#include "node_fixture.h"
#include "platform/platform.h"
#include "receive_pass.h"

namespace tarnvik::test {

// A PDO as discovery reads it: the value of its COB-ID entry (flag bits
// included; 0 = no COB-ID) and its mapping entries (the count is their number).
struct ScannedPdo {
    uint32_t cob_value = 0;
    std::vector<uint32_t> mapping;
};

// What discovery reads from a node.
struct ScannedNode {
    std::vector<ScannedPdo> receive;
    std::vector<ScannedPdo> transmit;
    uint32_t sync = 0;  // COB-ID objects; 0 = the node aborts the read
    uint32_t emcy = 0;

    ScannedNode &Receive(std::vector<ScannedPdo> pdos) {
        receive = std::move(pdos);
        return *this;
    }
    ScannedNode &Transmit(std::vector<ScannedPdo> pdos) {
        transmit = std::move(pdos);
        return *this;
    }
    ScannedNode &Sync(uint32_t cob_id) {
        sync = cob_id;
        return *this;
    }
    ScannedNode &Emcy(uint32_t cob_id) {
        emcy = cob_id;
        return *this;
    }
};

inline std::vector<uint8_t> Download(uint8_t command, uint16_t index, uint8_t sub, uint32_t value,
                                     uint8_t dlc = 8) {
    std::vector<uint8_t> frame{command,        uint8_t(index & 0xFF), uint8_t(index >> 8),  sub,
                               uint8_t(value), uint8_t(value >> 8),   uint8_t(value >> 16), uint8_t(value >> 24)};
    frame.resize(dlc);
    return frame;
}
inline std::vector<uint8_t> Written(uint16_t index, uint8_t sub) {
    return {0x60, uint8_t(index & 0xFF), uint8_t(index >> 8), sub, 0, 0, 0, 0};
}

// What a node's PDO holds besides its COB-ID entry.
struct Held {
    uint8_t count = 0;
    uint8_t type = 255;
    uint16_t inhibit = 0;
    uint16_t event = 0;
};

class PdoFixture : public NodeFixture {
protected:
    void ExpectDiscovery(uint8_t id, const ScannedNode &scanned) {
        ExpectPresence(id, 0x7F);
        const auto cob_id_object = [&](uint16_t index, uint32_t value) {
            if (value != 0) node->ExpectSdo(id, Upload(index, 0), Value(index, 0, value));
            else node->ExpectSdo(id, Upload(index, 0), Abort(index, 0));
        };
        cob_id_object(0x1005, scanned.sync);
        cob_id_object(0x1012, 0);
        cob_id_object(0x1014, scanned.emcy);
        ExpectScan(id, 0x1400, 0x1600, scanned.receive);
        ExpectScan(id, 0x1800, 0x1A00, scanned.transmit);
    }
    void AddNode(uint8_t id, const ScannedNode &scanned) {
        ExpectDiscovery(id, scanned);
        ASSERT_EQ(DOV_AddNode(pa.data(), id), DOV_OK);
        node->Verify();
    }

    // One SDO write of a PDO parameter and the node's answer (its
    // confirmation, or an abort with `abort_code`).
    void ExpectWrite(uint8_t id, uint8_t command, uint16_t index, uint8_t sub, uint32_t value, uint8_t dlc = 8,
                     uint32_t abort_code = 0) {
        node->ExpectSdo(id, Download(command, index, sub, value, dlc),
                        abort_code ? Abort(index, sub, abort_code) : Written(index, sub));
    }
    // A read of a parameter before it changes, answered with its bytes (as
    // many as `command` writes: 0x2F one, 0x2B two, 0x23 four).
    void ExpectRead(uint8_t id, uint8_t command, uint16_t index, uint8_t sub, uint32_t value) {
        const uint8_t answer = command == 0x2F ? 0x4F : command == 0x2B ? 0x4B : 0x43;
        node->ExpectSdo(id, Upload(index, sub),
                        {answer, uint8_t(index & 0xFF), uint8_t(index >> 8), sub, uint8_t(value),
                         uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
    }
    // A parameter read and then written (a change that can be put back).
    void ExpectChange(uint8_t id, uint8_t command, uint16_t index, uint8_t sub, uint32_t before, uint32_t after,
                      uint32_t abort_code = 0) {
        ExpectRead(id, command, index, sub, before);
        ExpectWrite(id, command, index, sub, after, 8, abort_code);
    }
    // The COB-ID entry read and, when the PDO is valid, written with bit 31.
    void ExpectDisable(uint8_t id, uint16_t communication, uint32_t entry, uint32_t abort_code = 0) {
        ExpectRead(id, 0x23, communication, 1, entry);
        if ((entry & 0x80000000u) == 0) ExpectWrite(id, 0x23, communication, 1, entry | 0x80000000u, 8, abort_code);
    }

    // An installation in the CiA 301 order: the PDO not valid, the count,
    // transmission type, inhibit time and event timer changed, then the
    // COB-ID entry `after` (valid).
    void ExpectInstall(uint8_t id, uint16_t communication, uint16_t mapping, uint32_t before, uint32_t after,
                       const Held &now, const Held &held = {}) {
        ExpectDisable(id, communication, before);
        ExpectChange(id, 0x2F, mapping, 0, held.count, now.count);
        ExpectChange(id, 0x2F, communication, 2, held.type, now.type);
        ExpectChange(id, 0x2B, communication, 3, held.inhibit, now.inhibit);
        ExpectChange(id, 0x2B, communication, 5, held.event, now.event);
        ExpectWrite(id, 0x23, communication, 1, after);
    }

    std::optional<RegistryEntry> Entry(uint32_t cob_id) {
        std::lock_guard lock(Master().lists_mutex());
        const RegistryEntry *entry = Master().registry().find(cob_id);
        return entry ? std::optional<RegistryEntry>(*entry) : std::nullopt;
    }
    // The PDO records of a list after its sentinel, in link order.
    static std::vector<PdoRecord> Records(const PdoList &list) {
        return {std::next(list.begin()), list.end()};
    }
    PdoRecord *Pdo(uint8_t id, bool transmit, uint32_t cob_id) {
        PdoList &list = transmit ? Node(id)->TxPdoList : Node(id)->RxPdoList;
        for (auto pdo = std::next(list.begin()); pdo != list.end(); ++pdo)
            if (pdo->CobId == cob_id) return &*pdo;
        return nullptr;
    }

    // The frames the port sent that are not node requests (PDOs, SYNC).
    std::vector<DOV_Msg> SentProcessFrames() {
        std::vector<DOV_Msg> frames;
        for (const ZSimFrame &sent : TakeSent(0, 1)) {
            const uint32_t cob_id = sent.msg.CobId;
            if (cob_id == 0 || (cob_id >= 0x600 && cob_id <= 0x67F) || (cob_id >= 0x700 && cob_id <= 0x77F)) continue;
            frames.push_back(sent.msg);
        }
        return frames;
    }

    // Waits until the receive thread has queued `count` frames (or a second
    // has passed) and returns how many are queued.
    uint16_t AwaitQueued(uint16_t count) {
        AwaitCondition([&] { return DOV_ResPDOCount(pa.data()) >= count; }, std::chrono::seconds(1));
        return DOV_ResPDOCount(pa.data());
    }

private:
    void ExpectScan(uint8_t id, uint16_t communication, uint16_t mapping, const std::vector<ScannedPdo> &pdos) {
        uint16_t number = 0;
        for (const ScannedPdo &pdo : pdos) {
            const uint16_t comm_index = uint16_t(communication + number);
            const uint16_t map_index = uint16_t(mapping + number);
            node->ExpectSdo(id, Upload(comm_index, 1), Value(comm_index, 1, pdo.cob_value));
            const uint32_t identifier =
                (pdo.cob_value & (1u << 29)) ? pdo.cob_value & 0x1FFFFFFF : pdo.cob_value & 0x7FF;
            if (identifier != 0) {
                node->ExpectSdo(id, Upload(map_index, 0), Value(map_index, 0, uint32_t(pdo.mapping.size())));
                uint8_t sub = 1;
                for (uint32_t entry : pdo.mapping) {
                    node->ExpectSdo(id, Upload(map_index, sub), Value(map_index, sub, entry));
                    ++sub;
                }
                if (sub <= 8) node->ExpectSdo(id, Upload(map_index, sub), Value(map_index, sub, 0));
            }
            ++number;
        }
        const uint16_t end = uint16_t(communication + number);
        node->ExpectSdo(id, Upload(end, 1), Abort(end, 1));
    }
};

} // namespace tarnvik::test
