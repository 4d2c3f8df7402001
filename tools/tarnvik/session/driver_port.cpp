#include "session/driver_port.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "command_line/exit_status.h"
#include "zandrel/sim.h"
#include "zandrel/zandrel.h"

namespace cli {

uint16_t DriverPort::Configure(uint8_t baud_index) {
    const uint8_t config[DOV_CONFIG_SIZE] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, baud_index};
    return CAN_Config(board_, port_, config);
}

uint16_t DriverPort::Send(const DOV_Msg &frame, uint32_t patience_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
    for (;;) {
        const uint16_t code = CAN_SendMsg(board_, port_, &frame);
        // A full transmit queue drains at the bus's pace.
        if (code != ZSIM_ERR_TX_FULL || std::chrono::steady_clock::now() >= end) return code;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool DriverPort::Receive(DOV_Msg &frame, uint32_t timeout_ms) {
    if (CAN_RxMsgCount(board_, port_) == 0) {
        const uint16_t waited = ZDR_WaitRx(board_, port_, timeout_ms);
        if (waited == ZANDREL_ERR_RX_EMPTY) return false;
        if (waited != ZANDREL_OK)
            Fail(Exit::Driver, "board " + std::to_string(board_) + " port " + std::to_string(port_) + ": " +
                                   CodeText(waited));
    }
    const uint16_t code = CAN_ReceiveMsg(board_, port_, &frame);
    if (code == ZANDREL_ERR_RX_EMPTY) return false;
    if (code != ZANDREL_OK)
        Fail(Exit::Driver, "board " + std::to_string(board_) + " port " + std::to_string(port_) + ": " + CodeText(code));
    return true;
}

void DriverPort::Drop() { CAN_ClearSoftBuffer(board_, port_); }

DOV_Msg MakeFrame(uint32_t cob_id, const uint8_t *data, uint8_t dlc, bool remote) {
    DOV_Msg frame{};
    frame.Format = cob_id > 0x7FF ? 1 : 0;
    frame.CobId = cob_id;
    frame.Rtr = remote ? 1 : 0;
    frame.Dlc = dlc;
    if (data && !remote) std::memcpy(frame.Data, data, dlc > 8 ? 8 : dlc);
    return frame;
}

} // namespace cli
