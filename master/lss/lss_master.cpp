#include "master/lss/lss_master.h"

#include <iterator>

#include "master/lss/lss_settings.h"
#include "master/runtime/frame.h"
#include "master/runtime/reply_wait.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {
namespace {
using lss::LssAddress;

// Every LSS request is an 11-bit data frame of 8 bytes on 0x7E5.
uint16_t send_request(Port &port, const FrameData &data) {
    return SendFrame(port.address(), ComposeFrame(kLssRequestId, 0, 0, kMaxDlc, data));
}

FrameData request_with_value(uint8_t command, uint32_t value) {
    FrameData data{command};
    PutLe32(&data[1], value);
    return data;
}

// An answer with `command` and at least `length` data bytes (what the
// caller reads of it).
bool is_answer(const DOV_Msg &record, uint8_t command, uint8_t length) {
    return record.CobId == kLssResponseId && record.Dlc >= length && record.Data[0] == command;
}

// Sends the request and waits up to `timeout_ms` for its answer; only
// answers filed after the request count. 0 with the answer, 100, or the
// driver's code.
uint16_t exchange(Port &port, const FrameData &request, uint8_t answer, uint8_t length, uint16_t timeout_ms,
                  DOV_Msg &out) {
    const ReplyWait wait = PrepareFreshReplyWait(port, ReplyRing::LssAnswers);
    if (uint16_t code = send_request(port, request)) return code;
    return WaitInRing(port, wait, timeout_ms, out,
                      [&](const DOV_Msg &record) { return is_answer(record, answer, length); });
}

// The services that several slaves may answer (a Fastscan step, identify):
// after the first answer, the others are let in until the bus has been quiet
// for a while, so that none of them passes for the answer to the next
// request. Slaves answer at once; a tenth of the scan time-out is ample.
uint16_t exchange_with_many(Port &port, const FrameData &request, uint8_t answer, DOV_Msg &out) {
    const uint16_t scan_ms = LssTimeoutsOf(port.address()).ScanMs;
    if (uint16_t code = exchange(port, request, answer, 1, scan_ms, out)) return code;
    const uint32_t quiet_ms = scan_ms / 10 != 0 ? scan_ms / 10 : 1;
    DOV_Msg straggler;
    while (WaitInRing(port, PrepareReplyWait(port, ReplyRing::LssAnswers), quiet_ms, straggler,
                      [](const DOV_Msg &record) { return record.CobId == kLssResponseId; }) == DOV_OK) {
    }
    return DOV_OK;
}

uint16_t confirmed(Port &port, const FrameData &request, LssConfirmation &confirmation) {
    DOV_Msg answer;
    if (uint16_t code = exchange(port, request, request[0], 3, LssTimeoutsOf(port.address()).AnswerMs, answer))
        return code;
    confirmation = {answer.Data[1], answer.Data[2]};
    return confirmation.ErrorCode == lss::kConfirmOk ? uint16_t{DOV_OK} : uint16_t{DOV_LSS_REFUSED};
}

// One Fastscan step: does a slave answer IDNumber, BitChecked, LSSSub,
// LSSNext? 0 yes, 100 no, or the driver's code.
uint16_t fastscan_step(Port &port, uint32_t id_number, uint8_t bit_checked, uint8_t sub, uint8_t next) {
    FrameData request = request_with_value(lss::kFastscan, id_number);
    request[5] = bit_checked;
    request[6] = sub;
    request[7] = next;
    DOV_Msg answer;
    return exchange_with_many(port, request, lss::kIdentifySlaveAnswer, answer);
}
} // namespace

uint16_t LssSwitchGlobal(Port &port, uint8_t mode) {
    if (mode != lss::kModeWaiting && mode != lss::kModeConfiguration) return DOV_ERR_ARGUMENT;
    return send_request(port, FrameData{lss::kSwitchStateGlobal, mode});
}

uint16_t LssSwitchSelective(Port &port, const LssAddress &address) {
    // The first three parts are not answered; the slave that matches all
    // four answers the last.
    for (uint8_t part = 0; part + 1 < lss::kLssNumbers; ++part)
        if (uint16_t code = send_request(port, request_with_value(lss::kSwitchSelectiveVendor + part, address[part])))
            return code;
    DOV_Msg answer;
    return exchange(port, request_with_value(lss::kSwitchSelectiveVendor + 3, address[3]), lss::kSwitchSelectiveAnswer,
                    1, LssTimeoutsOf(port.address()).AnswerMs, answer);
}

