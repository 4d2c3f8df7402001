#include "master/network/node_scan.h"

#include <zandrel/sim.h>
#include <zandrel/zandrel.h>

#include "master/network/nmt.h"
#include "master/runtime/frame.h"
#include "master/runtime/port.h"
#include "master/runtime/reply_wait.h"
#include "master/sdo/sdo_protocol.h"

namespace tarnvik {
namespace {
// A transmit queue that is full drains at the bus's pace: the frame is
// offered again each millisecond, for at most this long.
constexpr uint32_t kQueueFullPatienceMs = 1000;

bool queue_full(uint16_t code) { return code == ZANDREL_ERR_TX_FULL || code == ZSIM_ERR_TX_FULL; }

uint16_t send_patiently(Port &port, const DOV_Msg &frame) {
    const uint32_t start = port.now();
    for (;;) {
        const uint16_t code = SendFrame(port.address(), frame);
        if (!queue_full(code) || TimedOut(start, port.now(), kQueueFullPatienceMs)) return code;
        PauseOnPortClock(port, 1);
    }
}

DOV_Msg device_type_upload(uint8_t id) {
    FrameData data{};
    data[0] = kUploadInitiate;
    PutLe16(data.data() + 1, 0x1000);
    return ComposeFrame(kSdoRequestBase + id, 0, 0, 8, data);
}

// Notes what a frame tells of a probed id; true when it was its first SDO
// answer. A segmented upload it opened is ended with a client abort.
bool note(Port &port, const DOV_Msg &msg, const std::array<bool, 128> &probed, ScanResults &found) {
    if (msg.Format != 0 || msg.Rtr != 0 || msg.Dlc == 0) return false;
    const uint32_t cob_id = msg.CobId;
    if (cob_id > kNodeGuardBase && cob_id <= kNodeGuardBase + kMaxNodeId) {
        const auto id = static_cast<uint8_t>(cob_id - kNodeGuardBase);
        if (!probed[id]) return false;
        NodeFound &node = found[id];
        node.Answers |= DOV_SCAN_ERROR_CONTROL;
        const uint8_t state = msg.Data[0] & static_cast<uint8_t>(~kGuardToggle);
        // After its boot-up a node is pre-operational.
        node.State = state == kNmtBootUp ? static_cast<uint8_t>(kNmtPreOperational) : state;
        return false;
    }
    if (cob_id <= kSdoResponseBase || cob_id > kSdoResponseBase + kMaxNodeId || msg.Dlc < 4) return false;
    const auto id = static_cast<uint8_t>(cob_id - kSdoResponseBase);
    if (!probed[id] || ReadLe16(msg.Data + 1) != 0x1000 || msg.Data[3] != 0) return false;
    NodeFound &node = found[id];
    if (node.Answers & DOV_SCAN_SDO) return false;
    node.Answers |= DOV_SCAN_SDO;
    const uint8_t command = msg.Data[0];
    if (command == kSdoAbort) {
        node.Answers |= DOV_SCAN_SDO_ABORT;
    } else if ((command & 0xE2) == 0x40) {
        // A segmented answer: the node waits for segments nobody asks for.
        FrameData abort{};
        abort[0] = kSdoAbort;
        PutLe32(abort.data() + 4, kAbortGeneralError);
        (void)SendFrame(port.address(), ComposeFrame(kSdoRequestBase + id, 0, 0, 8, abort));
    } else if ((command & 0xE2) == 0x42) {
        // Expedited: the bytes its size bits say, as far as the DLC holds them.
        const unsigned carried = 4 - ((command & 0x01) ? ExpeditedUnused(command) : 0);
        const unsigned held = msg.Dlc > 4 ? msg.Dlc - 4u : 0u;
        uint32_t value = 0;
        for (unsigned i = 0; i < carried && i < held; ++i) value |= static_cast<uint32_t>(msg.Data[4 + i]) << (8 * i);
        node.DeviceType = value;
    }
    return true;
}
} // namespace

uint16_t ScanNodes(Port &port, const std::vector<uint8_t> &ids, uint32_t timeout_ms, ScanResults &found) {
    found = ScanResults{};
    MessageBufferSet *buffers = port.buffers();
    if (buffers == nullptr) return DOV_ERR_NOT_RUNNING;
    std::array<bool, 128> probed{};
    for (uint8_t id : ids) probed[id] = true;
    FrameTap &tap = buffers->ScanTap;
    tap.listen(true);
    uint16_t result = DOV_OK;
    size_t unanswered = 0;
    for (uint8_t id = 1; id <= kMaxNodeId; ++id) unanswered += probed[id] ? 1 : 0;

    const auto collect = [&] {
        DOV_Msg msg{};
        uint32_t lost = 0;
        while (tap.take(msg, lost))
            if (note(port, msg, probed, found)) --unanswered;
    };
    for (uint8_t id = 1; id <= kMaxNodeId && result == DOV_OK; ++id) {
        if (!probed[id]) continue;
        result = send_patiently(port, ComposeFrame(kNodeGuardBase + id, 0, 1, 1, FrameData{}));
        if (result == DOV_OK) result = send_patiently(port, device_type_upload(id));
        collect();
    }
    const uint32_t start = port.now();
    while (result == DOV_OK && unanswered != 0 && !TimedOut(start, port.now(), timeout_ms)) {
        const platform::Event::Ticket ticket = tap.changed().ticket();
        collect();
        if (unanswered == 0) break;
        port.clock().wait_until(tap.changed(), ticket, TimeOutTick(start, timeout_ms));
    }
    collect();
    tap.listen(false);
    // The answers of known nodes were filed for the SDO services as well:
    // none may pass for the answer to a later request.
    for (ReplyRing ring : {ReplyRing::SdoResponses, ReplyRing::NodeReplies}) (void)PrepareFreshReplyWait(port, ring);
    return result;
}

} // namespace tarnvik
