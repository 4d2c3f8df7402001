/*
 * Carries one object's value to or from a node by SDO and reports the ending in a Result instead
 * of throwing. Upload and Download send the initiate, and the driver's return code, not the mode
 * asked for, decides whether the value is already through or a segment or block loop takes over. A
 * Carrier made for each attempt holds the Result, asks the cancel hook, reports progress and sends
 * the client abort. An attempt with block may be given up and started again without it. Success
 * sets no outcome, so the one a new Result starts with stands.
 */
#include "transfer/sdo_transfer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "canopen/sdo.h"
#include "canopen/sdo_aborts.h"
#include "tarnvik/tarnvik.h"

namespace transfer {
namespace {

using canopen::sdo::kBlockSizeBit;
using canopen::sdo::kBlockUploadBytes;
using canopen::sdo::kSegmentBytes;

bool is_abort(const DOV_Msg &answer) { return answer.Data[0] == canopen::sdo::kAbort; }

// One transfer in progress: its ending, progress and the client abort.
class Carrier {
public:
    Carrier(uint8_t *pa, uint8_t node, const Options &options) : pa_(pa), node_(node), options_(options) {}

    Result &result() { return result_; }

    // A node's abort ends it (nothing to tell the node); true when `answer` was one.
    bool aborted(const DOV_Msg &answer) {
        if (!is_abort(answer)) return false;
        result_.outcome = Outcome::Aborted;
        result_.abort_code = canopen::sdo::ValueOf(answer.Data);
        return true;
    }
    // Endings the node is told of.
    void failed(const char *step, uint16_t code) {
        result_.outcome = Outcome::Failed;
        result_.step = step;
        result_.code = code;
        abort_on_node();
    }
    void broken(std::string problem) {
        result_.outcome = Outcome::Broken;
        result_.problem = std::move(problem);
        abort_on_node();
    }
    // Before a step: false when the caller cancelled (the node is told).
    bool go_on() {
        // Asked before each segment or sub-block, but not before the initiate. Without a hook the
        // transfer cannot be cancelled.
        if (!options_.cancelled || !options_.cancelled()) return true;
        result_.outcome = Outcome::Cancelled;
        abort_on_node();
        return false;
    }
    // Counts segments and sub-blocks only; a value that fits into the initiate does not come
    // through here, so the progress hook is not called for it.
    void stepped(uint32_t done, uint32_t size) {
        ++result_.calls;
        result_.done = done;
        if (options_.progress) options_.progress(done, size);
    }
    // The initiate gave a code no transfer goes on from; after a time-out
    // the node is told, since the answer may be what went missing.
    void initiate_failed(const char *step, uint16_t code) {
        result_.outcome = Outcome::Failed;
        result_.step = step;
        result_.code = code;
        if (code == DOV_ERR_TIMEOUT) abort_on_node();
    }
    // The driver's code is dropped: the transfer is over either way, and the outcome already set
    // must stay.
    void abort_on_node() { (void)DOV_SDOAbortTransmission(pa_, node_); }