uint16_t LssConfigureNodeId(Port &port, uint8_t node_id, LssConfirmation &confirmation) {
    if (!IsSlaveId(node_id) && node_id != lss::kUnconfiguredNodeId) return DOV_ERR_ARGUMENT;
    return confirmed(port, FrameData{lss::kConfigureNodeId, node_id}, confirmation);
}

uint16_t LssConfigureBitTiming(Port &port, uint8_t table, uint8_t index, LssConfirmation &confirmation) {
    return confirmed(port, FrameData{lss::kConfigureBitTiming, table, index}, confirmation);
}

uint16_t LssStoreConfiguration(Port &port, LssConfirmation &confirmation) {
    return confirmed(port, FrameData{lss::kStoreConfiguration}, confirmation);
}

uint16_t LssActivateBitTiming(Port &port, uint16_t switch_delay_ms) {
    FrameData request{lss::kActivateBitTiming};
    PutLe16(&request[1], switch_delay_ms);
    return send_request(port, request);
}

uint16_t LssInquire(Port &port, uint8_t item, uint32_t &value) {
    if (item >= kLssInquireItems) return DOV_ERR_ARGUMENT;
    const auto command = static_cast<uint8_t>(lss::kInquireVendor + item);
    const bool node_id = command == lss::kInquireNodeId;
    DOV_Msg answer;
    if (uint16_t code = exchange(port, FrameData{command}, command, node_id ? 2 : 5,
                                 LssTimeoutsOf(port.address()).AnswerMs, answer))
        return code;
    value = node_id ? answer.Data[1] : ReadLe32(&answer.Data[1]);
    return DOV_OK;
}

uint16_t LssIdentifyRemoteSlave(Port &port, uint32_t vendor, uint32_t product, uint32_t revision_low,
                                uint32_t revision_high, uint32_t serial_low, uint32_t serial_high) {
    const uint32_t values[] = {vendor, product, revision_low, revision_high, serial_low, serial_high};
    for (std::size_t i = 0; i + 1 < std::size(values); ++i)
        if (uint16_t code = send_request(port, request_with_value(static_cast<uint8_t>(lss::kIdentifyVendor + i), values[i]))) return code;
    DOV_Msg answer;
    return exchange_with_many(port, request_with_value(lss::kIdentifyVendor + 5, serial_high),
                              lss::kIdentifySlaveAnswer, answer);
}

uint16_t LssIdentifyNonConfigured(Port &port) {
    DOV_Msg answer;
    return exchange_with_many(port, FrameData{lss::kIdentifyNonConfigured}, lss::kNonConfiguredAnswer, answer);
}

uint16_t LssFastscan(Port &port, const LssAddress &known, uint8_t known_mask, LssAddress &found) {
    // Every non-configured slave in waiting state answers the reset and
    // starts comparing its vendor-id.
    if (uint16_t code = fastscan_step(port, 0, lss::kFastscanReset, 0, 0)) return code;
    LssAddress address{};
    for (uint8_t sub = 0; sub < lss::kLssNumbers; ++sub) {
        const bool is_known = (known_mask >> sub & 1) != 0;
        uint32_t id_number = is_known ? known[sub] : 0;
        if (!is_known) {
            // Bit by bit from the top: a slave whose bits so far match, with
            // this one 0, answers; silence means the bit is 1.
            for (int bit = 31; bit >= 0; --bit) {
                const uint16_t code = fastscan_step(port, id_number, static_cast<uint8_t>(bit), sub, sub);
                if (code == DOV_ERR_TIMEOUT) id_number |= uint32_t{1} << bit;
                else if (code != DOV_OK) return code;
            }
        }
        // The whole number, with the part the slave compares next: after the
        // serial number the slave that matched all four enters the
        // configuration state.
        const auto next = static_cast<uint8_t>((sub + 1) % lss::kLssNumbers);
        const uint16_t code = fastscan_step(port, id_number, 0, sub, next);
        if (code == DOV_ERR_TIMEOUT) return is_known ? uint16_t{DOV_ERR_TIMEOUT} : uint16_t{DOV_ERR_LSS_SCAN_LOST};
        if (code != DOV_OK) return code;
        address[sub] = id_number;
    }
    found = address;
    return DOV_OK;
}

} // namespace tarnvik
