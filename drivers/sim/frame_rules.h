// What the simulated controllers accept as a CAN frame, and their
// acceptance filter.
#pragma once

#include <cstdint>

#include <zandrel/message_record.h>
#include <zandrel/zandrel.h>

#include "canopen/frame.h"

namespace zandrel::sim {

using canopen::kMaxExtendedId;
using canopen::kMaxStandardId;

// 0, ZANDREL_ERR_NULL, or ZANDREL_ERR_BAD_FRAME for a DLC above 8, a format
// byte other than 0 (11-bit) or 1 (29-bit), or an identifier too wide for
// its format.
inline uint16_t check_frame(const DOV_Msg *msg) {
    if (!msg) return ZANDREL_ERR_NULL;
    if (msg->Dlc > 8 || msg->Format > 1) return ZANDREL_ERR_BAD_FRAME;
    const uint32_t widest = msg->Format == 0 ? kMaxStandardId : kMaxExtendedId;
    return msg->CobId > widest ? ZANDREL_ERR_BAD_FRAME : ZANDREL_OK;
}

// A set mask bit means "don't care"; every other bit must equal the code.
inline bool accepts(uint32_t acc_code, uint32_t acc_mask, uint32_t cob_id) {
    return ((cob_id ^ acc_code) & ~acc_mask) == 0;
}

} // namespace zandrel::sim
