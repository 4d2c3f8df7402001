// The test's side of the peer protocol (tests/drivers/peer/peer_protocol.py):
// command and reply frames, and helpers that send and receive on a real port
// the way the master would.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tarnvik/tarnvik.h>
#include <zandrel/zandrel.h>

#include "frame_table.h"

namespace zandrel::test {

inline constexpr uint32_t kCommandId = 0x1FFFFFF0;
inline constexpr uint32_t kReplyId = 0x1FFFFFF1;
enum PeerCommand : uint8_t {
    kCheckTable = 1,
    kSendTable = 2,
    kExpectBurst = 3,
    kSendBurst = 4,
    kSendNoisyTable = 5,
    kVanish = 6,
    kSendErrorFrame = 7,
};
// Long enough for python-can under a sanitizer; a hang still ends.
inline constexpr auto kPeerPatience = std::chrono::seconds(120);

// A real port with the peer at its far end.
class PeerLine {
public:
    PeerLine(uint8_t board, uint8_t port) : board_(board), port_(port) {}

    // Sends as the master does, waiting for room when the device is behind.
    uint16_t Send(const DOV_Msg &msg) const {
        for (;;) {
            const uint16_t code = CAN_SendMsg(board_, port_, &msg);
            if (code != ZANDREL_ERR_TX_FULL) return code;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void Command(PeerCommand command, uint32_t argument = 0) const {
        const DOV_Msg msg = Record(kCommandId, true, false,
                                   {command, uint8_t(argument), uint8_t(argument >> 8), uint8_t(argument >> 16),
                                    uint8_t(argument >> 24)},
                                   5);
        ASSERT_EQ(Send(msg), ZANDREL_OK);
    }

    // Receives on the reception signal until the peer's reply to `command`;
    // the frames before it go to `frames`. False when none came in time.
    bool AwaitReply(PeerCommand command, DOV_Msg &reply, std::vector<DOV_Msg> *frames = nullptr) const {
        const auto deadline = std::chrono::steady_clock::now() + kPeerPatience;
        DOV_Msg msg{};
        while (std::chrono::steady_clock::now() < deadline) {
            const uint16_t waited = ZDR_WaitRx(board_, port_, 1000);
            if (waited != ZANDREL_OK && waited != ZANDREL_ERR_RX_EMPTY) {
                ADD_FAILURE() << "ZDR_WaitRx: " << waited;
                return false;
            }
            while (CAN_ReceiveMsg(board_, port_, &msg) == ZANDREL_OK) {
                if (msg.Format == 1 && msg.CobId == kReplyId && msg.Data[0] == command) {
                    reply = msg;
                    return true;
                }
                if (frames) frames->push_back(msg);
            }
        }
        ADD_FAILURE() << "no reply from the peer to command " << int(command);
        return false;
    }

    // Status byte of a reply (0: the peer saw what it expected) and its count.
    static uint8_t Status(const DOV_Msg &reply) { return reply.Data[1]; }
    static uint32_t Value(const DOV_Msg &reply) { return Le32(reply.Data + 2); }

private:
    uint8_t board_;
    uint8_t port_;
};

// Set by tests/drivers/peer/harness.py.
inline const char *PeerTransport() { return std::getenv("ZANDREL_TEST_PEER"); }

} // namespace zandrel::test
