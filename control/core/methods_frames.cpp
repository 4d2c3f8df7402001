// Methods of the raw frames beside the master's services: a frame sent as
// given, and copies of the frames the port receives.
#include <algorithm>

#include "control/core/control_codes.h"
#include "control/core/hex_pairs.h"
#include "control/core/library_binding.h"
#include "control/core/method_support.h"
#include "control/core/quelvar_methods.h"

namespace quelvar {
using namespace detail;

namespace {
bool is_byte(Short value) { return value >= 0 && value <= 0xFF; }
} // namespace

Short SendFrame(Short BoardNo, Short Port, Short Format, Long COBID, Short RTR, Short DLC, Bstr SData) {
    auto call = entry<Entry::SendFrame>();
    if (call == nullptr) return kCodeEntryMissing;
    // The record's fields are bytes: a value that is none is refused as the
    // library refuses one out of range, not cut to a low byte that may be valid.
    if (!is_byte(Format) || !is_byte(RTR) || !is_byte(DLC)) return result(DOV_ERR_ARGUMENT);
    DOV_Msg frame{};
    frame.Format = low_byte(Format);
    frame.CobId = bits(COBID);
    frame.Rtr = low_byte(RTR);
    frame.Dlc = low_byte(DLC);
    const auto data = pdo_hex_data(ansi_text(SData), std::min<std::size_t>(frame.Dlc, sizeof frame.Data));
    std::copy(data.begin(), data.end(), frame.Data);
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data(), &frame));
}

Short ListenFrames(Short BoardNo, Short Port, Short Listen) {
    auto call = entry<Entry::ListenFrames>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data(), Listen != 0 ? 1 : 0));
}

Short ReceiveFrame(Short BoardNo, Short Port, Long TimeoutMs, Bstr *RData, Long *Lost) {
    auto call = entry<Entry::ReceiveFrame>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    std::uint32_t lost = 0;
    const Short code =
        with_record_text(RData, [&](DOV_Msg *record) { return call(pa.data(), record, bits(TimeoutMs), &lost); });
    if (Lost != nullptr) *Lost = static_cast<Long>(lost);
    return code;
}

} // namespace quelvar
