// The SDO protocol (CiA 301): command bytes, flags and sizes of expedited,
// segmented and block transfers, and the frames' fields. The master's client,
// the tool's parallel uploads and the simulated devices' servers all compose
// and read SDO frames with these.
#pragma once

#include <cstdint>

#include "canopen/frame.h"
#include "canopen/little_endian.h"

namespace canopen::sdo {

// Any transfer.
inline constexpr uint8_t kAbort = 0x80;              // D0 of an abort, either way
inline constexpr uint32_t kSegmentBytes = 7;         // data bytes of one segment
inline constexpr uint32_t kExpeditedBytes = 4;       // data bytes an expedited frame carries at most

// Expedited and segmented transfers: the client's command bytes.
inline constexpr uint8_t kUploadInitiate = 0x40;
inline constexpr uint8_t kUploadSegmentRequest = 0x60;   // | toggle
inline constexpr uint8_t kSegmentedDownloadInitiate = 0x21;  // size indicated
inline constexpr uint8_t kDownloadExpedited4 = 0x23;     // 0x23 + 4 x (bytes unused)
inline constexpr uint8_t kDownloadExpedited2 = 0x2B;
inline constexpr uint8_t kDownloadExpedited1 = 0x2F;
// ... and the server's.
inline constexpr uint8_t kSegmentedUploadResponse = 0x41;  // size indicated
inline constexpr uint8_t kDownloadResponse = 0x60;
inline constexpr uint8_t kDownloadSegmentResponse = 0x20;  // | toggle
// Bits of the command byte.
inline constexpr uint8_t kToggleBit = 0x10;
inline constexpr uint8_t kExpeditedBit = 0x02;      // "e" of an initiate
inline constexpr uint8_t kSizeIndicatedBit = 0x01;  // "s" of an initiate
inline constexpr uint8_t kLastSegmentBit = 0x01;    // "c" of a segment: no more segments

// The command byte of a server's expedited upload answer with its size
// (1..4 bytes: 0x43 + 4 x unused), and of a segment with `count` data bytes
// (000t nnnc, either way).
constexpr uint8_t ExpeditedUploadCommand(uint32_t size) {
    return static_cast<uint8_t>(kUploadInitiate | kExpeditedBit | kSizeIndicatedBit | (4 - size) << 2);
}
constexpr uint8_t SegmentCommand(bool toggle, uint32_t count, bool last) {
    return static_cast<uint8_t>((toggle ? kToggleBit : 0) | (kSegmentBytes - count) << 1 | (last ? kLastSegmentBit : 0));
}
// The command byte of an expedited download of 1..4 bytes.
constexpr uint8_t ExpeditedDownloadCommand(uint32_t size) { return static_cast<uint8_t>(0x23 + 4 * (4 - size)); }
// Bytes of D4..D7 an expedited frame leaves unused ("n").
constexpr unsigned ExpeditedUnused(uint8_t command) { return (command >> 2) & 0x03; }
// The data bytes of an expedited upload answer: 4 - n with its size bit, else 4.
constexpr unsigned ExpeditedSize(uint8_t command) {
    return command & kSizeIndicatedBit ? kExpeditedBytes - ExpeditedUnused(command) : kExpeditedBytes;
}
// Bytes of D1..D7 a last segment leaves unused.
constexpr unsigned SegmentUnused(uint8_t command) { return (command >> 1) & 0x07; }
// The data bytes of an upload segment: all seven, or the last one's 7 - n.
constexpr unsigned SegmentSize(uint8_t command) {
    return command & kLastSegmentBit ? kSegmentBytes - SegmentUnused(command) : kSegmentBytes;
}

// Block transfers.
inline constexpr uint8_t kBlockUploadInitiate = 0xA0;
inline constexpr uint8_t kBlockUploadStart = 0xA3;
inline constexpr uint8_t kBlockAck = 0xA2;               // both directions' sub-block acknowledgement
inline constexpr uint8_t kBlockEndResponse = 0xA1;       // end of upload (client) and of download (server)
inline constexpr uint8_t kBlockDownloadInitiate = 0xC2;  // size indicated, no CRC
inline constexpr uint8_t kBlockEndDownload = 0xC1;       // no CRC; | the last segment's unused bytes << 2
inline constexpr uint8_t kBlockSegmentLast = 0x80;       // sequence byte of the transfer's last segment
inline constexpr uint8_t kBlockSequenceMask = 0x7F;
inline constexpr uint8_t kBlockMostSegments = 127;       // a higher number would read as the last-segment flag
// One full sub-block: what the master's DOV_SDOReadBlock delivers per call.
inline constexpr uint32_t kBlockUploadBytes = kBlockMostSegments * kSegmentBytes;
// The client's end of a block download: the bytes of the last segment that
// hold no data (CiA 301 "n"), which servers subtract from what they received.
constexpr uint8_t BlockEndDownloadCommand(uint32_t unused) {
    return static_cast<uint8_t>(kBlockEndDownload | (unused << 2));
}
// ... and the server's.
inline constexpr uint8_t kBlockUploadInitiateAnswer = 0xC2;    // size indicated, no CRC
inline constexpr uint8_t kBlockDownloadInitiateAnswer = 0xA0;  // no CRC; D4 the block size
inline constexpr uint8_t kBlockEndUpload = 0xC1;               // | unused bytes of the last segment << 2
// The end frame of either direction, with the unused bytes of the last segment.
constexpr uint8_t BlockEndCommand(uint32_t unused) { return static_cast<uint8_t>(kBlockEndUpload | unused << 2); }
constexpr unsigned BlockEndUnused(uint8_t command) { return (command >> 2) & 0x07; }
inline constexpr uint8_t kBlockCrcBit = 0x04;   // CRC support in the initiate frames
inline constexpr uint8_t kBlockSizeBit = 0x02;  // the block initiate frame holds the size

// A server's block upload initiate answer: 1100 xxx0 (the Cx range
// without the end frame's bit).
constexpr bool IsBlockUploadResponse(uint8_t command) { return (command & 0xF1) == 0xC0; }
// The server's end-of-upload frame: 110n nnx1.
constexpr bool IsBlockUploadEnd(uint8_t command) { return (command & 0xC1) == 0xC1; }

// The command specifier of a frame (D0 bits 5..7): the ones a client sends,
// and those a server answers with.
constexpr uint8_t CommandSpecifier(uint8_t command) { return command >> 5; }
inline constexpr uint8_t kCcsDownloadSegment = 0;  // 000t nnnc
inline constexpr uint8_t kCcsDownloadInitiate = 1; // 001x nnes
inline constexpr uint8_t kCcsUploadInitiate = 2;   // 010x xxxx
inline constexpr uint8_t kCcsUploadSegment = 3;    // 011t xxxx
inline constexpr uint8_t kCcsAbort = 4;            // 1000 0000
inline constexpr uint8_t kCcsBlockUpload = 5;      // 101x xxcs
inline constexpr uint8_t kCcsBlockDownload = 6;    // 110x xcss
inline constexpr uint8_t kScsUploadSegment = 0;    // 000t nnnc
inline constexpr uint8_t kScsDownloadSegment = 1;  // 001t xxxx
inline constexpr uint8_t kScsUploadInitiate = 2;   // 010x nnes
inline constexpr uint8_t kScsDownloadInitiate = 3; // 011x xxxx
inline constexpr uint8_t kScsAbort = 4;            // 1000 0000
inline constexpr uint8_t kScsBlockDownload = 5;    // 101x xyss
inline constexpr uint8_t kScsBlockUpload = 6;      // 110x xxss

// ---- Fields ------------------------------------------------------------------

// The multiplexer (index D1..D2, sub-index D3) and the value D4..D7.
constexpr uint16_t IndexOf(const uint8_t *data) { return ReadLe16(data + 1); }
constexpr uint8_t SubIndexOf(const uint8_t *data) { return data[3]; }
constexpr bool Addresses(const uint8_t *data, uint16_t index, uint8_t sub_index) {
    return IndexOf(data) == index && SubIndexOf(data) == sub_index;
}
constexpr uint32_t ValueOf(const uint8_t *data) { return ReadLe32(data + 4); }

// A frame with the command byte and the multiplexer, D4..D7 zero.
constexpr FrameData Multiplexed(uint8_t command, uint16_t index, uint8_t sub_index) {
    return {command, static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>(index >> 8), sub_index, 0, 0, 0, 0};
}
// The same with a 32-bit value in D4..D7 (an expedited write of 1, 2 or 4
// bytes by the command, a size, an abort code).
constexpr FrameData WithValue(uint8_t command, uint16_t index, uint8_t sub_index, uint32_t value) {
    FrameData data = Multiplexed(command, index, sub_index);
    PutLe32(data.data() + 4, value);
    return data;
}
// An abort of a transfer, either way.
constexpr FrameData AbortFrame(uint16_t index, uint8_t sub_index, uint32_t abort_code) {
    return WithValue(kAbort, index, sub_index, abort_code);
}
// A client's request for the next upload segment.
constexpr FrameData UploadSegmentRequest(bool toggle) {
    return {static_cast<uint8_t>(kUploadSegmentRequest | (toggle ? kToggleBit : 0)), 0, 0, 0, 0, 0, 0, 0};
}

// ---- Whether an answer fits ----------------------------------------------------
// What a server's answer must be to fit the client's request it matched, with
// every byte its command byte announces within its `length` data bytes. A
// server abort fits every request.

// An upload initiate: a segmented answer with its size (0x41), or one that
// the client takes as expedited (any other 010x xxxx), or, for a block
// upload initiate, the server's block answer.
constexpr bool FitsUploadInitiate(const uint8_t *data, unsigned length, bool block_request) {
    const uint8_t command = data[0];
    if (command == kAbort) return true;
    if (CommandSpecifier(command) == kScsUploadInitiate) {
        if (command == kSegmentedUploadResponse) return length == kMaxDlc;
        return length >= kMaxDlc - ExpeditedUnused(command);
    }
    if (block_request && IsBlockUploadResponse(command)) return length >= (command & kBlockSizeBit ? 8u : 4u);
    return false;
}
// A download initiate: 0x60, or for a block download 0xA0 / 0xA4 with the
// block size.
constexpr bool FitsDownloadInitiate(const uint8_t *data, unsigned length, bool block_request) {
    const uint8_t command = data[0];
    if (command == kAbort) return true;
    if (block_request) return (command & ~kBlockCrcBit) == 0xA0 && length >= 5;
    return command == kDownloadResponse && length >= 4;
}
// An upload segment: seven bytes, or the last segment's 7 - n.
constexpr bool CarriesUploadSegment(const uint8_t *data, unsigned length) {
    const uint8_t command = data[0];
    if (command == kAbort) return true;
    return length >= 1 + SegmentSize(command);
}

} // namespace canopen::sdo
