/*
 * Zandrel: board driver interface for multi-port CAN boards.
 *
 * The master library binds these 23 entry points by name, in the order of
 * ZANDREL_ENTRY_POINTS, from "libZandrel.so" (Linux) or "Zandrel.dll"
 * (Windows). Boards are numbered 0..7, ports 1..4. Results are 16-bit,
 * 0 = success, unless stated otherwise. Message records are the 32-byte
 * DOV_Msg of <tarnvik/tarnvik.h> (format byte, COB-ID, RTR, DLC, data).
 *
 * Threads
 *   Every entry point may be called from any thread, concurrently, also for
 *   the same port: the master sends from its application, SYNC and guarding
 *   threads while its receive thread polls.
 */
#ifndef ZANDREL_ZANDREL_H
#define ZANDREL_ZANDREL_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define ZANDREL_CALL __stdcall
#else
#define ZANDREL_CALL
#endif

#if defined(_WIN32)
#define ZANDREL_EXPORT /* export names come from the module-definition file */
#else
#define ZANDREL_EXPORT __attribute__((visibility("default")))
#endif

/* The entry points, in binding order: X(result, name, parameter list).
 * One list declares the functions, and lets a caller declare, bind and clear
 * a table of pointers to them alike. */
#define ZANDREL_ENTRY_POINTS(X)                                                              \
    X(uint16_t, CAN_GetDllVersion, (void))                                                   \
    X(uint16_t, CAN_ActiveBoard, (uint8_t board))                                            \
    X(uint16_t, CAN_TotalBoard, (void))                                                      \
    X(uint16_t, CAN_BoardIsActive, (uint8_t board))                                          \
    X(uint16_t, CAN_Reset, (uint8_t board, uint8_t port))                                    \
    X(uint16_t, CAN_Init, (uint8_t board, uint8_t port))                                     \
    X(uint16_t, CAN_Config, (uint8_t board, uint8_t port, const uint8_t *config))            \
    X(uint16_t, CAN_EnableRxIrq, (uint8_t board, uint8_t port))                              \
    X(uint16_t, CAN_DisableRxIrq, (uint8_t board, uint8_t port))                             \
    X(uint16_t, CAN_RxIrqStatus, (uint8_t board, uint8_t port, uint8_t *enabled))            \
    X(uint16_t, CAN_InstallIrq, (uint8_t board))                                             \
    X(uint16_t, CAN_RemoveIrq, (uint8_t board))                                              \
    X(uint16_t, CAN_IrqStatus, (uint8_t board, uint8_t *installed))                          \
    X(uint16_t, CAN_Status, (uint8_t board, uint8_t port, uint8_t *status))                  \
    X(uint16_t, CAN_SendMsg, (uint8_t board, uint8_t port, const void *msg))                 \
    X(uint16_t, CAN_RxMsgCount, (uint8_t board, uint8_t port))                               \
    X(uint16_t, CAN_ReceiveMsg, (uint8_t board, uint8_t port, void *msg))                    \
    X(uint16_t, CAN_ClearSoftBuffer, (uint8_t board, uint8_t port))                          \
    X(uint16_t, CAN_ClearDataOverrun, (uint8_t board, uint8_t port))                         \
    X(uint16_t, CAN_OutputByte, (uint8_t board, uint16_t offset, uint8_t value))             \
    X(uint16_t, CAN_InputByte, (uint8_t board, uint16_t offset, uint8_t *value))             \
    X(uint16_t, CAN_GetBoardInf, (uint8_t board, uint8_t *port_count, uint16_t *version))    \
    X(uint16_t, CAN_CloseBoard, (uint8_t board))

#define ZANDREL_ENTRY_COUNT 23

/* Optional entry points, bound by name after the 23 above when a driver has
 * them; a driver without them is used as before (no message box). The master
 * uses the reception signal only when both of its entries are present.
 *
 * Reception signal
 *   ZDR_WaitRx(b, p, timeout_ms)  blocks until at least one frame waits in the
 *                                 port's receive FIFO, a wake is pending for the
 *                                 port (ZDR_WakeRx), or timeout_ms milliseconds
 *                                 passed. It consumes the pending wake.
 *                                 0 when frames wait on return;
 *                                 ZANDREL_ERR_RX_EMPTY when it returned for the
 *                                 time-out or a wake with nothing waiting; the
 *                                 driver's board/port codes at once for a port
 *                                 that cannot receive (no board, bad port, board
 *                                 not active, port not initialised).
 *                                 timeout_ms 0 only asks and never blocks.
 *   ZDR_WakeRx(b, p)              ends the port's current wait early, or, when
 *                                 nobody waits, the next one (one pending wake,
 *                                 not a count). 0, or the board/port codes.
 *   One thread waits per port (the master's receive thread); any thread may
 *   wake it. A frame filed into the FIFO by any path (bus, injection, a back
 *   end's reader) ends the wait. */
