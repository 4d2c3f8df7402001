// Frames the driver's tests share with the peer (peer/frame_table.txt and
// the burst frames of peer/peer_protocol.py), as message records.
#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <tarnvik/tarnvik.h>

#include "frame_table.inc" // kFrameTableText: peer/frame_table.txt

namespace zandrel::test {

// Test frames are built here as message records, either parsed from the shared text table or
// computed from a sequence number. Both ways go through Record, which gives a frame one fixed byte
// image. SameRecord relies on that when it compares whole records, and Describe prints a record
// that did not match.
inline constexpr uint32_t kBurstId = 0x0C0;
inline constexpr uint8_t kBurstPattern[4] = {0xA5, 0x5A, 0xC3, 0x3C};

inline DOV_Msg Record(uint32_t id, bool extended, bool remote, std::vector<uint8_t> data, uint8_t dlc) {
    // Zeroing first matters: SameRecord also compares the bytes that are not set below.
    DOV_Msg msg{};
    msg.Format = extended ? 1 : 0;
    msg.CobId = id;
    msg.Rtr = remote ? 1 : 0;
    msg.Dlc = dlc;
    // A remote frame keeps its DLC but carries no data. At most eight bytes are copied, whatever
    // the vector holds.
    if (!remote && !data.empty()) std::memcpy(msg.Data, data.data(), data.size() < 8 ? data.size() : 8);
    return msg;
}

// The frame table as message records; bytes beyond the DLC are zero.
inline std::vector<DOV_Msg> FrameTable() {
    std::vector<DOV_Msg> frames;
    std::istringstream text(kFrameTableText);
    std::string line;
    while (std::getline(text, line)) {
        // Text after '#' is dropped; without one, find gives npos and the whole line stays.
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string id, format, remote;
        unsigned dlc = 0;
        // Blank and comment-only lines lack the four leading fields and are skipped.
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
    // Sequence 0x0102 gives 02 01 00 00, then the fixed pattern.
    return Record(kBurstId, false, false,
                  {uint8_t(sequence), uint8_t(sequence >> 8), uint8_t(sequence >> 16), uint8_t(sequence >> 24),
                   kBurstPattern[0], kBurstPattern[1], kBurstPattern[2], kBurstPattern[3]},
                  8);
}

inline uint32_t Le32(const uint8_t *bytes) {
    // Widening before the shift keeps a high top byte out of the sign bit of int.
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

inline std::string Describe(const DOV_Msg &msg) {
    std::ostringstream out;
    out << std::hex << std::uppercase << msg.CobId << (msg.Format ? " ext" : " std") << (msg.Rtr ? " remote" : " data")
        << " DLC " << int(msg.Dlc) << " [";
    // Bytes past the DLC are shown too, because they can be what made the comparison fail.
    for (int i = 0; i < 8; ++i) out << (i ? " " : "") << int(msg.Data[i]);
    return out.str() + "]";
}

inline bool SameRecord(const DOV_Msg &a, const DOV_Msg &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace zandrel::test
