/*
 * Simulation control of the simulated Zandrel board.
 *
 * The simulated driver models up to 8 boards with 4 CAN ports each. Every
 * port is a CAN controller attached to one simulated bus: frames a port sends
 * go onto its bus and reach every other port on that bus (into its bounded
 * receive FIFO, after the acceptance filter) and every responder attached to
 * the bus. Responders stand for the other devices on the bus (simulated
 * CANopen slaves, a second SYNC producer, ...) and may put frames on the bus
 * themselves.
 *
 * By default (after ZSim_Reset, and before any call): boards 0 and 1 are
 * fitted (and every board the port map names), none is active, port p of board b is alone on bus b * 4 + p
 * (1..32), every bus instant, no responders, no injected failures, all
 * counters zero.
 *
 * How the simulated driver answers its entry points
 *   Checks run in this order, and the first that fails gives the code:
 *   board above 7 or not fitted (ZANDREL_ERR_NO_BOARD); port outside 1..4
 *   (ZANDREL_ERR_BAD_PORT); a required pointer null (ZANDREL_ERR_NULL); board
 *   not active (ZANDREL_ERR_NOT_ACTIVE); port not initialised
 *   (ZANDREL_ERR_PORT_NOT_INIT); then what the entry point itself checks.
 *   - CAN_ActiveBoard, CAN_InstallIrq, CAN_Init: repeating them is harmless;
 *     a repeated CAN_Init keeps the port's configuration and waiting frames.
 *     CAN_InstallIrq and CAN_Init need an active board.
 *   - CAN_BoardIsActive: 1 while active, 0 otherwise (also for a board that
 *     is not fitted or above 7).
 *   - CAN_IrqStatus, CAN_GetBoardInf: need a fitted board only.
 *   - CAN_RemoveIrq: active board; ZANDREL_ERR_IRQ when nothing is installed.
 *   - CAN_CloseBoard: a fitted board, active or not: inactive afterwards, its
 *     interrupt handling removed, every port uninitialised with its
 *     configuration and waiting frames dropped (sent logs are kept).
 *   - CAN_Config: initialised port; baud index (byte 8) 0 or above 8:
 *     ZANDREL_ERR_BAUD, nothing changed. May be repeated; waiting frames stay.
 *   - CAN_Reset, CAN_ClearSoftBuffer: initialised port; drop the waiting
 *     frames; configuration and overrun count stay.
 *   - CAN_EnableRxIrq, CAN_DisableRxIrq, CAN_RxIrqStatus, CAN_Status,
 *     CAN_ClearDataOverrun: initialised port. Receive interrupts are off after
 *     CAN_Init; the flag does not gate reception. CAN_Status bit 0 is set
 *     while the overrun count is not zero.
 *   - CAN_SendMsg: initialised port with a bit rate (CAN_Config), else
 *     ZANDREL_ERR_NOT_CONFIGURED; then ZANDREL_ERR_BAD_FRAME for DLC above 8,
 *     a format byte other than 0 or 1, or an identifier above 0x7FF (format 0)
 *     or 0x1FFFFFFF (format 1). The whole 32-byte record travels unchanged.
 *     On a timed bus (ZSim_SetBusBitRate) it returns as soon as the frame is
 *     queued, and ZSIM_ERR_TX_FULL while ZSIM_TX_QUEUE_DEPTH frames of the
 *     port still wait for the wire (that frame is neither sent nor logged).
 *   - CAN_RxMsgCount: frames waiting; 0 for anything invalid.
 *   - CAN_ReceiveMsg: initialised port; ZANDREL_ERR_RX_EMPTY when nothing
 *     waits; else copies the oldest waiting record.
 *   - CAN_OutputByte, CAN_InputByte: active board; the 256-byte register
 *     file decodes the low 8 bits of the offset.
 *   - CAN_GetDllVersion, CAN_GetBoardInf: version 0x0100; 4 ports per board.
 *   A port takes part in bus traffic (receives, and may send) while its board
 *   is active and it is initialised and configured. A full receive FIFO loses
 *   the new frame and counts an overrun.
 *
 * Time on the wire
 *   By default a bus delivers a frame at once, before the call that sent it
 *   returns. A bus given a bit rate (ZSim_SetBusBitRate) carries one frame at
 *   a time, as a real bus does: a frame waits until the bus is free, then
 *   takes its bit time (ZSim_FrameBits: frame, stuff bits and intermission),
 *   and only then reaches the other ports (a wait on the reception signal
 *   ends as its last bit passes) and the responders (from the simulation's
 *   wire thread). What a responder sends at once in answer to a frame from
 *   the wire goes on it from the moment that frame ended, as a device that
 *   answers at once would, however late the wire thread came to it. Frames
 *   go on the wire in the order they were handed over, whoever sent them
 *   (there is no arbitration by identifier), so every sender's frames keep
 *   their order. A frame handed over is delivered even if its port is reset
 *   or closed meanwhile; ZSim_Reset drops the frames still waiting. The sent
 *   log keeps the time a frame was handed over.
 *
 * Threads
 *   Every function may be called from any thread, concurrently with the
 *   driver's entry points. Responder callbacks run on the thread that put the
 *   frame on the bus (a master thread inside CAN_SendMsg, or the thread that
 *   called ZSim_BusTransmit), on the wire thread (frames of a timed bus) or
 *   on the simulation clock thread (on_tick); callbacks of one responder
 *   never run at the same time. They may call ZSim_BusTransmit, the driver's
 *   entry points and the other ZSim_* functions except ZSim_Reset and
 *   ZSim_RemoveResponder of themselves (two responders removing each other
 *   from their callbacks at the same time would wait for each other); they
 *   must not block. Frames transmitted from a callback are delivered after
 *   the callback returns (after every responder has seen the frame being
 *   delivered), in order; on a timed bus they are handed over then. No lock
 *   of the simulation is held while a callback runs.
 */
