/*
 * Zandrel: board driver interface for multi-port CAN boards.
 *
 * The master library binds these 23 entry points by name, in the order of
 * ZANDREL_ENTRY_POINTS, from "libZandrel.so" (Linux) or "Zandrel.dll"
 * (Windows). Boards are numbered 0..7, ports 1..4. Results are 16-bit,
 * 0 = success, unless stated otherwise. Message records are the 32-byte
 * DOV_Msg of <zandrel/message_record.h> (format byte, COB-ID, RTR, DLC, data).
 *
 * Ports and their back ends
 *   Every port is a simulated CAN controller on a simulated bus (<zandrel/sim.h>)
 *   unless the port map names it as a real one: a serial-line adapter speaking
 *   the SLCAN (Lawicel) ASCII protocol, or a SocketCAN interface (Linux).
 *   The same 23 entry points serve both; the master cannot tell them apart.
 *
 * Port map: the environment variable ZANDREL_PORTS, read once when the
 * driver is loaded
 *   map     = [ entry *( "," entry ) ]
 *   entry   = board "." port "=" kind [ ":" channel ] [ "@" speed ]
 *   board   = "0".."7"             port = "1".."4"
 *   kind    = "sim" | "slcan" | "socketcan"          (lower case)
 *   channel = the serial device for slcan ("/dev/ttyACM0", "/dev/pts/3",
 *             "COM5", or "\\.\COM12" as it is), the interface for socketcan
 *             ("can0", at most 15 characters); it runs to the last "@" and
 *             cannot hold ","
 *   speed   = serial line speed in bit/s, slcan only; default 115200
 *             (POSIX: one of the standard speeds 1200 .. 4000000)
 *   Blanks around an entry are ignored. sim takes neither channel nor
 *   speed; socketcan takes no speed (see CAN_Config).
 *   Example: ZANDREL_PORTS="0.1=slcan:/dev/ttyACM0@115200,0.2=socketcan:can1"
 *   Ports the map does not name, and all ports when it is unset or empty,
 *   are simulated. A board the map names is fitted (CAN_TotalBoard counts
 *   it). A malformed entry is reported in one line on standard error naming
 *   it, and its board's CAN_ActiveBoard fails with ZANDREL_ERR_PORT_MAP
 *   (every board's, when the board number itself cannot be read); the other
 *   entries stay in force.
 *
 * How a real port answers the entry points (the checks of <zandrel/sim.h>
 * apply first, in the same order)
 *   CAN_Init        opens the device (a repeated CAN_Init keeps it open);
 *                   ZANDREL_ERR_DEVICE, with a line on standard error, when it
 *                   cannot be opened. The adapter stays closed (no frames).
 *   CAN_Config      SLCAN: writes "C", the S command of the baud index, "O"
 *                   (each ended by a carriage return). SocketCAN: records the
 *                   index only: the bit rate of an interface is the system's
 *                   (ip link set can0 type can bitrate 500000); the filter is
 *                   also given to the kernel. A device that was lost is opened
 *                   again first (ZANDREL_ERR_DEVICE_LOST when that fails).
 *                   From here on the port receives.
 *   acceptance      code and mask are applied by the driver to every frame
 *                   received, as on a simulated port (an adapter's own filter
 *                   is left open: many clones ignore M/m).
 *   CAN_SendMsg     queues the frame for the device and returns;
 *                   ZANDREL_ERR_TX_FULL while 1024 frames wait for it
 *                   (SLCAN), or the socket's send queue is full (SocketCAN);
 *                   ZANDREL_ERR_DEVICE_LOST once the device is gone.
 *   CAN_Status      bit 1 while the device is gone (adapter unplugged, pty
 *                   closed, socket shut) or the controller is bus off
 *                   (SocketCAN error frames; cleared by a restart); bit 0
 *                   after frames were lost to a full receive FIFO (or the
 *                   controller's own overflow), as on a simulated port.
 *   CAN_CloseBoard  writes "C" (SLCAN) and closes the board's devices; so
 *                   does ZSim_Reset for every board. CAN_Reset and
 *                   CAN_ClearSoftBuffer drop the waiting frames only.
 *   Frames arrive through a reader thread per port into the port's receive
 *   FIFO (1024 frames); the reception signal below works alike.
 *
 * SLCAN baud index (byte 8 of the configuration record) to S command
 *   1 10 kbit/s S0   2 20 kbit/s S1   3 50 kbit/s S2    4 125 kbit/s S4
 *   5 250 kbit/s S5  6 500 kbit/s S6  7 800 kbit/s S7   8 1 Mbit/s S8
 *   Frames: t/T (11-/29-bit data), r/R (remote), DLC 0..8, upper-case hex;
 *   received bytes beyond the DLC read as 0. Adapter answers (\r, z, Z, \a),
 *   other answers, garbage and partial lines are skipped; the frame after
 *   them is kept.
 *
 * Bus trace: ZANDREL_TRACE=path writes every frame sent and received on every
 *   port, simulated or real, to the file in the candump log format
 *   ("(1700000000.123456) b0p1 123#11223344", R for remote frames, interface
 *   b<board>p<port>); buffered, flushed when a board is closed and at exit.
 *
 * Threads
 *   Every entry point may be called from any thread, concurrently, also for
 *   the same port: the master sends from its application, SYNC and guarding
 *   threads while its receive thread polls. A board's CAN_ActiveBoard,
 *   CAN_Init, CAN_Config and CAN_CloseBoard should not race each other (the
 *   driver stays consistent, but which one wins is not defined). Entry
 *   points never wait for a device: sending queues (SLCAN) or writes without
 *   waiting (SocketCAN), receiving takes from the FIFO; only CAN_Init
 *   (opening), CAN_Config (a lost device reopened) and CAN_CloseBoard (up to
 *   half a second to write what is queued) may take longer.
 *   Each real port has a reader thread (and, for SLCAN, a writer thread),
 *   started by CAN_Init and ended by CAN_CloseBoard; they never call the
 *   application.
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
 *   One thread waits per port (the master's receive thread, or the thread of
 *   a node-level call that waits for an answer while the receive thread
 *   stands aside); any thread may wake it. A frame filed into the FIFO by any path (bus, injection, a back
 *   end's reader) ends the wait. */
