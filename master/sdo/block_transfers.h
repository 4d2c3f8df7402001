// Block SDO transfers (CiA 301 block upload and block download, without
// CRC), carried on after DOV_SDOReadData / DOV_SDOWriteData opened them: one
// call per sub-block. The node's SDO session keeps the transfer between calls.
#pragma once

#include <cstdint>

#include "master/runtime/node_call.h"
#include "master/sdo/sdo_protocol.h"

namespace tarnvik {

// Receives the next kBlockUploadBytes of an open block upload into `data`
// (the last call of a transfer: the bytes that remain), or makes the closing
// exchange. Segments are taken strictly in sequence; when some go missing the
// server is asked to repeat them within the same call, so each delivery holds
// exactly those bytes. 92 (data delivered; call again), 0 (closing exchange
// done; `data` holds the data when the whole object came in the first call),
// 94 (the first wait met the server's end frame: only for a transfer whose
// size the server left open), 96 (server abort, or not the end frame where
// it was due), 100 (no frame within the SDO time-out, per frame) or a driver
// code. `data` holds at least kBlockUploadBytes bytes and is written only on
// 92, on a 0 of the first call and on 96, which leaves a 32-byte message
// record at its start: the server's abort frame (D0 0x80, the abort code in
// D4..D7) when the server aborted, else all 0.
uint16_t SdoReadBlock(NodeCall call, uint8_t *data);

// Sends the next sub-block of an open block download from `data` (the bytes
// not yet acknowledged) and awaits its acknowledgement; after the last one,
// makes the closing exchange and follows a write of COB-ID SYNC or EMCY in the
// COB-ID registry. `ack_seq` receives the acknowledged sequence number.
// 93 (acknowledged, data remains: call again with `data` advanced by
// ack_seq x 7), 0 (done), 95 (fewer segments acknowledged than sent: the
// unacknowledged bytes count as unsent again, so a call with `data` advanced
// by ack_seq x 7 resumes the transfer), 97 (server abort or an unexpected
// answer), 98 (no block download open; nothing sent), 100 or a driver code.
uint16_t SdoWriteBlock(NodeCall call, uint8_t &ack_seq, const uint8_t *data);

} // namespace tarnvik
