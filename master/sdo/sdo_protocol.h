// The SDO protocol as the client speaks it (CiA 301): command specifiers,
// flags and sizes. One home for every SDO constant of the master.
#pragma once

#include <cstdint>

#include "master/runtime/can_frame.h"

namespace tarnvik {

// Any transfer.
inline constexpr uint8_t kSdoAbort = 0x80;              // D0 of an abort, either way
inline constexpr uint32_t kAbortGeneralError = 0x08000000;
inline constexpr uint32_t kAbortInvalidSequence = 0x05040003;  // block mode: invalid sequence number
inline constexpr uint32_t kSdoSegmentBytes = 7;         // data bytes of one segment
// Every SDO frame the client sends carries 8 data bytes, the unused ones 0
// (CiA 301); answers with fewer are accepted as far as their command byte
// says what must be there.
inline constexpr uint8_t kSdoFrameDlc = 8;

// Expedited and segmented transfers.
inline constexpr uint8_t kUploadInitiate = 0x40;
inline constexpr uint8_t kSegmentedUploadResponse = 0x41;  // size indicated
inline constexpr uint8_t kUploadSegmentRequest = 0x60;     // | toggle
inline constexpr uint8_t kDownloadExpedited4 = 0x23;       // 0x23 + 4 x (bytes unused)
inline constexpr uint8_t kDownloadExpedited2 = 0x2B;
inline constexpr uint8_t kDownloadExpedited1 = 0x2F;
inline constexpr uint8_t kSegmentedDownloadInitiate = 0x21;  // size indicated
inline constexpr uint8_t kDownloadResponse = 0x60;
inline constexpr uint8_t kDownloadSegmentResponse = 0x20;  // | toggle
inline constexpr uint8_t kToggleBit = 0x10;
inline constexpr uint8_t kLastSegmentBit = 0x01;  // "c": no more segments

// The command byte of an expedited download of 1..4 bytes.
constexpr uint8_t ExpeditedDownloadCommand(uint32_t size) { return static_cast<uint8_t>(0x23 + 4 * (4 - size)); }
// Bytes of D4..D7 an expedited response leaves unused ("n").
constexpr unsigned ExpeditedUnused(uint8_t command) { return (command >> 2) & 0x03; }
// Bytes of D1..D7 a last segment leaves unused.
constexpr unsigned SegmentUnused(uint8_t command) { return (command >> 1) & 0x07; }

// Block transfers.
inline constexpr uint8_t kBlockUploadInitiate = 0xA0;
inline constexpr uint8_t kBlockUploadStart = 0xA3;
inline constexpr uint8_t kBlockAck = 0xA2;            // both directions' sub-block acknowledgement
inline constexpr uint8_t kBlockEndResponse = 0xA1;    // end of upload (client) and of download (server)
inline constexpr uint8_t kBlockDownloadInitiate = 0xC2;  // size indicated, no CRC
inline constexpr uint8_t kBlockEndDownload = 0xC1;    // no CRC; | the last segment's unused bytes << 2
// The end of a block download: the bytes of the last segment that hold no
// data (CiA 301 "n"), which servers subtract from what they received.
constexpr uint8_t BlockEndDownloadCommand(uint32_t unused) { return static_cast<uint8_t>(kBlockEndDownload | (unused << 2)); }
inline constexpr uint8_t kBlockSegmentLast = 0x80;    // sequence byte of the transfer's last segment
inline constexpr uint8_t kBlockSequenceMask = 0x7F;
inline constexpr uint8_t kBlockMostSegments = 127;    // a higher number would read as the last-segment flag
inline constexpr uint32_t kBlockUploadBytes = kBlockMostSegments * kSdoSegmentBytes;  // one full sub-block

// A server's block upload initiate answer: 1100 xxx0 (the Cx range
// without the end frame's bit).
constexpr bool IsBlockUploadResponse(uint8_t command) { return (command & 0xF1) == 0xC0; }
// The server's end-of-upload frame: 110n nnx1.
constexpr bool IsBlockUploadEnd(uint8_t command) { return (command & 0xC1) == 0xC1; }
inline constexpr uint8_t kBlockCrcBit = 0x04;   // server CRC support in the initiate answers
inline constexpr uint8_t kBlockSizeBit = 0x02;  // the block upload initiate answer holds the size

// The command specifier of a frame (D0 bits 5..7), and the ones a server
// answers with.
constexpr uint8_t CommandSpecifier(uint8_t command) { return command >> 5; }
inline constexpr uint8_t kScsUploadSegment = 0;    // 000t nnnc
inline constexpr uint8_t kScsDownloadSegment = 1;  // 001t xxxx
inline constexpr uint8_t kScsUploadInitiate = 2;   // 010x nnes
inline constexpr uint8_t kScsDownloadInitiate = 3; // 011x xxxx
inline constexpr uint8_t kScsAbort = 4;            // 1000 0000
inline constexpr uint8_t kScsBlockDownload = 5;    // 101x xyss
inline constexpr uint8_t kScsBlockUpload = 6;      // 110x xxss

// Data bytes a received frame carries: bytes beyond its DLC are none of its
// data (a DLC above 8 still carries 8).
constexpr unsigned DataLength(const DOV_Msg &msg) { return msg.Dlc < kMaxDlc ? msg.Dlc : kMaxDlc; }

// What a server's answer must be to fit the request it matched, with every
// byte its command byte announces within its DLC. A server abort fits every
// request.
//
// An upload initiate: a segmented answer with its size (0x41), or one that
// the client takes as expedited (any other 010x xxxx), or, for a block
// upload initiate, the server's block answer.
constexpr bool FitsUploadInitiate(const DOV_Msg &answer, bool block_request) {
    const uint8_t command = answer.Data[0];
    if (command == kSdoAbort) return true;
    if (CommandSpecifier(command) == kScsUploadInitiate) {
        if (command == kSegmentedUploadResponse) return DataLength(answer) == kMaxDlc;
        return DataLength(answer) >= kMaxDlc - ExpeditedUnused(command);
    }
    if (block_request && IsBlockUploadResponse(command))
        return DataLength(answer) >= (command & kBlockSizeBit ? 8u : 4u);
    return false;
}
// A download initiate: 0x60, or for a block download 0xA0 / 0xA4 with the
// block size.
constexpr bool FitsDownloadInitiate(const DOV_Msg &answer, bool block_request) {
    const uint8_t command = answer.Data[0];
    if (command == kSdoAbort) return true;
    if (block_request) return (command & ~kBlockCrcBit) == 0xA0 && DataLength(answer) >= 5;
    return command == kDownloadResponse && DataLength(answer) >= 4;
}
// An upload segment: seven bytes, or the last segment's 7 - n.
constexpr bool CarriesUploadSegment(const DOV_Msg &answer) {
    const uint8_t command = answer.Data[0];
    if (command == kSdoAbort) return true;
    const unsigned unused = command & kLastSegmentBit ? SegmentUnused(command) : 0;
    return DataLength(answer) >= kMaxDlc - unused;
}

// Fields of SDO frames.
constexpr FrameData Multiplexed(uint8_t command, uint16_t index, uint8_t sub_index) {
    return {command, static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>(index >> 8), sub_index, 0, 0, 0, 0};
}
// D4..D7 of a frame, low byte first.
constexpr uint32_t ResponseValue(const DOV_Msg &msg) { return ReadLe32(msg.Data + 4); }
constexpr uint32_t RequestValue(const FrameData &data) { return ReadLe32(data.data() + 4); }
// The client's abort of a transfer.
constexpr FrameData ClientAbort(uint16_t index, uint8_t sub_index, uint32_t abort_code) {
    FrameData data = Multiplexed(kSdoAbort, index, sub_index);
    PutLe32(data.data() + 4, abort_code);
    return data;
}
// An expedited write of `value` (1, 2 or 4 bytes by the command).
constexpr FrameData ExpeditedWrite(uint8_t command, uint16_t index, uint8_t sub_index, uint32_t value) {
    FrameData data = Multiplexed(command, index, sub_index);
    PutLe32(data.data() + 4, value);
    return data;
}

} // namespace tarnvik
