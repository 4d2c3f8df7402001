// The SDO protocol as the client speaks it (CiA 301), by the master's names:
// command specifiers, flags, sizes and frame fields (their home is
// canopen/sdo.h), and whether an answer in a message record fits.
#pragma once

#include <cstdint>

#include "canopen/sdo.h"
#include "canopen/sdo_aborts.h"
#include "master/runtime/canopen_names.h"

namespace tarnvik {

using canopen::sdo::BlockEndDownloadCommand;
using canopen::sdo::CommandSpecifier;
using canopen::sdo::ExpeditedDownloadCommand;
using canopen::sdo::ExpeditedUnused;
using canopen::sdo::IsBlockUploadEnd;
using canopen::sdo::IsBlockUploadResponse;
using canopen::sdo::kBlockAck;
using canopen::sdo::kBlockCrcBit;
using canopen::sdo::kBlockDownloadInitiate;
using canopen::sdo::kBlockEndDownload;
using canopen::sdo::kBlockEndResponse;
using canopen::sdo::kBlockMostSegments;
using canopen::sdo::kBlockSegmentLast;
using canopen::sdo::kBlockSequenceMask;
using canopen::sdo::kBlockSizeBit;
using canopen::sdo::kBlockUploadBytes;
using canopen::sdo::kBlockUploadInitiate;
using canopen::sdo::kBlockUploadStart;
using canopen::sdo::kDownloadExpedited1;
using canopen::sdo::kDownloadExpedited2;
using canopen::sdo::kDownloadExpedited4;
using canopen::sdo::kDownloadResponse;
using canopen::sdo::kDownloadSegmentResponse;
using canopen::sdo::kLastSegmentBit;
using canopen::sdo::kScsAbort;
using canopen::sdo::kScsBlockDownload;
using canopen::sdo::kScsBlockUpload;
using canopen::sdo::kScsDownloadInitiate;
using canopen::sdo::kScsDownloadSegment;
using canopen::sdo::kScsUploadInitiate;
using canopen::sdo::kScsUploadSegment;
using canopen::sdo::kSegmentedDownloadInitiate;
using canopen::sdo::kSegmentedUploadResponse;
using canopen::sdo::kToggleBit;
using canopen::sdo::kUploadInitiate;
using canopen::sdo::kUploadSegmentRequest;
using canopen::sdo::Multiplexed;
using canopen::sdo::SegmentUnused;

inline constexpr uint8_t kSdoAbort = canopen::sdo::kAbort;
inline constexpr uint32_t kSdoSegmentBytes = canopen::sdo::kSegmentBytes;
inline constexpr uint32_t kAbortGeneralError = canopen::abort::kGeneralError;
inline constexpr uint32_t kAbortInvalidSequence = canopen::abort::kInvalidSequence;  // block mode
// Every SDO frame the client sends carries 8 data bytes, the unused ones 0
// (CiA 301; current device stacks ignore shorter requests); answers with
// fewer are accepted as far as their command byte says what must be there.
inline constexpr uint8_t kSdoFrameDlc = 8;

// Data bytes a received frame carries: bytes beyond its DLC are none of its
// data (a DLC above 8 still carries 8).
constexpr unsigned DataLength(const DOV_Msg &msg) { return msg.Dlc < kMaxDlc ? msg.Dlc : kMaxDlc; }

// Whether a server's answer fits the request it matched (canopen/sdo.h).
constexpr bool FitsUploadInitiate(const DOV_Msg &answer, bool block_request) {
    return canopen::sdo::FitsUploadInitiate(answer.Data, DataLength(answer), block_request);
}
constexpr bool FitsDownloadInitiate(const DOV_Msg &answer, bool block_request) {
    return canopen::sdo::FitsDownloadInitiate(answer.Data, DataLength(answer), block_request);
}
constexpr bool CarriesUploadSegment(const DOV_Msg &answer) {
    return canopen::sdo::CarriesUploadSegment(answer.Data, DataLength(answer));
}

// D4..D7 of a frame, low byte first.
constexpr uint32_t ResponseValue(const DOV_Msg &msg) { return canopen::sdo::ValueOf(msg.Data); }
constexpr uint32_t RequestValue(const FrameData &data) { return canopen::sdo::ValueOf(data.data()); }
// The client's abort of a transfer.
constexpr FrameData ClientAbort(uint16_t index, uint8_t sub_index, uint32_t abort_code) {
    return canopen::sdo::AbortFrame(index, sub_index, abort_code);
}
// An expedited write of `value` (1, 2 or 4 bytes by the command).
constexpr FrameData ExpeditedWrite(uint8_t command, uint16_t index, uint8_t sub_index, uint32_t value) {
    return canopen::sdo::WithValue(command, index, sub_index, value);
}

} // namespace tarnvik
