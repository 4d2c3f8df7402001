#include "master/runtime/raw_frames.h"

#include "master/runtime/canopen_names.h"
#include "master/runtime/frame.h"
#include "master/runtime/port.h"
#include "master/runtime/reply_wait.h"

namespace tarnvik {

bool IsSendableFrame(const DOV_Msg &msg) {
    if (msg.Format > 1 || msg.Rtr > 1 || msg.Dlc > kMaxDlc) return false;
    return msg.CobId <= (msg.Format == 0 ? kMaxStandardId : kMaxExtendedId);
}

uint16_t SendRawFrame(Port &port, const DOV_Msg &msg) {
    FrameData data{};
    const unsigned carried = msg.Rtr ? 0u : msg.Dlc; // a remote frame carries no data
    for (unsigned i = 0; i < carried; ++i) data[i] = msg.Data[i];
    return SendFrame(port.address(), ComposeFrame(msg.CobId, msg.Format, msg.Rtr, msg.Dlc, data));
}

void ListenFrames(Port &port, bool on) {
    if (MessageBufferSet *buffers = port.buffers()) buffers->Tap.listen(on);
}

uint16_t ReceiveRawFrame(Port &port, DOV_Msg &out, uint32_t timeout_ms, uint32_t lifecycle_calls, uint32_t &lost) {
    MessageBufferSet *buffers = port.buffers();
    lost = 0;
    if (buffers == nullptr) return DOV_ERR_TIMEOUT;
    FrameTap &tap = buffers->Tap;
    const uint32_t start = port.now();
    for (;;) {
        const platform::Event::Ticket ticket = tap.changed().ticket();
        uint32_t lost_now = 0;
        const bool taken = tap.take(out, lost_now);
        lost += lost_now;
        if (taken) return DOV_OK;
        if (timeout_ms == 0 || !tap.listening() || port.lifecycle_calls() != lifecycle_calls ||
            TimedOut(start, port.now(), timeout_ms))
            return DOV_ERR_TIMEOUT;
        port.clock().wait_until(tap.changed(), ticket, TimeOutTick(start, timeout_ms));
    }
}

} // namespace tarnvik
