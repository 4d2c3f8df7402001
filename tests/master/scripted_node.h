// A node on the simulated bus that answers the master from a script: each
// step names the exact request frame it expects and the frames it answers
// with. Requests that differ from the script are recorded as mismatches, so a
// test sees every byte (DLC included) the master put on the bus.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tarnvik/tarnvik.h"
#include "zandrel/sim.h"

namespace tarnvik::test {

// A message record with the frame's identifier, data bytes (their count is the
// DLC) and RTR flag.
inline DOV_Msg MessageRecord(uint32_t cob_id, std::vector<uint8_t> data, uint8_t rtr = 0) {
    DOV_Msg msg{};
    msg.CobId = cob_id;
    msg.Format = cob_id > 0x7FF ? 1 : 0;
    msg.Rtr = rtr;
    msg.Dlc = static_cast<uint8_t>(data.size());
    if (!data.empty()) std::memcpy(msg.Data, data.data(), std::min<size_t>(data.size(), 8));
    return msg;
}

// An SDO request as the master sends it: 8 data bytes, the unused ones 0.
inline DOV_Msg SdoRequestFrame(uint32_t cob_id, std::vector<uint8_t> data) {
    data.resize(8);
    return MessageRecord(cob_id, std::move(data));
}

inline std::string Describe(const DOV_Msg &msg) {
    std::ostringstream text;
    text << std::hex << msg.CobId << (msg.Rtr ? " RTR" : "") << " [" << int(msg.Dlc) << "]";
    for (int i = 0; i < 8; ++i) text << ' ' << int(msg.Data[i]);
    return text.str();
}

class ScriptedNode {
public:
    // Answers on the bus of the given port. Only requests the master sends to
    // node services (SDO 0x600.., guarding 0x700.. and NMT 0) are checked.
    ScriptedNode(uint8_t board, uint8_t port) : bus_(ZSim_PortBus(board, port)) {
        id_ = ZSim_AddResponder(bus_, &kOps, this);
    }
    ~ScriptedNode() { ZSim_RemoveResponder(id_); }
    ScriptedNode(const ScriptedNode &) = delete;
    ScriptedNode &operator=(const ScriptedNode &) = delete;

    // `then`, when given, runs once the request has come (on the thread that
    // sent it, before the answers go out): it may call the ZSim_* functions.
    void Expect(const DOV_Msg &request, std::vector<DOV_Msg> answers = {}, std::function<void()> then = {}) {
        std::lock_guard lock(mutex_);
        script_.push_back({request, std::move(answers), std::move(then)});
    }
    // Script steps of an SDO exchange with node `node`; the request is
    // expected with 8 data bytes (those not given are 0).
    void ExpectSdo(uint8_t node, std::vector<uint8_t> request, std::vector<uint8_t> answer) {
        Expect(SdoRequestFrame(0x600u + node, std::move(request)), {MessageRecord(0x580u + node, std::move(answer))});
    }
    void ExpectSdoSilence(uint8_t node, std::vector<uint8_t> request) {
        Expect(SdoRequestFrame(0x600u + node, std::move(request)));
    }
    // A frame of the node that arrives unasked, now.
    void Send(const DOV_Msg &msg) { ZSim_BusTransmit(bus_, &msg, id_); }

    // Every scripted request arrived, in order, and nothing else.
    void Verify() {
        std::lock_guard lock(mutex_);
        for (const std::string &mismatch : mismatches_) ADD_FAILURE() << mismatch;
        for (const Step &step : script_) ADD_FAILURE() << "request not sent: " << Describe(step.request);
        mismatches_.clear();
        script_.clear();
    }

    uint32_t Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    struct Step {
        DOV_Msg request;
        std::vector<DOV_Msg> answers;
        std::function<void()> then;
    };

    static bool is_node_request(const DOV_Msg &msg) {
        return msg.CobId == 0 || (msg.CobId >= 0x600 && msg.CobId <= 0x67F) ||
               (msg.CobId >= 0x700 && msg.CobId <= 0x77F);
    }
    static bool same_frame(const DOV_Msg &a, const DOV_Msg &b) {
        return a.CobId == b.CobId && a.Format == b.Format && a.Rtr == b.Rtr && a.Dlc == b.Dlc &&
               std::memcmp(a.Data, b.Data, 8) == 0;
    }

    static void on_frame(void *context, uint32_t, uint8_t bus, const DOV_Msg *frame, uint64_t) {
        auto *self = static_cast<ScriptedNode *>(context);
        if (!is_node_request(*frame)) return;
        std::vector<DOV_Msg> answers;
        std::function<void()> then;
        {
            std::lock_guard lock(self->mutex_);
            ++self->requests_;
            if (self->script_.empty()) {
                self->mismatches_.push_back("unexpected request: " + Describe(*frame));
                return;
            }
            Step step = self->script_.front();
            self->script_.pop_front();
            if (!same_frame(step.request, *frame)) {
                self->mismatches_.push_back("expected " + Describe(step.request) + ", got " + Describe(*frame));
                return;
            }
            answers = std::move(step.answers);
            then = std::move(step.then);
        }
        if (then) then();
        for (const DOV_Msg &answer : answers) ZSim_BusTransmit(bus, &answer, self->id_);
    }
    static constexpr ZSimResponderOps kOps{&ScriptedNode::on_frame, nullptr, nullptr};

    uint8_t bus_;
    uint32_t id_ = 0;
    mutable std::mutex mutex_;
    std::deque<Step> script_;
    std::vector<std::string> mismatches_;
    uint32_t requests_ = 0;
};

} // namespace tarnvik::test
