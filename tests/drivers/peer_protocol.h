// The test's side of the peer protocol (tests/drivers/peer/peer_protocol.py):
// command and reply frames, the shared frame table, and helpers that send
// and receive on a real port the way the master would.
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

#include "frame_table.inc" // kFrameTableText: peer/frame_table.txt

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
inline constexpr uint32_t kBurstId = 0x0C0;
inline constexpr uint8_t kBurstPattern[4] = {0xA5, 0x5A, 0xC3, 0x3C};
// Long enough for python-can under a sanitizer; a hang still ends.
inline constexpr auto kPeerPatience = std::chrono::seconds(120);

inline DOV_Msg Record(uint32_t id, bool extended, bool remote, std::vector<uint8_t> data, uint8_t dlc) {
    DOV_Msg msg{};
    msg.Format = extended ? 1 : 0;
    msg.CobId = id;
    msg.Rtr = remote ? 1 : 0;
    msg.Dlc = dlc;
    if (!remote && !data.empty()) std::memcpy(msg.Data, data.data(), data.size() < 8 ? data.size() : 8);
    return msg;
}

// The frame table as message records; bytes beyond the DLC are zero.
inline std::vector<DOV_Msg> FrameTable() {
    std::vector<DOV_Msg> frames;
    std::istringstream text(kFrameTableText);
    std::string line;
    while (std::getline(text, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string id, format, remote;
        unsigned dlc = 0;
        if (!(fields >> id >> format >> remote >> dlc)) continue;
        std::vector<uint8_t> data;
        std::string byte;
        while (fields >> byte) data.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
        frames.push_back(Record(static_cast<uint32_t>(std::stoul(id, nullptr, 16)), format == "1", remote == "1", data,
                                static_cast<uint8_t>(dlc)));
    }
    return frames;
}

inline DOV_Msg BurstFrame(uint32_t sequence) {
    return Record(kBurstId, false, false,
                  {uint8_t(sequence), uint8_t(sequence >> 8), uint8_t(sequence >> 16), uint8_t(sequence >> 24),
                   kBurstPattern[0], kBurstPattern[1], kBurstPattern[2], kBurstPattern[3]},
                  8);
}

inline uint32_t Le32(const uint8_t *bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

inline std::string Describe(const DOV_Msg &msg) {
    std::ostringstream out;
    out << std::hex << std::uppercase << msg.CobId << (msg.Format ? " ext" : " std") << (msg.Rtr ? " remote" : " data")
        << " DLC " << int(msg.Dlc) << " [";
    for (int i = 0; i < 8; ++i) out << (i ? " " : "") << int(msg.Data[i]);
    return out.str() + "]";
}

inline bool SameRecord(const DOV_Msg &a, const DOV_Msg &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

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