#define ZANDREL_OPTIONAL_ENTRY_POINTS(X)                                                     \
    X(uint16_t, ZDR_WaitRx, (uint8_t board, uint8_t port, uint32_t timeout_ms))              \
    X(uint16_t, ZDR_WakeRx, (uint8_t board, uint8_t port))

/*
 * What each entry point does
 *
 * CAN_GetDllVersion()            driver version, major in the high byte (not a code)
 * CAN_ActiveBoard(b)             activates board b
 * CAN_TotalBoard()               number of boards present (not a code)
 * CAN_BoardIsActive(b)           non-zero while board b is active (not a code)
 * CAN_Reset(b, p)                resets the port's controller; drops waiting frames
 * CAN_Init(b, p)                 prepares the port; needs an active board
 * CAN_Config(b, p, cfg)          9-byte record: acceptance code (4, LE),
 *                                acceptance mask (4, LE; a set bit = "don't care"),
 *                                baud index 1..8; needs an initialised port
 * CAN_EnableRxIrq / CAN_DisableRxIrq(b, p), CAN_RxIrqStatus(b, p, &on)
 * CAN_InstallIrq / CAN_RemoveIrq(b), CAN_IrqStatus(b, &installed)
 * CAN_Status(b, p, &status)      bit 0 receive overrun seen, bit 1 bus off
 * CAN_SendMsg(b, p, msg)         queues one frame for the bus
 * CAN_RxMsgCount(b, p)           number of frames waiting (not a code)
 * CAN_ReceiveMsg(b, p, msg)      takes the oldest waiting frame
 * CAN_ClearSoftBuffer(b, p)      drops every waiting frame
 * CAN_ClearDataOverrun(b, p)     clears the overrun flag and count
 * CAN_OutputByte / CAN_InputByte raw register access (the simulation keeps a
 *                                256-byte register file per board)
 * CAN_GetBoardInf(b, &ports, &version)
 * CAN_CloseBoard(b)              releases the board
 */

/* The driver's own result codes (outside the master library's code table). */
enum {
    ZANDREL_OK = 0,
    ZANDREL_ERR_NO_BOARD = 1001,       /* board number above 7, or no board fitted there */
    ZANDREL_ERR_NOT_ACTIVE = 1002,     /* the board has not been activated */
    ZANDREL_ERR_BAD_PORT = 1003,       /* port number outside 1..4 */
    ZANDREL_ERR_PORT_NOT_INIT = 1004,  /* CAN_Init was not called for the port */
    ZANDREL_ERR_BAUD = 1005,           /* baud index 0 or above 8 */
    ZANDREL_ERR_NOT_CONFIGURED = 1006, /* the port has no bit rate yet (CAN_Config) */
    ZANDREL_ERR_RX_EMPTY = 1007,       /* CAN_ReceiveMsg with no frame waiting */
    ZANDREL_ERR_NULL = 1008,           /* a required pointer is null */
    ZANDREL_ERR_IRQ = 1009,            /* interrupt handling not installed / already installed */
    ZANDREL_ERR_BAD_FRAME = 1010       /* DLC above 8, or identifier too wide for its format */
};

#ifdef __cplusplus
extern "C" {
#endif

#define ZANDREL_DECLARE_ENTRY(result, name, params) ZANDREL_EXPORT result ZANDREL_CALL name params;
ZANDREL_ENTRY_POINTS(ZANDREL_DECLARE_ENTRY)
ZANDREL_OPTIONAL_ENTRY_POINTS(ZANDREL_DECLARE_ENTRY)
#undef ZANDREL_DECLARE_ENTRY

#ifdef __cplusplus
}
#endif

#endif /* ZANDREL_ZANDREL_H */