#define ZANDREL_OPTIONAL_ENTRY_POINTS(X)                                                     \
    X(uint16_t, ZDR_WaitRx, (uint8_t board, uint8_t port, uint32_t timeout_ms))              \
    X(uint16_t, ZDR_WakeRx, (uint8_t board, uint8_t port))
/* A frame that a real port's reader files ends its wait as any other does;
 * a lost device does not (the wait runs to its time-out). A second build of
 * the driver, bin/plain-driver/, lacks both entries (for testing the
 * master's plain receive pass). */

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
    ZANDREL_ERR_BAD_FRAME = 1010,      /* DLC above 8, or identifier too wide for its format */
    /* Real ports (see "Ports and their back ends" above) */
    ZANDREL_ERR_PORT_MAP = 1011,       /* CAN_ActiveBoard: ZANDREL_PORTS has a malformed entry for the board */
    ZANDREL_ERR_DEVICE = 1012,         /* CAN_Init: the port's serial device or SocketCAN interface cannot be opened */
    ZANDREL_ERR_DEVICE_LOST = 1013,    /* the device is gone (unplugged, pty closed, socket shut); CAN_Config reopens */
    ZANDREL_ERR_TX_FULL = 1014,        /* CAN_SendMsg: the device has not taken the frames queued for it yet */
    ZANDREL_ERR_PORT_OPEN = 1015       /* ZSim_MapPort: the port is initialised; its mapping cannot change now */
};

#ifdef __cplusplus
extern "C" {
#endif

#define ZANDREL_DECLARE_ENTRY(result, name, params) ZANDREL_EXPORT result ZANDREL_CALL name params;
ZANDREL_ENTRY_POINTS(ZANDREL_DECLARE_ENTRY)
#ifndef ZANDREL_WITHOUT_RECEPTION_SIGNAL
ZANDREL_OPTIONAL_ENTRY_POINTS(ZANDREL_DECLARE_ENTRY)
#endif
#undef ZANDREL_DECLARE_ENTRY

#ifdef __cplusplus
}
#endif

#endif /* ZANDREL_ZANDREL_H */