    uint8_t *pa() const { return pa_; }
    uint8_t node() const { return node_; }

private:
    uint8_t *pa_;
    uint8_t node_;
    // Only a reference, so the options must outlive the carrier.
    const Options &options_;
    Result result_;
};

// After the node aborted the initiate: under Auto, a node that does not
// know the block command is asked again without block (`block` becomes
// false, true is returned).
bool asks_again_without_block(const Result &result, Block asked, bool &block) {
    // Needs the abort code that Carrier::aborted stored. Once block is false this returns false,
    // so there is at most one such retry, and a second abort reaches the caller.
    if (asked != Block::Auto || !block || result.abort_code != canopen::abort::kUnknownCommand) return false;
    block = false;
    return true;
}

std::string count_text(uint64_t count) { return std::to_string(count); }

// DOV_OK marks the last segment, DOV_SEG_UPLOAD_OPEN one with more to follow. size is what the
// node announced in the initiate.
void upload_segments(Carrier &carrier, uint32_t size) {
    std::vector<uint8_t> &data = carrier.result().data;
    for (;;) {
        if (!carrier.go_on()) return;
        DOV_Msg answer{};
        const uint16_t code = DOV_SDOReadSegment(carrier.pa(), carrier.node(), &answer);
        if (code != DOV_OK && code != DOV_SEG_UPLOAD_OPEN) return carrier.failed("DOV_SDOReadSegment", code);
        if (carrier.aborted(answer)) return;
        unsigned count = code == DOV_OK ? canopen::sdo::SegmentSize(answer.Data[0]) : kSegmentBytes;
        // Some device stacks mark the segment with the last data bytes as
        // not last (their count of unused bytes only counts with the flag)
        // and end with an empty segment: the announced size tells where the
        // data ends, zero padding after it.
        if (data.size() < size && size < data.size() + count &&
            std::all_of(answer.Data + 1 + (size - data.size()), answer.Data + 1 + count, [](uint8_t b) { return b == 0; }))
            count = static_cast<unsigned>(size - data.size());
        data.insert(data.end(), answer.Data + 1, answer.Data + 1 + count);
        // Checked for each segment, so a node that never marks a last one cannot make data grow
        // without end.
        if (data.size() > size)
            return carrier.broken("the node sent more than the " + count_text(size) + " bytes it announced");
        carrier.stepped(static_cast<uint32_t>(data.size()), size);
        if (code == DOV_OK) break;
    }
    // Only too few bytes can get here, since too many were caught in the loop.
    if (data.size() != size)
        carrier.broken("the node sent " + count_text(data.size()) + " bytes, not the " + count_text(size) +
                       " it announced");
}

void upload_blocks(Carrier &carrier, uint32_t size) {
    std::vector<uint8_t> &data = carrier.result().data;
    std::array<uint8_t, kBlockUploadBytes> chunk{};
    for (bool first = true;; first = false) {
        if (!carrier.go_on()) return;
        const uint16_t code = DOV_SDOReadBlock(carrier.pa(), carrier.node(), chunk.data());
        if (code == DOV_ERR_BLOCK_UPLOAD) {
            // The node's abort, when it aborted, leads the buffer.
            DOV_Msg record;
            // Copied out because a byte buffer need not be aligned for a DOV_Msg. If it holds no
            // abort, the code is reported as a failure below.
            std::memcpy(&record, chunk.data(), sizeof record);
            if (carrier.aborted(record)) return;
        }
        if (code != DOV_OK && code != DOV_BLOCK_UPLOAD_OPEN) return carrier.failed("DOV_SDOReadBlock", code);
        // Cannot wrap below zero: what is added to data is capped at this value.
        const uint32_t remaining = size - static_cast<uint32_t>(data.size());
        // DOV_OK brings data only on the first call, when the whole value, say 20 bytes, came at
        // once. After an open call it just closes the transfer, and the chunk is not read.
        if (code == DOV_BLOCK_UPLOAD_OPEN || (first && remaining != 0)) {
            if (code == DOV_BLOCK_UPLOAD_OPEN && remaining == 0)
                return carrier.broken("the node sent more than the " + count_text(size) + " bytes it announced");
            const uint32_t take = std::min(remaining, kBlockUploadBytes);
            data.insert(data.end(), chunk.begin(), chunk.begin() + take);
        }
        carrier.stepped(static_cast<uint32_t>(data.size()), size);
        if (code == DOV_OK) break;
    }
    if (data.size() != size)
        carrier.broken("the node ended the block upload after " + count_text(data.size()) + " of " +
                       count_text(size) + " bytes");
}

void download_segments(Carrier &carrier, std::span<const uint8_t> data) {
    const auto size = static_cast<uint32_t>(data.size());
    for (uint32_t offset = 0;;) {
        if (!carrier.go_on()) return;
        DOV_Msg answer{};
        // The driver gets no length here, only where the next bytes start, so offset must stay
        // inside data.
        const uint16_t code = DOV_SDOWriteSegment(carrier.pa(), carrier.node(), &answer, data.data() + offset);
        if (code != DOV_OK && code != DOV_SEG_DOWNLOAD_OPEN) return carrier.failed("DOV_SDOWriteSegment", code);
        if (carrier.aborted(answer)) return;
        if (code == DOV_OK) return carrier.stepped(size, size);
        offset += kSegmentBytes;
        // With 10 bytes the first call moves offset to 7 and the second should give DOV_OK. If it
        // leaves the transfer open, offset becomes 14 and there is nothing left to point the
        // driver at.
        if (offset >= size) return carrier.broken("the segmented download ran past its " + count_text(size) + " bytes");
        carrier.stepped(offset, size);
    }
}

void download_blocks(Carrier &carrier, std::span<const uint8_t> data) {
    const auto size = static_cast<uint32_t>(data.size());
    unsigned stalled = 0;
    for (uint32_t offset = 0;;) {
        if (!carrier.go_on()) return;
        uint8_t acknowledged = 0;
        const uint16_t code = DOV_SDOWriteBlock(carrier.pa(), carrier.node(), &acknowledged, data.data() + offset);
        if (code == DOV_OK) return carrier.stepped(size, size);
        if (code != DOV_BLOCK_DOWNLOAD_OPEN && code != DOV_ERR_BLOCK_ACK_SEQ)
            return carrier.failed("DOV_SDOWriteBlock", code);
        // 93: the sub-block was taken; 95: only the acknowledged segments
        // were, the rest goes again. Either way the next sub-block starts
        // after them.
        const uint32_t step = acknowledged * kSegmentBytes;
        // Reaching size exactly is wrong here too: the end of the data is reported by DOV_OK, not
        // by an open transfer.
        if (offset + step >= size)
            return carrier.broken("the node acknowledged segments beyond the " + count_text(size) + " bytes");
        offset += step;
        // Only sub-blocks in a row without an acknowledged segment count; one that moves on starts
        // the count again. Without this limit, a node that acknowledges nothing would keep the
        // loop going for ever.
        stalled = step == 0 ? stalled + 1 : 0;
        if (stalled >= kStalledSubBlocks) return carrier.failed("DOV_SDOWriteBlock", code);
        carrier.stepped(offset, size);
    }
}

} // namespace

Result Upload(uint8_t *pa, uint8_t node, uint16_t index, uint8_t sub, const Options &options) {
    // The size is known only once the node answers, so under Auto the caller's large flag decides.
    bool block = options.block == Block::Always || (options.block == Block::Auto && options.large);
    for (;;) {
        // A new carrier for each pass keeps the abort code of a refused block attempt out of the
        // final result.
        Carrier carrier(pa, node, options);
        Result &result = carrier.result();
        result.block = block;
        DOV_Msg answer{};
        uint32_t size = 0;
        const uint16_t code = DOV_SDOReadData(pa, node, index, sub, &answer, &size, block ? 1 : 0);
        if (code == DOV_OK) {
            if (carrier.aborted(answer)) {
                if (asks_again_without_block(result, options.block, block)) continue;
                return result;
            }
            if (!(answer.Data[0] & canopen::sdo::kExpeditedBit)) {
                char command[8];
                std::snprintf(command, sizeof command, "0x%02X", answer.Data[0]);
                carrier.broken(std::string("the node answered the upload with ") + command +
                               ", a segmented upload without its size");
                return result;
            }
            // An expedited answer has its value in the bytes from Data[4] on. Whether the node
            // gave the size is noted because FitToType cuts only values without one.
            result.data.assign(answer.Data + 4, answer.Data + 4 + canopen::sdo::ExpeditedSize(answer.Data[0]));
            result.size_indicated = (answer.Data[0] & canopen::sdo::kSizeIndicatedBit) != 0;
            result.done = static_cast<uint32_t>(result.data.size());
            return result;
        }
        if (code == DOV_SEG_UPLOAD_OPEN) {
            // The node may answer a block request with a segmented upload; the result then names
            // what was really used.
            result.block = false;
            upload_segments(carrier, size);
            return result;
        }
        if (code == DOV_BLOCK_UPLOAD_OPEN) {
            if (!(answer.Data[0] & kBlockSizeBit)) {
                // Without its size a block upload cannot deliver data.
                carrier.abort_on_node();
                // Unlike the retry after an abort, this one is made under Block::Always too.
                block = false;
                continue;
            }
            upload_blocks(carrier, size);
            return result;
        }
        carrier.initiate_failed("DOV_SDOReadData", code);
        return result;
    }
}

// A type_size of 0 means there is no length to hold the value to. For a 2-byte type, 34 12 00 00
// without a given size is cut to 34 12, while 34 12 01 00 is a mismatch and stays as it came, as
// does a value that is too short.
Fit FitToType(Result &result, uint32_t type_size) {
    std::vector<uint8_t> &data = result.data;
    if (type_size == 0 || data.size() == type_size) return Fit::Exact;
    if (!result.size_indicated && data.size() > type_size &&
        std::all_of(data.begin() + type_size, data.end(), [](uint8_t b) { return b == 0; })) {
        data.resize(type_size);
        return Fit::Trimmed;
    }
    return Fit::Mismatch;
}

Result Download(uint8_t *pa, uint8_t node, uint16_t index, uint8_t sub, std::span<const uint8_t> data,
                const Options &options) {
    const auto size = static_cast<uint32_t>(data.size());
    // Here the size is known beforehand, so Auto goes by the threshold and the large flag plays no
    // part.
    bool block = options.block == Block::Always || (options.block == Block::Auto && size >= kBlockDownloadThreshold);
    for (;;) {
        Carrier carrier(pa, node, options);
        Result &result = carrier.result();
        result.block = block;
        DOV_Msg answer{};
        const uint16_t code = DOV_SDOWriteData(pa, node, index, sub, size, &answer, data.data(), block ? 1 : 0);
        if (code == DOV_OK) {
            if (carrier.aborted(answer)) {
                // Nothing of data was used up, so the next pass offers it again from its first
                // byte.
                if (asks_again_without_block(result, options.block, block)) continue;
                return result;
            }
            // The node took the whole value with the initiate, so no loop follows.
            result.done = size;
            return result;
        }
        if (code == DOV_SEG_DOWNLOAD_OPEN) {
            download_segments(carrier, data);
            return result;
        }
        if (code == DOV_BLOCK_DOWNLOAD_OPEN) {
            download_blocks(carrier, data);
            return result;
        }
        carrier.initiate_failed("DOV_SDOWriteData", code);
        return result;
    }
}

} // namespace transfer