#ifndef ZANDREL_SIM_H
#define ZANDREL_SIM_H

#include <stdint.h>

#include <zandrel/message_record.h>
#include <zandrel/zandrel.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Entry-point identifiers for failure injection and call counting, in the
 * order of ZANDREL_ENTRY_POINTS: ZSIM_CAN_GetDllVersion = 0 ... */
#define ZSIM_ENTRY_ID(result, name, params) ZSIM_##name,
enum ZSimEntry { ZANDREL_ENTRY_POINTS(ZSIM_ENTRY_ID) ZSIM_ENTRY_COUNT };
#undef ZSIM_ENTRY_ID

#define ZSIM_BUS_COUNT 64      /* buses 1..64 */
#define ZSIM_RX_FIFO_DEPTH 1024 /* frames a port's receive FIFO holds */
#define ZSIM_SENT_LOG_DEPTH 65536 /* newest frames a port's sent log keeps */

/* Code of the simulation control (never returned by an entry point). */
enum { ZSIM_ERR_BAD_BUS = 1100 /* bus number outside 1..ZSIM_BUS_COUNT */ };

/* Frames that a port, or the devices of a bus together, may have waiting
 * for a timed bus. */
#define ZSIM_TX_QUEUE_DEPTH 1024

/* Code of CAN_SendMsg and ZSim_BusTransmit on a timed bus. */
enum { ZSIM_ERR_TX_FULL = 1101 /* ZSIM_TX_QUEUE_DEPTH frames of the sender wait already: not sent */ };

/* A frame as a port put it on the bus, with the time it did so. */
typedef struct ZSimFrame {
    DOV_Msg msg;
    uint64_t time_us; /* microseconds since the last ZSim_Reset */
} ZSimFrame;

/* World ----------------------------------------------------------------- */

/* Back to the default world (see above): stops the wire thread, dropping the
 * frames that wait for a timed bus, and makes every bus instant; removes
 * every responder (each one's on_remove runs) and stops the simulation clock
 * thread, then restores boards, wiring, FIFOs, logs, failures, counters and
 * the clock. Must not be called from a responder callback. */
ZANDREL_EXPORT void ZSim_Reset(void);

/* Which boards are fitted: bit b for board b. Fitted boards keep their state;
 * a board that is taken out is closed (as by CAN_CloseBoard). */
ZANDREL_EXPORT void ZSim_SetBoardsPresent(uint8_t mask);

/* Moves a port onto bus 1..64; the wiring may be changed for a board that is
 * not fitted. Codes: 0; ZANDREL_ERR_NO_BOARD (board above 7);
 * ZANDREL_ERR_BAD_PORT; ZSIM_ERR_BAD_BUS. */
ZANDREL_EXPORT uint16_t ZSim_AttachPort(uint8_t board, uint8_t port, uint8_t bus);

