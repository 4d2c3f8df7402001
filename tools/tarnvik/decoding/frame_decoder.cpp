#include "decoding/frame_decoder.h"

#include <cstdarg>
#include <cstdio>

#include "canopen/emergency.h"
#include "canopen/frame.h"
#include "canopen/nmt.h"
#include "canopen/sdo.h"
#include "canopen/sdo_aborts.h"

namespace cli {
namespace {

std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *pattern, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

namespace sdo = canopen::sdo;

uint32_t value32(const DOV_Msg &frame) { return sdo::ValueOf(frame.Data); }

std::string multiplexer(const DOV_Msg &frame) {
    return format("%04X.%02X", sdo::IndexOf(frame.Data), sdo::SubIndexOf(frame.Data));
}

std::string abort_text(const DOV_Msg &frame) {
    const uint32_t code = value32(frame);
    return format("abort %s 0x%08X %s", multiplexer(frame).c_str(), code, canopen::AbortText(code));
}

std::string bytes_of(const DOV_Msg &frame, unsigned first, unsigned count) {
    std::string text;
    for (unsigned i = first; i < first + count && i < 8; ++i) text += format(i == first ? "%02X" : " %02X", frame.Data[i]);
    return text;
}

// An expedited value with its bytes: "4 bytes 91 01 0F 00".
std::string expedited(const DOV_Msg &frame) {
    const uint8_t command = frame.Data[0];
    const unsigned size = sdo::ExpeditedSize(command);
    std::string text = format("expedited %u byte%s %s", size, size == 1 ? "" : "s", bytes_of(frame, 4, size).c_str());
    if (!(command & sdo::kSizeIndicatedBit)) text += " (size not indicated)";
    return text;
}

const char *pdo_name(uint32_t function) {
    switch (function) {
    case 0x180: return "TPDO1";
    case 0x200: return "RPDO1";
    case 0x280: return "TPDO2";
    case 0x300: return "RPDO2";
    case 0x380: return "TPDO3";
    case 0x400: return "RPDO3";
    case 0x480: return "TPDO4";
    case 0x500: return "RPDO4";
    default: return nullptr;
    }
}

std::string state_text(uint8_t state) {
    const char *name = canopen::NmtStateName(state);
    return name ? name : format("state 0x%02X", state);
}

} // namespace

std::string FrameDecoder::Decode(const DOV_Msg &frame) {
    if (frame.Format != 0 || frame.CobId > 0x7FF) return "";
    const uint32_t id = frame.CobId;
    const uint8_t node = id & 0x7F;
    if (id == canopen::kNmtCommandId) {
        if (frame.Dlc < 2 || frame.Rtr) return "NMT (malformed)";
        const char *command = canopen::NmtCommandName(frame.Data[0]);
        const std::string what = command ? std::string("NMT ") + command : format("NMT command 0x%02X", frame.Data[0]);
        if (frame.Data[1] == 0) {
            // A reset of every node ends every transfer in progress.
            if (frame.Data[0] == 0x81 || frame.Data[0] == 0x82) nodes_.fill(NodeState{});
            return what + " all nodes";
        }
        if (frame.Data[1] <= 127 && (frame.Data[0] == 0x81 || frame.Data[0] == 0x82)) nodes_[frame.Data[1]] = {};
        return what + format(" node %u", frame.Data[1]);
    }
    if (id == canopen::kSyncId) {
        if (frame.Dlc == 0) return "SYNC";
        if (frame.Dlc == 1) return format("SYNC counter %u", frame.Data[0]);
        return "SYNC (malformed)";
    }
    if (id > canopen::kEmcyBase && id < canopen::kTimeId) {
        if (frame.Rtr) return format("EMCY node %u remote request", node);
        if (frame.Dlc < 3) return format("EMCY node %u (short)", node);
        const uint16_t code = canopen::ReadLe16(frame.Data);
        if (code == 0) return format("EMCY node %u error reset, register 0x%02X", node, frame.Data[2]);
        return format("EMCY node %u 0x%04X %s, register 0x%02X (%s)", node, code, canopen::ErrorCodeText(code).c_str(),
                      frame.Data[2], canopen::ErrorRegisterText(frame.Data[2]).c_str());
    }
    if (id == canopen::kTimeId) return "TIME";
    if (node != 0) {
        const uint32_t function = id & 0x780;
        if (const char *pdo = pdo_name(function))
            return format("%s node %u%s", pdo, node, frame.Rtr ? " remote request" : "");
        if (function == canopen::kSdoResponseBase) return frame.Rtr ? "" : sdo_response(node, frame);
        if (function == canopen::kSdoRequestBase) return frame.Rtr ? "" : sdo_request(node, frame);
        if (function == canopen::kNodeGuardBase) return error_control(node, frame);
    }
    if (id == canopen::kLssResponseId) return "LSS response";
    if (id == canopen::kLssRequestId) return "LSS request";
    return "";
}

// An error control message (0x700 + node) is told by what was asked and
// what the node is known to do: a boot-up is 00 and nothing else; a reply to
// an outstanding guarding request is a guarding reply (a boot-up between
// them does not answer it), unless the node is known to send heartbeats and
// the toggle bit is not the one its next guarding reply carries; without a
// request, the toggle bit set marks a guarding reply whose request was not
// seen (heartbeat states have it clear), anything else is a heartbeat.
std::string FrameDecoder::error_control(uint8_t node, const DOV_Msg &frame) {
    NodeState &state = nodes_[node];
    if (frame.Rtr) {
        state.guard_request_pending = true;
        return format("guarding request node %u", node);
    }
    if (frame.Dlc != 1) return format("error control node %u (malformed)", node);
    const uint8_t value = frame.Data[0];
    if (value == 0x00) {
        // The node starts again: a transfer in progress is gone, its
        // guarding toggle starts at 0.
        const bool pending = state.guard_request_pending;
        const bool heartbeats = state.sends_heartbeats;
        state = NodeState{};
        state.guard_request_pending = pending;
        state.sends_heartbeats = heartbeats;
        return format("boot-up node %u", node);
    }
    const uint8_t toggle = value & canopen::nmt::kGuardToggleBit ? 1 : 0;
    const bool guarding_reply =
        toggle == 1 || (state.guard_request_pending && !(state.sends_heartbeats && toggle != state.next_toggle));
    if (guarding_reply) {
        state.guard_request_pending = false;
        state.next_toggle = toggle ^ 1;
        return format("guarding reply node %u %s, toggle %u", node, state_text(value & 0x7F).c_str(), toggle);
    }
    state.sends_heartbeats = true;
    return format("heartbeat node %u %s", node, state_text(value).c_str());
}

std::string FrameDecoder::sdo_request(uint8_t node, const DOV_Msg &frame) {
    NodeState &state = nodes_[node];
    const uint8_t command = frame.Data[0];
    const std::string head = format("SDO request node %u ", node);
    if (command == canopen::sdo::kAbort) {
        state.block = Block::None;
        return head + abort_text(frame);
    }
    if (state.block == Block::DownloadSegments) {
        const bool last = command & sdo::kBlockSegmentLast;
        if (last || (command & sdo::kBlockSequenceMask) == sdo::kBlockMostSegments) state.block = Block::DownloadAck;
        state.last_segment_seen = state.last_segment_seen || last;
        return head + format("block segment %u%s", command & sdo::kBlockSequenceMask, last ? " last" : "");
    }
    switch (sdo::CommandSpecifier(command)) {
    case sdo::kCcsDownloadSegment: {
        const unsigned unused = sdo::SegmentUnused(command);
        return head + format("download segment toggle %u, %u bytes%s", (command & sdo::kToggleBit) ? 1 : 0, sdo::kSegmentBytes - unused,
                             command & sdo::kLastSegmentBit ? ", last" : "");
    }
    case sdo::kCcsDownloadInitiate:
        if (command & sdo::kExpeditedBit) return head + "download " + multiplexer(frame) + " " + expedited(frame);
        if (command & sdo::kSizeIndicatedBit) return head + "download " + multiplexer(frame) + format(" segmented, %u bytes", value32(frame));
        return head + "download " + multiplexer(frame) + " segmented";
    case sdo::kCcsUploadInitiate: return head + "upload " + multiplexer(frame);
    case sdo::kCcsUploadSegment: return head + format("upload segment toggle %u", (command & sdo::kToggleBit) ? 1 : 0);
    case sdo::kCcsBlockUpload:
        switch (command & 0x03) {
        case 0:
            state.block = Block::None;
            return head + "block upload " + multiplexer(frame) +
                   format(", %u segments per block, switch at %u bytes", frame.Data[4], frame.Data[5]);
        case 1: state.block = Block::None; return head + "block upload end";
        case 2:
            state.block = state.last_segment_seen ? Block::UploadEnd : Block::UploadSegments;
            return head + format("block upload ack %u, next block %u segments", frame.Data[1], frame.Data[2]);
        default:
            state.block = Block::UploadSegments;
            state.last_segment_seen = false;
            return head + "block upload start";
        }
    case sdo::kCcsBlockDownload:
        if (command & 0x01) {
            state.block = Block::None;
            return head + format("block download end, %u bytes unused in the last segment", sdo::BlockEndUnused(command));
        }
        state.block = Block::None;
        state.last_segment_seen = false;
        return head + "block download " + multiplexer(frame) +
               (command & sdo::kBlockSizeBit ? format(", %u bytes", value32(frame)) : std::string(", size not indicated"));
    default: return head + format("command 0x%02X", command);
    }
}

std::string FrameDecoder::sdo_response(uint8_t node, const DOV_Msg &frame) {
    NodeState &state = nodes_[node];
    const uint8_t command = frame.Data[0];
    const std::string head = format("SDO response node %u ", node);
    if (command == canopen::sdo::kAbort) {
        state.block = Block::None;
        return head + abort_text(frame);
    }
    if (state.block == Block::UploadSegments) {
        const bool last = command & sdo::kBlockSegmentLast;
        if (last) state.last_segment_seen = true;
        return head + format("block segment %u%s", command & sdo::kBlockSequenceMask, last ? " last" : "");
    }
    switch (sdo::CommandSpecifier(command)) {
    case sdo::kScsUploadSegment: {
        const unsigned unused = sdo::SegmentUnused(command);
        return head + format("upload segment toggle %u, %u bytes%s", (command & sdo::kToggleBit) ? 1 : 0, sdo::kSegmentBytes - unused,
                             command & sdo::kLastSegmentBit ? ", last" : "");
    }
    case sdo::kScsDownloadSegment: return head + format("download segment toggle %u", (command & sdo::kToggleBit) ? 1 : 0);
    case sdo::kScsUploadInitiate:
        if (command & sdo::kExpeditedBit) return head + "upload " + multiplexer(frame) + " " + expedited(frame);
        if (command & sdo::kSizeIndicatedBit) return head + "upload " + multiplexer(frame) + format(" segmented, %u bytes", value32(frame));
        return head + "upload " + multiplexer(frame) + " segmented";
    case sdo::kScsDownloadInitiate: return head + "download " + multiplexer(frame);
    case sdo::kScsBlockDownload:
        switch (command & 0x03) {
        case 0:
            state.block = Block::DownloadSegments;
            return head + "block download " + multiplexer(frame) + format(", %u segments per block", frame.Data[4]);
        case 1: state.block = Block::None; return head + "block download end";
        case 2:
            state.block = state.last_segment_seen ? Block::None : Block::DownloadSegments;
            return head + format("block download ack %u, next block %u segments", frame.Data[1], frame.Data[2]);
        default: return head + format("command 0x%02X", command);
        }
    case sdo::kScsBlockUpload:
        if (command & 0x01) {
            state.block = Block::None;
            return head + format("block upload end, %u bytes unused in the last segment", sdo::BlockEndUnused(command));
        }
        state.last_segment_seen = false;
        return head + "block upload " + multiplexer(frame) +
               (command & sdo::kBlockSizeBit ? format(", %u bytes", value32(frame)) : std::string(", size not indicated"));
    default: return head + format("command 0x%02X", command);
    }
}

} // namespace cli
