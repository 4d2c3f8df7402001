// Whole SDO transfers over the master's exports: one call carries an upload
// or a download to its end, whatever the protocol steps (expedited,
// segmented, block), with progress and cancellation between the steps. The
// tool, the demo and the benchmarks carry their transfers with it; the
// Python package (python/tarnvik/sdo.py, its size rule in _values.py)
// follows the same rules, which are written down here and nowhere else:
//
// Choosing block transfers
//   Block::Always asks for a block transfer and keeps to it; Block::Never
//   never asks. Block::Auto asks for one for a download of
//   kBlockDownloadThreshold bytes or more and for an upload the caller marks
//   as large (a domain), and goes on without block when the node answers
//   the block request with abort 0x05040001 (command specifier unknown).
//
// Upload
//   DOV_SDOReadData answers 0: the node's abort, or the expedited data (4 - n
//   bytes of D4..D7 with the size bit, else all 4: Result::size_indicated
//   tells which); an answer without the expedited bit
//   (0x40: segmented without a size, which the library cannot continue)
//   breaks the transfer. 90: segmented; DOV_SDOReadSegment is called until
//   it answers 0, each segment giving 7 bytes, the last 7 - n; more bytes
//   than the node announced, or fewer at the end, break the transfer, but
//   a segment that reaches past the size with zeros only is cut at it (some
//   device stacks flag the segment with the last data bytes as not last and
//   end with an empty one). 92:
//   block; only an upload with its size can deliver data (the size bit of
//   the initiate answer), so one without is ended with a client abort and
//   read again without block, whatever was asked. DOV_SDOReadBlock is then
//   called until it answers 0, each 92 giving the next min(remaining, 889)
//   bytes, and a 0 from the first call the whole object (it came in one
//   sub-block); a sub-block beyond the size, or fewer bytes at the end,
//   break the transfer; a 96 whose buffer starts with the node's abort frame
//   is that abort.
// Values of a type
//   A value of a fixed-size type of n bytes is the data when it has n bytes.
//   An expedited answer without the size bit carries D4..D7 whatever the
//   entry holds (node-canopen answers its identity so): for n below 4 the
//   first n bytes are the value when the bytes beyond them are 0, taken with
//   a warning to the user ("the expedited answer gives no size; read as
//   u16"); a byte beyond them that is set shows the entry to be larger than
//   the type. Every other count of bytes is a size mismatch: the entry has
//   another type (FitToType). Strings and domains take any count.
// Download
//   An empty download is the library's 98. DOV_SDOWriteData answers 0 for
//   an expedited download (up to 4 bytes without block) or the node's
//   abort; 91: DOV_SDOWriteSegment from each next 7 bytes until it answers
//   0; 93: DOV_SDOWriteBlock from the data after the acknowledged segments
//   (*Ackseq x 7 further, also after 95) until it answers 0. A segment or an
//   acknowledgement beyond the data breaks the transfer, and so do
//   kStalledSubBlocks calls in a row that move nothing.
// Endings
//   The node's abort in any answer ends the transfer as Aborted. Any other
//   ending of a transfer the node may still be in (a step's failure, a
//   broken transfer, a cancellation; also a time-out of the initiate, whose
//   answer may be what went missing) sends the client abort
//   (DOV_SDOAbortTransmission), so that the node is not left waiting.
//
// Threads: any thread; the calls of one transfer run on the caller's. The
// master serves one node-level call per port at a time: transfers with
// different nodes of a port take turns step by step.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace transfer {

enum class Block { Auto, Always, Never };

// Downloads at or above this size go by block transfer under Block::Auto.
inline constexpr uint32_t kBlockDownloadThreshold = 128;
// Block download calls in a row that acknowledge nothing before it is given up.
inline constexpr unsigned kStalledSubBlocks = 8;

struct Options {
    Block block = Block::Auto;
    // An upload of a large object (a domain): Block::Auto starts with block.
    bool large = false;
    // After every step: the bytes carried so far, and the size (0 while the
    // node has not told it). Null: none.
    std::function<void(uint32_t done, uint32_t size)> progress;
    // Asked before every step after the first: true ends the transfer (with
    // the client abort). Null: never.
    std::function<bool()> cancelled;
};

enum class Outcome {
    Done,
    Aborted,   // the node aborted: abort_code
    Failed,    // a step's code: code, step
    Broken,    // the node broke the transfer's rules: problem
    Cancelled  // options.cancelled said so
};

struct Result {
    Outcome outcome = Outcome::Done;
    uint16_t code = 0;          // Failed
    const char *step = "";      // Failed: the export that gave `code`
    uint32_t abort_code = 0;    // Aborted
    std::string problem;        // Broken: "the node sent 10 bytes, not the 12 it announced"
    bool block = false;         // the transfer that ended ran as a block transfer
    uint32_t calls = 0;         // the steps after the initiate (segments, sub-blocks)
    uint32_t done = 0;          // bytes carried
    std::vector<uint8_t> data;  // Upload: the object's bytes (Done; else what came)
    // Upload: false for an expedited answer without the size bit, whose 4
    // bytes may be more than the entry holds.
    bool size_indicated = true;

    bool ok() const { return outcome == Outcome::Done; }
};

// How an upload's data meets a type (see "Values of a type").
enum class Fit {
    Exact,     // the data is the value
    Trimmed,   // an expedited answer without size, cut to the type: warn
    Mismatch   // the entry holds another number of bytes than the type
};
// `type_size` is the type's bytes, 0 for strings and domains (always Exact).
// Trimmed cuts result.data to type_size; otherwise the data stays as it came.
Fit FitToType(Result &result, uint32_t type_size);

// `pa` is the port address of DOV_InitPort; it must not be null.
Result Upload(uint8_t *pa, uint8_t node, uint16_t index, uint8_t sub, const Options &options = {});
Result Download(uint8_t *pa, uint8_t node, uint16_t index, uint8_t sub, std::span<const uint8_t> data,
                const Options &options = {});

} // namespace transfer