/* The bus a port is on (0 for a board above 7 or a port outside 1..4). */
ZANDREL_EXPORT uint8_t ZSim_PortBus(uint8_t board, uint8_t port);

/* Real ports ------------------------------------------------------------ */

/* Puts a port map in force (grammar in zandrel.h) as if the driver had been
 * loaded with ZANDREL_PORTS=map, and resets the world as ZSim_Reset does:
 * every real port is closed first. NULL goes back to the map read at load;
 * "" is no map. A malformed entry's line goes to standard error, and its
 * board refuses activation. ZSim_Reset keeps the map in force.
 * Codes: 0; ZANDREL_ERR_PORT_MAP (the map has a malformed entry). */
ZANDREL_EXPORT uint16_t ZSim_SetPortMap(const char *map);

/* Maps one port as an entry of the port map would ("slcan:/dev/ttyACM0@115200",
 * "socketcan:can0", "sim": the text after "B.P=" in the grammar of zandrel.h),
 * or with a null `mapping` as the map read at load time has it, leaving every
 * other port and the world as they are. Meant for applications that choose
 * the interface in code: the mapping applies from the port's next CAN_Init.
 * A board that it names as a real port is fitted. ZSim_Reset and
 * ZSim_SetPortMap replace it with the whole map they put in force.
 * Any thread; not while the port's board is being activated or closed.
 * Codes: 0; ZANDREL_ERR_NO_BOARD (board above 7); ZANDREL_ERR_BAD_PORT;
 * ZANDREL_ERR_PORT_MAP (a malformed mapping, with its line on standard error;
 * nothing changed); ZANDREL_ERR_PORT_OPEN (the port is initialised: it keeps
 * what it has open until its board is closed; nothing changed). */
ZANDREL_EXPORT uint16_t ZSim_MapPort(uint8_t board, uint8_t port, const char *mapping);

/* Makes a port a SocketCAN port over `descriptor`, an open descriptor that
 * carries struct can_frame records (one end of a socketpair in tests), from
 * its next opening by CAN_Init on, whatever the map says. The driver owns the
 * descriptor from the call on and closes it with the port, or at the next
 * ZSim_Reset / ZSim_SetPortMap if it was never opened (the port is then as
 * the map says again). Linux only: elsewhere CAN_Init then fails with
 * ZANDREL_ERR_DEVICE.
 * Codes: 0; ZANDREL_ERR_NO_BOARD (board above 7); ZANDREL_ERR_BAD_PORT;
 * ZANDREL_ERR_DEVICE (negative descriptor). */
ZANDREL_EXPORT uint16_t ZSim_AttachCanSocket(uint8_t board, uint8_t port, intptr_t descriptor);

/* Microseconds since the last ZSim_Reset, on the clock of ZSimFrame. */
ZANDREL_EXPORT uint64_t ZSim_Now(void);

/* Frames ---------------------------------------------------------------- */

/* Puts a frame into one port's receive FIFO, as if received from the bus:
 * the acceptance filter applies (a filtered frame is dropped with code 0) and
 * a full FIFO counts an overrun. No responder sees it. msg must not be null.
 * Codes: 0; the port checks of CAN_SendMsg (ZANDREL_ERR_NO_BOARD, _BAD_PORT,
 * _NULL, _NOT_ACTIVE, _PORT_NOT_INIT, _NOT_CONFIGURED, _BAD_FRAME). */
ZANDREL_EXPORT uint16_t ZSim_InjectFrame(uint8_t board, uint8_t port, const DOV_Msg *msg);

/* Puts a frame on a bus as a device on it would: every port on the bus
 * receives it, and every responder except `from_responder` (0 = none) sees it.
 * Not written to any sent log. msg must not be null. From a responder callback
 * the frame is held back until the callback returned (and is lost if the
 * devices' queue of a timed bus is full by then).
 * Codes: 0; ZSIM_ERR_BAD_BUS; ZANDREL_ERR_NULL; ZANDREL_ERR_BAD_FRAME;
 * ZSIM_ERR_TX_FULL (timed bus: ZSIM_TX_QUEUE_DEPTH frames of the bus's
 * devices wait already). */
ZANDREL_EXPORT uint16_t ZSim_BusTransmit(uint8_t bus, const DOV_Msg *msg, uint32_t from_responder);

/* Takes up to `max` frames that the port has sent, oldest first, and returns
 * how many were taken (0 for an invalid board or port). `out` may be null to
 * drop them. The log keeps the newest ZSIM_SENT_LOG_DEPTH frames per port and
 * survives CAN_CloseBoard. */
