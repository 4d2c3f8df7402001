#include "session/sdo_transfer.h"

#include <algorithm>
#include <cstdio>

#include "decoding/canopen_ids.h"
#include "command_line/exit_status.h"
#include "command_line/interrupt.h"
#include "command_line/progress.h"
#include "session/session.h"
#include "tarnvik/tarnvik.h"
#include "canopen/abort_texts.h"

namespace cli {
namespace {

constexpr uint32_t kBlockUploadBytes = 889;  // what one DOV_SDOReadBlock call delivers at most

std::string object_name(uint8_t node, uint16_t index, uint8_t sub, const std::string &name = "") {
    char text[48];
    std::snprintf(text, sizeof text, "node %u %04X.%02X", node, index, sub);
    return name.empty() ? std::string(text) : text + (" " + name);
}

uint32_t abort_code_of(const DOV_Msg &response) {
    return response.Data[4] | (response.Data[5] << 8) | (response.Data[6] << 16) |
           (static_cast<uint32_t>(response.Data[7]) << 24);
}

bool is_abort(const DOV_Msg &response) { return response.Data[0] == canopen::kAbort; }

[[noreturn]] void fail_abort(const std::string &what, const DOV_Msg &response) {
    const uint32_t code = abort_code_of(response);
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X ", code);
    Fail(Exit::Abort, what + ": SDO abort " + text + texts::AbortText(code));
}

void check_step(uint16_t code, const std::string &what) {
    if (code != DOV_OK) Fail(ClassOf(code), what + ": " + CodeText(code));
}

// Ctrl-C between two steps: the transfer is aborted on the node.
void stop_if_interrupted(Session &session, uint8_t node, const std::string &what) {
    if (!Interrupted()) return;
    DOV_SDOAbortTransmission(session.pa(), node);
    Fail(Exit::Interrupted, what + ": interrupted, transfer aborted");
}

std::vector<uint8_t> segmented_upload(Session &session, uint8_t node, uint32_t size, const std::string &what) {
    Progress progress(session.out(), session.show_progress(), "reading", size, "bytes");
    std::vector<uint8_t> data;
    for (;;) {
        stop_if_interrupted(session, node, what);
        DOV_Msg response{};
        const uint16_t code = DOV_SDOReadSegment(session.pa(), node, &response);
        if (code != DOV_OK && code != DOV_SEG_UPLOAD_OPEN) check_step(code, what);
        if (is_abort(response)) fail_abort(what, response);
        const unsigned count = code == DOV_OK ? 7 - ((response.Data[0] >> 1) & 0x07) : 7;
        data.insert(data.end(), response.Data + 1, response.Data + 1 + count);
        progress.Update(data.size());
        session.ReportProgress(data.size(), size);
        if (code == DOV_OK) break;
    }
    if (size != 0 && data.size() != size)
        Fail(Exit::Failed, what + ": the node sent " + std::to_string(data.size()) + " bytes, not the " +
                               std::to_string(size) + " it announced");
    return data;
}

std::vector<uint8_t> block_upload(Session &session, uint8_t node, uint32_t size, const std::string &what) {
    Progress progress(session.out(), session.show_progress(), "reading", size, "bytes");
    std::vector<uint8_t> data;
    std::vector<uint8_t> chunk(kBlockUploadBytes);
    uint32_t remaining = size;
    for (;;) {
        stop_if_interrupted(session, node, what);
        const uint16_t code = DOV_SDOReadBlock(session.pa(), node, chunk.data());
        if (code != DOV_OK && code != DOV_BLOCK_UPLOAD_OPEN) check_step(code, what);
        const uint32_t count = std::min(remaining, kBlockUploadBytes);
        data.insert(data.end(), chunk.begin(), chunk.begin() + count);
        remaining -= count;
        progress.Update(data.size());
        session.ReportProgress(data.size(), size);
        if (code == DOV_OK) break;
    }
    if (remaining != 0) Fail(Exit::Failed, what + ": the block upload ended " + std::to_string(remaining) + " bytes early");
    return data;
}

// A node without block transfers refuses the block command: the automatic
// choice then goes on without block.
bool retry_without_block(bool &use_block, BlockUse block, const DOV_Msg &response) {
    if (!use_block || block != BlockUse::Auto || abort_code_of(response) != canopen::kAbortUnknownCommand) return false;
    use_block = false;
    return true;
}

} // namespace

std::vector<uint8_t> UploadObject(Session &session, uint8_t node, uint16_t index, uint8_t sub, BlockUse block,
                                  bool domain, const std::string &name) {
    const std::string what = object_name(node, index, sub, name);
    bool use_block = block == BlockUse::Always || (block == BlockUse::Auto && domain);
    for (;;) {
        DOV_Msg response{};
        uint32_t size = 0;
        const uint16_t code = DOV_SDOReadData(session.pa(), node, index, sub, &response, &size, use_block ? 1 : 0);
        if (code == DOV_OK) {
            if (is_abort(response)) {
                if (retry_without_block(use_block, block, response)) continue;
                fail_abort(what, response);
            }
            return std::vector<uint8_t>(response.Data + 4, response.Data + 4 + std::min<uint32_t>(size, 4));
        }
        if (code == DOV_SEG_UPLOAD_OPEN) return segmented_upload(session, node, size, what);
        if (code == DOV_BLOCK_UPLOAD_OPEN) {
            if (size == 0) {
                // Block uploads deliver data only with a size; ask again plainly.
                DOV_SDOAbortTransmission(session.pa(), node);
                if (block == BlockUse::Always)
                    Fail(Exit::Failed, what + ": the node opened a block upload without a size");
                use_block = false;
                continue;
            }
            return block_upload(session, node, size, what);
        }
        check_step(code, what);
    }
}

void DownloadObject(Session &session, uint8_t node, uint16_t index, uint8_t sub, const std::vector<uint8_t> &data,
                    BlockUse block, const std::string &name) {
    const std::string what = object_name(node, index, sub, name);
    if (data.empty()) UsageError(what + ": nothing to write (the value is empty)");
    const uint64_t length = data.size();  // 32 bits carry an SDO size
    if (length > 0xFFFFFFFFull) UsageError(what + ": the value is too long");
    const uint32_t size = static_cast<uint32_t>(data.size());
    // The master reads whole segments; the padding keeps every read inside the buffer.
    std::vector<uint8_t> padded(data);
    padded.resize(data.size() + 127 * 7, 0);

    bool use_block = block == BlockUse::Always || (block == BlockUse::Auto && size >= kBlockDownloadThreshold);
    for (;;) {
        DOV_Msg response{};
        uint16_t code = DOV_SDOWriteData(session.pa(), node, index, sub, size, &response, padded.data(), use_block ? 1 : 0);
        if (code == DOV_OK) {
            if (is_abort(response)) {
                if (retry_without_block(use_block, block, response)) continue;
                fail_abort(what, response);
            }
            if (size <= 4 && !use_block) return;
            Fail(Exit::Failed, what + ": unexpected answer to the download request");
        }
        Progress progress(session.out(), session.show_progress(), "writing", size, "bytes");
        if (code == DOV_SEG_DOWNLOAD_OPEN) {
            uint32_t offset = 0;
            for (;;) {
                stop_if_interrupted(session, node, what);
                code = DOV_SDOWriteSegment(session.pa(), node, &response, padded.data() + offset);
                if (code != DOV_OK && code != DOV_SEG_DOWNLOAD_OPEN) check_step(code, what);
                if (is_abort(response)) fail_abort(what, response);
                if (code == DOV_OK) return;
                offset += 7;
                progress.Update(offset);
                session.ReportProgress(offset, size);
            }
        }
        if (code == DOV_BLOCK_DOWNLOAD_OPEN) {
            uint32_t offset = 0;
            for (;;) {
                stop_if_interrupted(session, node, what);
                uint8_t acknowledged = 0;
                code = DOV_SDOWriteBlock(session.pa(), node, &acknowledged, padded.data() + offset);
                if (code == DOV_OK) return;
                if (code != DOV_BLOCK_DOWNLOAD_OPEN && code != DOV_ERR_BLOCK_ACK_SEQ) check_step(code, what);
                offset += acknowledged * 7u;
                if (offset > size) offset = size;
                progress.Update(offset);
                session.ReportProgress(offset, size);
            }
        }
        check_step(code, what);
    }
}

uint32_t ReadNumber(Session &session, uint8_t node, uint16_t index, uint8_t sub, uint32_t *abort_code) {
    const std::string what = object_name(node, index, sub);
    DOV_Msg response{};
    uint32_t size = 0;
    const uint16_t code = DOV_SDOReadData(session.pa(), node, index, sub, &response, &size, 0);
    if (code == DOV_SEG_UPLOAD_OPEN) {
        DOV_SDOAbortTransmission(session.pa(), node);
        Fail(Exit::Failed, what + ": a number was expected, the node opened a segmented upload");
    }
    check_step(code, what);
    if (is_abort(response)) {
        if (!abort_code) fail_abort(what, response);
        *abort_code = abort_code_of(response);
        return 0;
    }
    if (abort_code) *abort_code = 0;
    uint32_t value = 0;
    for (uint32_t i = 0; i < size && i < 4; ++i) value |= static_cast<uint32_t>(response.Data[4 + i]) << (8 * i);
    return value;
}

} // namespace cli
