// The 23 entry points of the driver. Each one is counted, may be made to
// fail (ZSim_FailNext / ZSim_FailAlways), and otherwise asks the simulated
// world.
#include <zandrel/sim.h>
#include <zandrel/zandrel.h>

#include "drivers/sim/bus.h"
#include "drivers/entries/entry_faults.h"
#include "drivers/boards/world.h"

using zandrel::sim::enter;
using zandrel::sim::world;

// Counts the call and returns an injected failure, if one is due.
#define ZSIM_ENTER(name)                                                                                               \
    if (const auto injected = enter(ZSIM_##name)) return *injected

extern "C" {

uint16_t ZANDREL_CALL CAN_GetDllVersion(void) {
    ZSIM_ENTER(CAN_GetDllVersion);
    return zandrel::sim::kDriverVersion;
}

uint16_t ZANDREL_CALL CAN_ActiveBoard(uint8_t board) {
    ZSIM_ENTER(CAN_ActiveBoard);
    return world().activate(board);
}

uint16_t ZANDREL_CALL CAN_TotalBoard(void) {
    ZSIM_ENTER(CAN_TotalBoard);
    return world().total_boards();
}

uint16_t ZANDREL_CALL CAN_BoardIsActive(uint8_t board) {
    ZSIM_ENTER(CAN_BoardIsActive);
    return world().is_active(board) ? 1 : 0;
}

uint16_t ZANDREL_CALL CAN_Reset(uint8_t board, uint8_t port) {
    ZSIM_ENTER(CAN_Reset);
    return world().reset_port(board, port);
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
    return world().set_rx_irq(board, port, true);
}

uint16_t ZANDREL_CALL CAN_DisableRxIrq(uint8_t board, uint8_t port) {
    ZSIM_ENTER(CAN_DisableRxIrq);
    return world().set_rx_irq(board, port, false);
}

uint16_t ZANDREL_CALL CAN_RxIrqStatus(uint8_t board, uint8_t port, uint8_t *enabled) {
    ZSIM_ENTER(CAN_RxIrqStatus);
    return world().rx_irq_status(board, port, enabled);
}

uint16_t ZANDREL_CALL CAN_InstallIrq(uint8_t board) {
    ZSIM_ENTER(CAN_InstallIrq);
    return world().install_irq(board);
}

uint16_t ZANDREL_CALL CAN_RemoveIrq(uint8_t board) {
    ZSIM_ENTER(CAN_RemoveIrq);
    return world().remove_irq(board);
}

uint16_t ZANDREL_CALL CAN_IrqStatus(uint8_t board, uint8_t *installed) {
    ZSIM_ENTER(CAN_IrqStatus);
    return world().irq_status(board, installed);
}

uint16_t ZANDREL_CALL CAN_Status(uint8_t board, uint8_t port, uint8_t *status) {
    ZSIM_ENTER(CAN_Status);
    return world().status(board, port, status);
}

uint16_t ZANDREL_CALL CAN_SendMsg(uint8_t board, uint8_t port, const void *msg) {
    ZSIM_ENTER(CAN_SendMsg);
    return zandrel::sim::send_from_port(board, port, static_cast<const DOV_Msg *>(msg));
}

uint16_t ZANDREL_CALL CAN_RxMsgCount(uint8_t board, uint8_t port) {
    ZSIM_ENTER(CAN_RxMsgCount);
    return world().rx_count(board, port);
}

uint16_t ZANDREL_CALL CAN_ReceiveMsg(uint8_t board, uint8_t port, void *msg) {
    ZSIM_ENTER(CAN_ReceiveMsg);
    return world().receive(board, port, static_cast<DOV_Msg *>(msg));
}

uint16_t ZANDREL_CALL CAN_ClearSoftBuffer(uint8_t board, uint8_t port) {
    ZSIM_ENTER(CAN_ClearSoftBuffer);
    return world().clear_rx(board, port);
}

uint16_t ZANDREL_CALL CAN_ClearDataOverrun(uint8_t board, uint8_t port) {
    ZSIM_ENTER(CAN_ClearDataOverrun);
    return world().clear_overrun(board, port);
}

uint16_t ZANDREL_CALL CAN_OutputByte(uint8_t board, uint16_t offset, uint8_t value) {
    ZSIM_ENTER(CAN_OutputByte);
    return world().output_byte(board, offset, value);
}

uint16_t ZANDREL_CALL CAN_InputByte(uint8_t board, uint16_t offset, uint8_t *value) {
    ZSIM_ENTER(CAN_InputByte);
    return world().input_byte(board, offset, value);
}

uint16_t ZANDREL_CALL CAN_GetBoardInf(uint8_t board, uint8_t *port_count, uint16_t *version) {
    ZSIM_ENTER(CAN_GetBoardInf);
    return world().board_info(board, port_count, version);
}

uint16_t ZANDREL_CALL CAN_CloseBoard(uint8_t board) {
    ZSIM_ENTER(CAN_CloseBoard);
    return world().close(board);
}

// The reception signal (optional entries): not counted, never made to fail.
// The plain build of the driver leaves them out (drivers/CMakeLists.txt).
#ifndef ZANDREL_WITHOUT_RECEPTION_SIGNAL
uint16_t ZANDREL_CALL ZDR_WaitRx(uint8_t board, uint8_t port, uint32_t timeout_ms) {
    return world().wait_rx(board, port, timeout_ms);
}

uint16_t ZANDREL_CALL ZDR_WakeRx(uint8_t board, uint8_t port) { return world().wake_rx(board, port); }
#endif

} // extern "C"