ZANDREL_EXPORT uint32_t ZSim_TakeSent(uint8_t board, uint8_t port, ZSimFrame *out, uint32_t max);

/* Number of frames in the port's sent log. */
ZANDREL_EXPORT uint32_t ZSim_SentCount(uint8_t board, uint8_t port);

/* Frames waiting in the port's receive FIFO, and frames lost because it
 * was full (0 for an invalid board or port). */
ZANDREL_EXPORT uint32_t ZSim_RxPending(uint8_t board, uint8_t port);
ZANDREL_EXPORT uint32_t ZSim_RxOverruns(uint8_t board, uint8_t port);

/* Time on the wire -------------------------------------------------------- */

/* Sets the bit rate of a bus in bits per second; 0 makes it instant again
 * (the default). Frames already waiting keep their place and times; frames
 * handed over afterwards take the new rate (after a change to 0 they are
 * still delivered from the wire thread until those waiting have gone, so
 * that none overtakes them). Any thread, also a responder callback.
 * Codes: 0; ZSIM_ERR_BAD_BUS. */
ZANDREL_EXPORT uint16_t ZSim_SetBusBitRate(uint8_t bus, uint32_t bits_per_second);

/* Bit times a frame occupies a bus: start of frame to end of frame with the
 * stuff bits its own bits need (CRC included), plus the 3-bit intermission.
 * An 8-byte standard frame takes 111 bits before stuffing, at most 135.
 * 0 for a null msg or one that CAN_SendMsg would refuse as malformed
 * (ZANDREL_ERR_BAD_FRAME). Any thread. */
ZANDREL_EXPORT uint32_t ZSim_FrameBits(const DOV_Msg *msg);

/* Failure injection and call counting ----------------------------------- */

/* The next call of the entry point returns `code` without doing anything
 * (code 0 cancels). For CAN_BoardIsActive, CAN_RxMsgCount, CAN_TotalBoard and
 * CAN_GetDllVersion, `code` is the value returned. A one-shot failure wins
 * over an "always" one. Unknown entry ids are ignored. */
ZANDREL_EXPORT void ZSim_FailNext(uint32_t entry, uint16_t code);

/* Every call of the entry point returns `code` until cancelled with 0. */
ZANDREL_EXPORT void ZSim_FailAlways(uint32_t entry, uint16_t code);

/* Calls of an entry point since the last ZSim_Reset or ZSim_ClearCallCounts,
 * failed and injected ones included (0 for an unknown id). */
ZANDREL_EXPORT uint32_t ZSim_CallCount(uint32_t entry);
ZANDREL_EXPORT uint32_t ZSim_TotalCallCount(void);
ZANDREL_EXPORT void ZSim_ClearCallCounts(void);

/* Responders ------------------------------------------------------------ */

typedef struct ZSimResponderOps {
    /* Sees every frame on the bus that did not come from this responder;
     * may be null. `frame` is valid during the call only. */
    void (*on_frame)(void *context, uint32_t responder, uint8_t bus, const DOV_Msg *frame, uint64_t time_us);
    /* Called about every millisecond from the simulation clock thread; may be
     * null. The clock thread starts with the first responder that has one. */
    void (*on_tick)(void *context, uint32_t responder, uint8_t bus, uint64_t time_us);
    /* Called once when the responder is removed (or at ZSim_Reset); may be
     * null. No callback of this responder runs after it returns. */
    void (*on_remove)(void *context);
} ZSimResponderOps;

/* Attaches a responder to a bus. Returns its id (non-zero, never reused), or
 * 0 when the bus number is outside 1..64 or ops is null. Its callbacks may run
 * before this returns (each one is given the id). `ops` and `context` must
 * stay valid until the responder is removed: an owner that goes away (also at
 * process exit) removes its responders first. */
ZANDREL_EXPORT uint32_t ZSim_AddResponder(uint8_t bus, const ZSimResponderOps *ops, void *context);

/* Detaches a responder and then calls its on_remove; when it returns, no
 * callback of it is running or will run. An unknown id is ignored. Must not
 * be called from that responder's own callback. */
ZANDREL_EXPORT void ZSim_RemoveResponder(uint32_t responder);

#ifdef __cplusplus
}
#endif

#endif /* ZANDREL_SIM_H */
