// The 23 entry points of the driver. Each one is counted, may be made to
// fail (ZSim_FailNext / ZSim_FailAlways), and otherwise asks the simulated
// world.
#include <zandrel/sim.h>
#include <zandrel/zandrel.h>

#include "drivers/boards/world.h"
#include "drivers/entries/entry_faults.h"
#include "drivers/sim/bus.h"

using zandrel::sim::enter;
using zandrel::boards::world;

namespace {
// The world is made when the driver is loaded, so that a malformed port map
// and trace setting are reported at once and the buses have their stations
// before any traffic.
[[maybe_unused]] const bool world_at_load = (world(), true);
} // namespace

// Counts the call and returns an injected failure, if one is due.
#define ZSIM_ENTER(name)                                                                                               \
    if (const auto injected = enter(ZSIM_##name)) return *injected

extern "C" {

uint16_t ZANDREL_CALL CAN_GetDllVersion(void) {
    ZSIM_ENTER(CAN_GetDllVersion);
    return zandrel::boards::kDriverVersion;
}

uint16_t ZANDREL_CALL CAN_ActiveBoard(uint8_t board) {
    ZSIM_ENTER(CAN_ActiveBoard);
    return world().boards().activate(board);
}

uint16_t ZANDREL_CALL CAN_TotalBoard(void) {
    ZSIM_ENTER(CAN_TotalBoard);
    return world().boards().total_boards();
}

uint16_t ZANDREL_CALL CAN_BoardIsActive(uint8_t board) {
    ZSIM_ENTER(CAN_BoardIsActive);
    return world().boards().is_active(board) ? 1 : 0;
}

uint16_t ZANDREL_CALL CAN_Reset(uint8_t board, uint8_t port) {
    ZSIM_ENTER(CAN_Reset);
    return world().ports().reset_port(board, port);
}

uint16_t ZANDREL_CALL CAN_Init(uint8_t board, uint8_t port) {
    ZSIM_ENTER(CAN_Init);
    return world().init_port(board, port);
}

uint16_t ZANDREL_CALL CAN_Config(uint8_t board, uint8_t port, const uint8_t *config) {
    ZSIM_ENTER(CAN_Config);
    return world().configure(board, port, config);
}

uint16_t ZANDREL_CALL CAN_EnableRxIrq(uint8_t board, uint8_t port) {
    ZSIM_ENTER(CAN_EnableRxIrq);
    return world().ports().set_rx_irq(board, port, true);
}

uint16_t ZANDREL_CALL CAN_DisableRxIrq(uint8_t board, uint8_t port) {
    ZSIM_ENTER(CAN_DisableRxIrq);
    return world().ports().set_rx_irq(board, port, false);
}

uint16_t ZANDREL_CALL CAN_RxIrqStatus(uint8_t board, uint8_t port, uint8_t *enabled) {
    ZSIM_ENTER(CAN_RxIrqStatus);
    return world().ports().rx_irq_status(board, port, enabled);
}

uint16_t ZANDREL_CALL CAN_InstallIrq(uint8_t board) {
    ZSIM_ENTER(CAN_InstallIrq);
    return world().boards().install_irq(board);
}

uint16_t ZANDREL_CALL CAN_RemoveIrq(uint8_t board) {
    ZSIM_ENTER(CAN_RemoveIrq);
    return world().boards().remove_irq(board);
}

uint16_t ZANDREL_CALL CAN_IrqStatus(uint8_t board, uint8_t *installed) {
    ZSIM_ENTER(CAN_IrqStatus);
    return world().boards().irq_status(board, installed);
}

uint16_t ZANDREL_CALL CAN_Status(uint8_t board, uint8_t port, uint8_t *status) {
    ZSIM_ENTER(CAN_Status);
    return world().ports().status(board, port, status);
}

uint16_t ZANDREL_CALL CAN_SendMsg(uint8_t board, uint8_t port, const void *msg) {
    ZSIM_ENTER(CAN_SendMsg);
    return zandrel::sim::send_from_port(board, port, static_cast<const DOV_Msg *>(msg));
}

uint16_t ZANDREL_CALL CAN_RxMsgCount(uint8_t board, uint8_t port) {
    ZSIM_ENTER(CAN_RxMsgCount);
    return world().ports().rx_count(board, port);
}

uint16_t ZANDREL_CALL CAN_ReceiveMsg(uint8_t board, uint8_t port, void *msg) {
    ZSIM_ENTER(CAN_ReceiveMsg);
    return world().ports().receive(board, port, static_cast<DOV_Msg *>(msg));
}

uint16_t ZANDREL_CALL CAN_ClearSoftBuffer(uint8_t board, uint8_t port) {
    ZSIM_ENTER(CAN_ClearSoftBuffer);
    return world().ports().clear_rx(board, port);
}

uint16_t ZANDREL_CALL CAN_ClearDataOverrun(uint8_t board, uint8_t port) {
    ZSIM_ENTER(CAN_ClearDataOverrun);
    return world().ports().clear_overrun(board, port);
}

uint16_t ZANDREL_CALL CAN_OutputByte(uint8_t board, uint16_t offset, uint8_t value) {
    ZSIM_ENTER(CAN_OutputByte);
    return world().boards().output_byte(board, offset, value);
}

uint16_t ZANDREL_CALL CAN_InputByte(uint8_t board, uint16_t offset, uint8_t *value) {
    ZSIM_ENTER(CAN_InputByte);
    return world().boards().input_byte(board, offset, value);
}

uint16_t ZANDREL_CALL CAN_GetBoardInf(uint8_t board, uint8_t *port_count, uint16_t *version) {
    ZSIM_ENTER(CAN_GetBoardInf);
    return world().boards().board_info(board, port_count, version);
}

uint16_t ZANDREL_CALL CAN_CloseBoard(uint8_t board) {
    ZSIM_ENTER(CAN_CloseBoard);
    return world().close(board);
}

// The reception signal (optional entries): not counted, never made to fail.
// The plain build of the driver leaves them out (drivers/CMakeLists.txt).
#ifndef ZANDREL_WITHOUT_RECEPTION_SIGNAL
uint16_t ZANDREL_CALL ZDR_WaitRx(uint8_t board, uint8_t port, uint32_t timeout_ms) {
    return world().ports().wait_rx(board, port, timeout_ms);
}

uint16_t ZANDREL_CALL ZDR_WakeRx(uint8_t board, uint8_t port) { return world().ports().wake_rx(board, port); }
#endif

} // extern "C"
