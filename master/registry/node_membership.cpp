#include "master/registry/node_membership.h"

#include <algorithm>
#include <mutex>

#include "canopen/objects.h"
#include "master/network/nmt.h"
#include "master/registry/node_check.h"
#include "master/registry/pdo_scan.h"
#include "master/runtime/port.h"
#include "master/runtime/port_records.h"
#include "master/runtime/reply_wait.h"
#include "master/sdo/cob_id_objects.h"
#include "master/sdo/sdo_exchange.h"
#include "master/sdo/sdo_session.h"

namespace tarnvik {

uint32_t ReadCobIdObject(const DOV_Msg &response, uint16_t kind) {
    if (response.Data[0] == kSdoAbort) return 0;
    const uint32_t value = ResponseValue(response);
    if (kind == kKindEmcy && (value & (1u << 31))) return 0;
    return IdentifierOf(value);
}

namespace {
constexpr uint16_t kDeviceTypeIndex = canopen::object::kDeviceType;  // discovery's first read

// Examines the record under the cursor of one ring and moves the cursor by
// the cursor rule. True, with the record taken, when it matches.
template <typename Match>
bool look_at(ReplyWait &wait, Match &&matches, DOV_Msg &out, bool &moved) {
    ReplyRingType &ring = *wait.Ring;
    const DOV_Msg record = ring.record(wait.Cursor).load();
    if (matches(record)) {
        ring.consume_through(wait.Cursor);
        out = record;
        return true;
    }
    const uint32_t next = ReplyRingType::next(wait.Cursor);
    if (next != ring.write_position()) {
        wait.Cursor = next;
        moved = true;
    }
    return false;
}

enum class Proof : uint8_t { None, NodeReply, SdoAnswer };

// Waits on both rings for whichever proof comes first (a node reply wins
// when both are there).
Proof await_presence(Port &port, ReplyWait &replies, const SdoTransferContext &context, DeviceTypeRead &read,
                     DOV_Msg &reply) {
    if (replies.Ring == nullptr || read.Wait.Ring == nullptr) return Proof::None;
    const uint32_t node_cob_id = kNodeGuardBase + context.node_id();
    const uint32_t timeout = std::max<uint32_t>(kNodeReplyTimeoutMs, context.timeout_ms());
    const auto sdo_answer = [&](const DOV_Msg &record) {
        return record.CobId == context.response_cob_id() && DataLength(record) >= 4 &&
               record.Data[1] == read.Request[1] && record.Data[2] == read.Request[2] &&
               record.Data[3] == read.Request[3];
    };
    const uint32_t start = port.now();
    for (;;) {
        const ArrivalWatch watch(port);
        bool moved = false;
        if (look_at(replies, [&](const DOV_Msg &record) { return record.CobId == node_cob_id; }, reply, moved))
            return Proof::NodeReply;
        if (look_at(read.Wait, sdo_answer, read.Answer, moved)) return Proof::SdoAnswer;
        if (TimedOut(start, port.now(), timeout)) {
            replies.Ring->consume_through(replies.Cursor);
            read.Wait.Ring->consume_through(read.Wait.Cursor);
            return Proof::None;
        }
        if (!moved) watch.sleep_until(TimeOutTick(start, timeout));
    }
}
} // namespace

uint16_t InsertNode(Port &port, uint8_t node_id, DeviceTypeRead &device_type) {
    if (port.nodes().find(node_id) != nullptr) return DOV_NODE_USABLE;
    // The bit goes first, so that the receive thread files the node's answers.
    port.nodes().bitmap().set(node_id);
    // Only the wait's time-out means no answer (52): a driver's refusal of
    // a request comes back as it came, whatever its value.
    ReplyWait replies = PrepareFreshReplyWait(port, ReplyRing::NodeReplies);
    if (uint16_t code = SendStateRequest(port, node_id)) {
        port.nodes().bitmap().clear(node_id);
        return code;
    }
    const SdoTransferContext context(port, node_id);
    device_type.Request = Multiplexed(kUploadInitiate, kDeviceTypeIndex, 0);
    device_type.Wait = PrepareFreshReplyWait(port, ReplyRing::SdoResponses);
    if (uint16_t code = context.SendOnly(device_type.Request)) {
        port.nodes().bitmap().clear(node_id);
        return code;
    }
    DOV_Msg reply{};
    const Proof proof = await_presence(port, replies, context, device_type, reply);
    if (proof == Proof::None) {
        port.nodes().bitmap().clear(node_id);
        return DOV_ERR_NODE_NO_ANSWER;
    }
    device_type.Answered = proof == Proof::SdoAnswer;
    const uint8_t state = proof == Proof::NodeReply ? static_cast<uint8_t>(reply.Data[0] & 0x7F)
                                                    : uint8_t{kNmtPreOperational};
    ResetSdoSession(port, node_id);
    std::lock_guard lock(port.lists_mutex());
    port.nodes().insert(node_id, state);
    return DOV_OK;
}

uint16_t AddNode(Port &port, uint8_t node_id) {
    if (uint16_t check = CheckNode(port, node_id, ServiceClass::Nmt); check != DOV_ERR_NODE_UNKNOWN) return check;
    DeviceTypeRead device_type;
    if (uint16_t code = InsertNode(port, node_id, device_type)) return code;
    if (uint16_t check = CheckNode(port, node_id, ServiceClass::Sdo); check != DOV_NODE_USABLE) return check;
    NodeRecord &node = *port.nodes().find(node_id);
    if (!device_type.Answered) {
        // Proved by a node reply: the upload's answer is still to come.
        const SdoTransferContext context(port, node_id);
        if (uint16_t code = WaitSdoResponse(context, device_type.Wait, device_type.Request, device_type.Answer))
            return code;
    }

    struct CobIdObject {
        uint16_t Index;
        uint16_t Kind;
    };
    for (CobIdObject object : {CobIdObject{0x1005, kKindSync}, {0x1012, kKindTime}, {0x1014, kKindEmcy}}) {
        DOV_Msg response;
        if (uint16_t code = UploadObject(port, node_id, object.Index, 0, response)) return code;
        if (const uint32_t cob_id = ReadCobIdObject(response, object.Kind)) {
            if (uint16_t code = RegisterCobId(port, node_id, object.Kind, cob_id)) return code;
        }
    }
    if (uint16_t code = ScanPdos(port, node, PdoDirection::Receive)) return code;
    return ScanPdos(port, node, PdoDirection::Transmit);
}

uint16_t RemoveNode(Port &port, uint8_t node_id) {
    if (uint16_t check = CheckNode(port, node_id, ServiceClass::Nmt); check != DOV_NODE_USABLE) return check;
    return DeleteNode(port, node_id);
}

} // namespace tarnvik
