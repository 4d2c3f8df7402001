/*
 * Tarnvik: CANopen master library for multi-port CAN boards.
 *
 * Public C interface. Usable from C and C++.
 *
 * Conventions
 * - Every function except DOV_GetVersion and DOV_ResPDOCount returns a 16-bit
 *   code: 0 on success, one of the DOV_* codes below, or a non-zero result of a
 *   board driver entry point passed through unchanged.
 * - A port address is two bytes {board 0..7, port 1..4}. DOV_InitPort fills it;
 *   every port-level function takes a pointer to it. Board b, port p is port
 *   slot b * 4 + p (1..32).
 * - Port-level functions check, in this order: the board is active (2), a
 *   master runs on the port (50), and for node services the node check
 *   (55, 56, 73). Nothing is sent when a check fails.
 * - Message records are 32 bytes (DOV_Msg). Every buffer passed in belongs to
 *   the caller for the duration of the call only.
 *
 * Pointers
 *   Unless a function says otherwise, pointer arguments must not be null; a
 *   null port address is answered with DOV_ERR_BAD_PORT, a null output pointer
 *   with DOV_ERR_NULL_POINTER, and nothing is sent.
 *
 * Threads
 *   Every function may be called from any application thread, at any time,
 *   also for the same port; the library makes the rules below hold. It runs
 *   up to three worker threads per running port (receive, SYNC, guarding);
 *   none of them calls back into the application. While a node-level call
 *   waits for an answer on a driver with the reception signal, the calling
 *   thread itself takes the port's frames from the driver (CAN_RxMsgCount,
 *   CAN_ReceiveMsg, ZDR_WaitRx) and files every one as the receive thread
 *   would, which stands aside until the call returns: the answer wakes the
 *   caller directly.
 *   - Ports are independent: calls for different ports never wait for each
 *     other.
 *   - Node-level calls (every function with a NodeID, and DOV_AddNode,
 *     DOV_RemoveNode, DOV_NMTChangeState) run one at a time per port, in the
 *     order they arrive: a call waits for the call that runs and for the
 *     calls that were already waiting when it arrived, never for a later
 *     one, however many threads keep calling. So a node's record is never
 *     removed under a call that uses it, and two SDO exchanges never take
 *     each other's answers.
 *   - Process-data calls (DOV_WritePDO, DOV_RemotePDO, DOV_ResponsePDO,
 *     DOV_ResPDOCount, DOV_ReadEMCY, DOV_SendSYNC, and the raw frames'
 *     DOV_SendFrame, DOV_ListenFrames, DOV_ReceiveFrame) never wait for a
 *     node-level call: they run beside an SDO transfer, from other threads,
 *     and are safe against a node being removed meanwhile (they hold the
 *     port's lifecycle lock shared, and look records up and copy from them
 *     under the port's list lock, under which nodes are removed, never
 *     across a driver call or a wait).
 *   - DOV_InitMaster, DOV_ShutdownMaster and DOV_CloseBoard take their place
 *     among the port's node-level calls when they arrive (DOV_CloseBoard on
 *     its four ports at once), wait for the running node-level call, then
 *     for the process-data calls running at that moment (the lifecycle lock,
 *     exclusive and writer-preferring). No call that arrives after them is
 *     served before them, except process-data calls while they still wait
 *     for a running node-level call (those never wait for an SDO transfer).
 *     A call that waited then finds the port as they left it (a stopped
 *     master gives 50, a closed board 2). A stop thus takes the rest of the
 *     running call (at most one SDO time-out, or a remote PDO's 2 s), plus
 *     the running process-data calls, plus its own 5 ms pause.
 *   - A multi-call transfer (segmented, block) is one node's: the calls of
 *     one transfer must come in order, but may come from different threads.
 */
#ifndef TARNVIK_TARNVIK_H
#define TARNVIK_TARNVIK_H

#include <stddef.h>
#include <stdint.h>

#include <zandrel/message_record.h>

#if defined(_WIN32) && !defined(_WIN64)
#define DOV_CALL __stdcall
#else
#define DOV_CALL
#endif

#if defined(_WIN32)
#define DOV_EXPORT /* export names come from the module-definition file */
#else
#define DOV_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Message record ------------------------------------------------------
 * DOV_Msg, the 32-byte record in which every CAN frame travels, is the board
 * driver's (<zandrel/message_record.h>, included above): the library hands it
 * to the driver and back to the application as it is.                      */

/* ---- Configuration record of DOV_InitMaster (9 bytes) --------------------
 * bytes 0-3 AccCode, 4-7 AccMask (little-endian), byte 8 baud index 1..8.   */
#define DOV_CONFIG_SIZE 9

/* Baud-rate indexes (byte 8 of the configuration record). */
enum {
    DOV_BAUD_10K = 1,
    DOV_BAUD_20K = 2,
    DOV_BAUD_50K = 3,
    DOV_BAUD_125K = 4,
    DOV_BAUD_250K = 5,
    DOV_BAUD_500K = 6,
    DOV_BAUD_800K = 7,
    DOV_BAUD_1M = 8
};

/* ---- Return codes -------------------------------------------------------- */
enum {
    DOV_OK = 0,
    DOV_ERR_BOARD_NOT_ACTIVE = 2,
    DOV_ERR_BAUD = 11,
    DOV_ERR_NOT_RUNNING = 50,        /* also: no memory for the node-list sentinel */
    DOV_ERR_NODE_NO_ANSWER = 52,
    DOV_ERR_SENTINEL = 53,
    DOV_NODE_USABLE = 54,            /* node check passed; from DOV_AddNode: node already known */
    DOV_ERR_NODE_UNKNOWN = 55,
    DOV_ERR_NODE_ID = 56,
    DOV_ERR_NO_THREAD = 60,
    DOV_ERR_THREAD_RESUME = 61,
    DOV_ERR_THREAD_SUSPEND = 62,
    DOV_ERR_THREAD_END = 63,
    DOV_ERR_THREAD_EXIT_CODE = 64, /* in the table for completeness; this library never returns it */
    DOV_ERR_THREAD_CLOSE = 65,     /* likewise never returned */
    DOV_ERR_COBID_TAKEN = 70,
    DOV_ERR_NO_EMCY = 72,
    DOV_ERR_NODE_STOPPED = 73,
    DOV_ERR_NO_PDO_NUMBER = 74,
    DOV_ERR_PDO_COBID_REFUSED = 75,
    DOV_ERR_PDO_MAPPING = 76,
    DOV_ERR_PDO_DISABLE = 77,
    DOV_ERR_PDO_NOT_REGISTERED = 78,
    DOV_ERR_NOT_RX_PDO = 79,
    DOV_ERR_NOT_TX_PDO = 80,
    DOV_ERR_PDO_MAP_COUNT = 81,
    DOV_ERR_NO_PDO_FRAME = 82,
    DOV_SEG_UPLOAD_OPEN = 90,
    DOV_SEG_DOWNLOAD_OPEN = 91,
    DOV_BLOCK_UPLOAD_OPEN = 92,
    DOV_BLOCK_DOWNLOAD_OPEN = 93,
    DOV_ERR_BLOCK_UPLOAD_END = 94,
    DOV_ERR_BLOCK_ACK_SEQ = 95,
    DOV_ERR_BLOCK_UPLOAD = 96,
    DOV_ERR_BLOCK_DOWNLOAD = 97,
    DOV_ERR_NOTHING_TO_SEND = 98,
    DOV_ERR_TIMEOUT = 100,

    /* Codes of this library outside the service table. */
    DOV_ERR_NO_DRIVER = 120,     /* the board driver library could not be bound */
    DOV_ERR_BAD_PORT = 121,      /* port address null, or its slot outside 1..32 */
    DOV_ERR_NO_MEMORY = 122,     /* a record, buffer set or thread object could not be allocated */
    DOV_ERR_NULL_POINTER = 123,  /* a required pointer argument is null */
    DOV_ERR_ARGUMENT = 124,      /* an argument outside its range (documented per function) */
    DOV_ERR_WRONG_ANSWER = 125,  /* the SDO server's answer does not fit the request: a command
                                    specifier of another service, or fewer data bytes (DLC) than
                                    its command byte announces; nothing of it is taken as data */
    DOV_ERR_NODE_ABORTED = 126,  /* the node aborted the SDO write a service made (DOV_NMTHeartbeat) */
    DOV_ERR_WATCHED_OTHERWISE = 127 /* the node is guarded, or watched by its heartbeat: not both at once */
};

/* Library version, 1.2 as a single-precision number. Any thread; no effect. */
DOV_EXPORT float DOV_CALL DOV_GetVersion(void);

/* Activates a board: CAN_ActiveBoard, then CAN_InstallIrq.
 * Codes: 0; driver codes unchanged; DOV_ERR_NO_DRIVER. */
DOV_EXPORT uint16_t DOV_CALL DOV_ActiveBoard(uint8_t BoardNo);

/* Initialises a port (CAN_Init) and writes {BoardNo, Port} to *pa.
 * Numbers are not validated here; the driver decides. On failure *pa is left
 * as it was. Codes: 0; driver codes; DOV_ERR_NULL_POINTER (pa null, no driver
 * call); DOV_ERR_NO_DRIVER. */
DOV_EXPORT uint16_t DOV_CALL DOV_InitPort(uint8_t BoardNo, uint8_t Port, uint8_t *pa);

/* Ends the use of a board: removes its interrupt handling, ends the worker
 * threads of its four ports (each after the port's running calls returned),
 * releases their records and buffers, and releases the board in the driver.
 * The ports' threads end and their records are freed whatever the driver
 * reports about the board: for a board the driver reports not active, that
 * is all (0, no other driver call); when CAN_IrqStatus or CAN_RemoveIrq
 * fails, its code is returned afterwards and CAN_CloseBoard is not called
 * (a later call carries on).
 * Codes: 0; driver codes; 63 (a worker thread could not be ended: the ports
 * before it are closed, the driver is not called); DOV_ERR_NO_DRIVER. */
DOV_EXPORT uint16_t DOV_CALL DOV_CloseBoard(uint8_t BoardNo);

/* Configures the port (CAN_Config with the 9-byte Config) and starts the
 * master, or on a running master only changes the SDO time-out.
 * Does not ask whether the board is active: CAN_Config decides.
 * Codes: 0; 11 (baud index outside 1..8, no driver call); driver codes;
 * 50; 60, 61; DOV_ERR_BAD_PORT; DOV_ERR_NULL_POINTER (Config null);
 * DOV_ERR_NO_MEMORY; DOV_ERR_NO_DRIVER. */
DOV_EXPORT uint16_t DOV_CALL DOV_InitMaster(uint8_t *pa, uint8_t *Config, uint16_t wSDOTimeout);

/* Stops the master on the port: parks its worker threads, forgets its nodes,
 * registry and SYNC production, releases its buffers and resets the port
 * (CAN_Reset). A port without a running master: 0.
 * Codes: 0; 2; 60, 62; driver code of CAN_Reset; DOV_ERR_BAD_PORT;
 * DOV_ERR_NO_DRIVER. */
DOV_EXPORT uint16_t DOV_CALL DOV_ShutdownMaster(uint8_t *pa);

/* Produces SYNC frames with COBID every SyncCycle ms; SyncCycle 0 stops that
 * COB-ID. COB-ID 0 is never sent. Frames above 0x7FF use the 29-bit format.
 * Codes: 0; 2; 50; 60; DOV_ERR_ARGUMENT (COBID above 0x1FFFFFFF, which no
 * frame can carry: nothing recorded); DOV_ERR_BAD_PORT; DOV_ERR_NO_MEMORY;
 * DOV_ERR_NO_DRIVER. */
DOV_EXPORT uint16_t DOV_CALL DOV_SendSYNC(uint8_t *pa, uint32_t COBID, uint32_t SyncCycle);

/* ---- Nodes ------------------------------------------------------------------
 * Node services take NodeID 1..127 and run the node check first: 56 for node
 * id 0 or above 127, 55 for a node not in the port's node table, and for the
 * SDO-class services (SDO, guarding set-up, PDO configuration) 73 for a node
 * recorded as stopped. Any application thread, one node-level call per port
 * at a time. */

/* Proves the node present, records its state, reads its device type
 * (0x1000), its SYNC, TIME and EMCY COB-ID objects and registers them, and
 * reads every receive and transmit PDO's parameters. The proof: a guarding
 * remote request and the upload of 0x1000 go out together, and the first of
 * a frame from 0x700 + NodeID (guarding reply, heartbeat or boot-up: its
 * state is recorded) and the SDO answer (the node is then recorded as
 * pre-operational) proves the node; many current devices answer no guarding
 * request. Only frames after the requests count; 52 when neither comes
 * within 1000 ms or the SDO time-out, whichever is longer. A SYNC or TIME
 * COB-ID that several nodes use is registered once and counted.
 * 0; 2, 50; 54 (already known), 56; 52; 73 (the node reports stopped: it
 * stays in the table, nothing is read); 70 (a COB-ID it uses is registered
 * already for another use); 100, 125 or a driver code. From the proof on, a
 * failure leaves the node in the table, partly known. */
DOV_EXPORT uint16_t DOV_CALL DOV_AddNode(uint8_t *pa, uint8_t NodeID);
/* Forgets the node and every registration it owns; nothing is sent.
 * 0; 2, 50, 55, 56. */
DOV_EXPORT uint16_t DOV_CALL DOV_RemoveNode(uint8_t *pa, uint8_t NodeID);

/* Finds the nodes on the port (known to the master or not): sends each id of
 * the NodeIDs list (Count ids, each 1..127; a null NodeIDs asks every id
 * 1..127 and ignores Count) a node guarding remote request and an SDO upload
 * of its device type (0x1000 sub 0, 8 data bytes), all at once, and collects
 * for TimeoutMs after the last request went out (or until every id answered
 * the upload): an id answers with its SDO answer (data or abort), a guarding
 * reply, or any heartbeat or boot-up it sends meanwhile. A node that opens a
 * segmented upload instead is sent the client abort. The master's node table
 * and registrations do not change, and answers of known nodes do not pass
 * for the answers of later SDO or state requests. While the transmit queue
 * of an adapter is full, a request is offered again each millisecond for up
 * to a second.
 * Found receives DOV_SCAN_RECORDS records of DOV_SCAN_RECORD_SIZE bytes,
 * record n for node id n (record 0 unused): byte 0 the DOV_SCAN_* bits of
 * what answered (0: nothing), byte 1 the NMT state of its last error control
 * frame without the toggle bit (boot-up reads as 0x7F, pre-operational;
 * 0xFF: none came), bytes 2-3 0, bytes 4-7 its device type, little-endian
 * (0 unless it answered with data).
 * Codes: 0; 2; 50; 56 (an id 0 or above 127 in the list: nothing sent);
 * DOV_ERR_ARGUMENT (NodeIDs given with Count 0); DOV_ERR_NULL_POINTER (Found
 * null); a driver code when a request cannot be sent (the answers until then
 * are in Found); DOV_ERR_BAD_PORT; DOV_ERR_NO_DRIVER. A node-level call (see
 * Threads): no other node-level call of the port runs during the scan. */
#define DOV_SCAN_SDO 0x01u           /* answered the upload of 0x1000 */
#define DOV_SCAN_SDO_ABORT 0x02u     /* ... with an abort */
#define DOV_SCAN_ERROR_CONTROL 0x04u /* sent a guarding reply, heartbeat or boot-up */
#define DOV_SCAN_RECORDS 128
#define DOV_SCAN_RECORD_SIZE 8
DOV_EXPORT uint16_t DOV_CALL DOV_ScanNodes(uint8_t *pa, const uint8_t *NodeIDs, uint8_t Count, uint16_t TimeoutMs,
                                           uint8_t *Found /* DOV_SCAN_RECORDS x DOV_SCAN_RECORD_SIZE bytes */);

/* ---- SDO ------------------------------------------------------------------
 * One protocol step per call on the node's default SDO channel (request
 * 0x600 + NodeID, response 0x580 + NodeID), waiting up to the port's SDO
 * time-out (100). Every request carries 8 data bytes, the unused ones 0 (CiA
 * 301; current device stacks ignore shorter ones). RData is a 32-byte
 * DOV_Msg that receives the server's
 * response; a server abort is not a failure: the call returns its ordinary
 * code and RData holds D0 = 0x80 with the abort code in D4..D7. Entry checks
 * 2, 50 and the node check come first; a driver's refusal of a frame is
 * returned as it came, whatever its value (also one that looks like a code
 * of this table). Null RData/RSize/Ackseq: 123.
 *
 * Answers. Only 11-bit data frames from 0x580 + NodeID with at least one
 * data byte are SDO answers (29-bit and remote frames on that identifier are
 * not), and no byte beyond an answer's DLC is ever taken as data. An initiate
 * answer is the node's first answer with the request's index and sub-index;
 * when its command specifier does not fit the request (an upload initiate
 * answered with 0x60, a download with 0x43 or 0x00, a block initiate with a
 * non-block answer, ...), or its DLC holds fewer bytes than its command byte
 * announces, the call fails with DOV_ERR_WRONG_ANSWER (125), nothing of it
 * is taken, and the transfer does not open (RData as on other failures). A
 * segment request is answered only by a segment of its own kind and toggle
 * (upload: 000t nnnc; download acknowledgement: 0x20 / 0x30) or an abort:
 * other frames of the node (a late initiate answer, say) are passed over;
 * a segment shorter than its data gives 125. */

/* Starts an upload (Block 0: expedited or segmented; else block, 127
 * segments per sub-block). 0 expedited data (RSize bytes valid in D4..) or
 * abort; 90 segmented (0x41): RSize = size, continue with
 * DOV_SDOReadSegment; 92 block (Block != 0 only; 0xC0..0xCE, even): continue
 * with DOV_SDOReadBlock (with Block 1, RSize = the size the server
 * announced: 0 when its answer has no size bit); 125 wrong answer; 100 or a
 * driver code. On failure RData and RSize are left as they were. */
DOV_EXPORT uint16_t DOV_CALL DOV_SDOReadData(uint8_t *pa, uint8_t NodeID, uint16_t Index, uint8_t SubIndex,
                                             void *RData, uint32_t *RSize, uint8_t Block);
/* The next segment of a segmented upload: 90 more follow, 0 the last (or an
 * abort). Data in D1..D7. 125 for a segment shorter than its data; 100 or a
 * driver code. After a failure RData is zeroed. */
DOV_EXPORT uint16_t DOV_CALL DOV_SDOReadSegment(uint8_t *pa, uint8_t NodeID, void *RData);
/* Starts a download of DataSize bytes: 1..4 go expedited from SData (0,
 * answer 0x60); more open a segmented download (91, answer 0x60, SData not
 * read; continue with DOV_SDOWriteSegment) or with Block != 0 a block
 * download (93, answer 0xA0 or 0xA4 with the block size; continue with
 * DOV_SDOWriteBlock). 98 for DataSize 0; 125 wrong answer (also 0x60 to a
 * block initiate, a block answer to another one); 100 or a driver code: then
 * no download is open (DOV_SDOWriteSegment sends its empty last segment,
 * DOV_SDOWriteBlock gives 98, neither reads SData). A completed write of
 * COB-ID SYNC (0x1005) or EMCY (0x1014) sub 0 moves the node's
 * registration. */
DOV_EXPORT uint16_t DOV_CALL DOV_SDOWriteData(uint8_t *pa, uint8_t NodeID, uint16_t Index, uint8_t SubIndex,
                                              uint32_t DataSize, void *RData, const uint8_t *SData, uint8_t Block);
/* Sends the next (up to) 7 bytes at SData: 91 more remain (advance SData by
 * 7), 0 the last segment went. A null SData sends nothing and gives 0. 100
 * or a driver code end the transfer (nothing remains to send). */
DOV_EXPORT uint16_t DOV_CALL DOV_SDOWriteSegment(uint8_t *pa, uint8_t NodeID, void *RData, const uint8_t *SData);
/* Sends the client abort (general error 0x08000000) without waiting; also to
 * a node recorded as stopped. 0 or the driver's code; 2, 50, 55, 56. */
DOV_EXPORT uint16_t DOV_CALL DOV_SDOAbortTransmission(uint8_t *pa, uint8_t NodeID);
/* The next sub-block of a block upload into RData (at least 889 bytes):
 * 92 = 889 bytes (or, last, the rest) delivered, call again; 0 = the closing
 * exchange is done; 94 end frame where a sub-block was due (size left open
 * by the server); 96 server abort, not the end frame where it was due, or a
 * segment that does not fit an announced size (the last-segment flag before
 * the size is reached, more data than announced, fewer bytes than the DLC
 * must hold); 100 (per frame) or a driver code. RData is written only on 92,
 * on a 0 of the first call and on 96: then its first 32 bytes are a DOV_Msg,
 * the server's abort frame when the server aborted (D0 = 0x80, the abort
 * code in D4..D7, low byte first), all 0 otherwise.
 * Only the segment with the next sequence number extends a sub-block, and
 * ends it with number 127 or the last-segment flag. A second reception of
 * the node's previous frame (the initiate answer, a segment) and segments
 * out of sequence are consumed and ignored, and frames that came before a
 * request are dropped (the node's aborts excepted); a segment above the next
 * number that carries 127 or the last-segment flag ends a sub-block whose
 * segments went missing: the acknowledgement names the last one taken, and
 * the server repeats the rest within the same call. */
DOV_EXPORT uint16_t DOV_CALL DOV_SDOReadBlock(uint8_t *pa, uint8_t NodeID, uint8_t *RData /* >= 889 bytes */);
/* Sends the next sub-block of a block download from SData and awaits its
 * acknowledgement (*Ackseq: the sequence number acknowledged): 93 data
 * remains, call again with SData advanced by *Ackseq x 7; 0 done (after the
 * closing exchange: 0xC1 with the unused bytes of the last segment in bits
 * 2..4, answered by 0xA1); 95 fewer segments acknowledged
 * than sent: the rest counts as unsent, continue the same way; 98 no block
 * download open (nothing sent); 100 or a driver code.
 * 97 ends the transfer (a later call gives 98), *Ackseq 0: a server abort
 * (for the end request: unless the node's 0xA1 follows at once), an answer
 * of the wrong kind (a sub-block is answered only by 0xA2, the end request
 * only by 0xA1), or an acknowledgement of more segments than were sent,
 * which the library answers with its abort 0x05040003 (invalid sequence
 * number; when the driver refuses that frame, its code instead of 97).
 * SData is read only for the bytes of this sub-block: at most the granted
 * block size x 7, and never beyond what remains of the transfer. */
DOV_EXPORT uint16_t DOV_CALL DOV_SDOWriteBlock(uint8_t *pa, uint8_t NodeID, uint8_t *Ackseq, const uint8_t *SData);

/* ---- CiA 401 process image -------------------------------------------------
 * Expedited SDO to the profile objects, Channel as the sub-index: the result
 * of the underlying DOV_SDOWriteData / DOV_SDOReadData. The reads write Value
 * only on 0 (for an abort: the low bytes of the abort code). */
DOV_EXPORT uint16_t DOV_CALL DOV_WriteDO(uint8_t *pa, uint8_t NodeID, uint8_t Channel, uint8_t Value);   /* 0x6200 */
DOV_EXPORT uint16_t DOV_CALL DOV_WriteAO(uint8_t *pa, uint8_t NodeID, uint8_t Channel, uint16_t Value);  /* 0x6411 */
DOV_EXPORT uint16_t DOV_CALL DOV_ReadDI(uint8_t *pa, uint8_t NodeID, uint8_t Channel, uint8_t *Value);   /* 0x6000 */
DOV_EXPORT uint16_t DOV_CALL DOV_ReadAI(uint8_t *pa, uint8_t NodeID, uint8_t Channel, uint16_t *Value);  /* 0x6401 */

/* ---- NMT, guarding, emergencies ------------------------------------------- */

/* Asks the node for its state (guarding remote request, reply within
 * 1000 ms): 0 with *State = the reported state without its toggle bit; 100;
 * 2, 50, 55, 56 (no state class check: works for a stopped node). A node
 * watched by its heartbeat (DOV_NMTHeartbeat) whose last heartbeat is younger
 * than the consumer time is not asked: *State is that heartbeat's state. The state
 * comes from a reply to this request: frames of the node that came before it
 * are passed over, and while the node is guarded, the guarding thread sends
 * it no request meanwhile (a guarding request already on its way is answered
 * first). */
DOV_EXPORT uint16_t DOV_CALL DOV_NMTGetState(uint8_t *pa, uint8_t NodeID, uint8_t *State);
/* Writes LifeTimeFactor (0x100D) and GuardTime (0x100C, ms) into the node,
 * and guards it every GuardPeriod ms from the port's guarding thread (0 stops
 * guarding). A node silent for GuardTime x LifeTimeFactor ms is reported once
 * through DOV_ReadEMCY as a life-guard record (COB-ID = its EMCY COB-ID, data
 * 30 81 11 07 00 00 00 00), also sent on the bus when it has an EMCY COB-ID.
 * 0; 2, 50, 55, 56, 73; 127 (the node is watched by its heartbeat:
 * nothing sent); 100 or a driver code from the writes; 60 when the guarding
 * thread could not be started. */
DOV_EXPORT uint16_t DOV_CALL DOV_NMTGuarding(uint8_t *pa, uint8_t NodeID, uint16_t GuardTime, uint8_t LifeTimeFactor,
                                             uint32_t GuardPeriod);
/* Watches the node by its heartbeat (the CiA 301 way; many devices no longer
 * answer guarding requests). Writes ProducerTime (ms) into the node's
 * producer heartbeat time (0x1017 sub 0, expedited SDO write with the port's
 * SDO time-out; 0 turns the node's heartbeat off), then watches the node with
 * ConsumerTime (ms; 0 stops watching) from the port's guarding thread. Every
 * frame on 0x700 + NodeID is a heartbeat: it proves the node alive and its
 * state byte (without bit 7) becomes the node's recorded state. Two events
 * are reported through DOV_ReadEMCY, as a record with the node's EMCY COB-ID
 * (29-bit format above 0x7FF), DLC 8 and data 30 81 11 NodeID E 00 00 00
 * (error code 0x8130, error register 0x11, the node id, the event E):
 *   E = 0x01: no heartbeat within ConsumerTime. Reported once; the same frame
 *             goes on the bus when the node has an EMCY COB-ID. Reported again
 *             only after the node was heard again and then fell silent.
 *   E = 0x02: the node reported boot-up (state 0) after it had reported
 *             another state while watched: it reset by itself. Filed only.
 * A node is either guarded or watched: DOV_NMTHeartbeat with a non-zero
 * ConsumerTime on a guarded node, and DOV_NMTGuarding with a non-zero
 * GuardPeriod on a watched node, give 127 with nothing sent. Removing or
 * resetting the node, or stopping the master, ends the watch.
 * Codes: 0; 2, 50, 55, 56, 73 (entry and node checks, SDO class); 127; 100 (no
 * answer to the write: nothing changed); 126 (the node aborted the write:
 * nothing changed); a driver code; 60 (the guarding thread could not be
 * started); DOV_ERR_BAD_PORT; DOV_ERR_NO_MEMORY; DOV_ERR_NO_DRIVER.
 * Node-level call (see Threads). */
DOV_EXPORT uint16_t DOV_CALL DOV_NMTHeartbeat(uint8_t *pa, uint8_t NodeID, uint16_t ProducerTime, uint16_t ConsumerTime);
/* Takes the oldest emergency message (or life-guard record) of the port into
 * RData (format, COB-ID, RTR, DLC, data; its other bytes are left alone).
 * 0; 72 none waiting (RData untouched); 2, 50; 123 for a null RData. At most
 * 126 wait; the oldest is lost to a new one. */
DOV_EXPORT uint16_t DOV_CALL DOV_ReadEMCY(uint8_t *pa, void *RData);
/* Sends the NMT command State (0x01 start, 0x02 stop, 0x80 pre-operational,
 * 0x81 reset node, 0x82 reset communication; others are sent as given) to
 * NodeID, or to all nodes with NodeID 0, and keeps the node table in step:
 * the recorded state follows start/stop/pre-operational, a reset removes the
 * node. 0; 2, 50; 55, 56 (NodeID not 0); a driver code (table unchanged). */
DOV_EXPORT uint16_t DOV_CALL DOV_NMTChangeState(uint8_t *pa, uint8_t NodeID, uint8_t State);

/* ---- PDO services ----------------------------------------------------------
 * PDOs are known by COB-ID: the 11-bit (up to 0x7FF) or 29-bit identifier
 * without flag bits. RxTxType 0 is one of the node's receive PDOs (the master
 * sends it), any other value one of its transmit PDOs (the node sends it).
 * The configuration services (install, mapping, removal) are node services
 * (node check 55, 56, 73) and write the node's PDO parameters by SDO with the
 * port's SDO time-out; the exchange services work by COB-ID through the
 * port's COB-ID registry and never look at the node's state. All may be
 * called from any application thread: the configuration services are
 * node-level calls, the exchange services process-data calls (see Threads). */

/* Installs a PDO of the node for COBID: the library picks the PDO number (the
 * PDO that has COBID keeps it; else the lowest number below the node's PDO
 * count not in use; else that of a PDO the node has disabled, whose record the
 * new one replaces), disables the PDO, writes COBID (bit 29 added above
 * 0x7FF) and thereby enables it, registers COBID, then writes EnableChannel
 * as the mapped-object count, the transmission type, inhibit time and event
 * timer, in the CiA 301 order: the PDO is made not valid (bit 31 of its
 * COB-ID entry, read first) before anything changes and valid last, with
 * COBID and the node's own "no remote request" bit 30; a COBID already
 * installed on this node keeps its entry as it was. When the node refuses
 * the disable, the count or the enable, every write made is put back, newest
 * first (each parameter is read before it is written), so the node keeps its
 * old PDO and nothing is registered. The PDO's DLC becomes the sum of its
 * first EnableChannel mapped lengths, at most 8 (as for a PDO discovery
 * found). Aborts of the transmission type, inhibit time and event timer
 * writes are not reported.
 * Codes: 0; 2; 50; 55, 56, 73; 74 (no PDO number free); 75 (COBID registered
 * for another node or as SYNC, or the node refused the disable or enable
 * write); 79 / 80 (COBID registered for this node, but not as a receive /
 * transmit PDO); 81 (EnableChannel above 8 or refused by the node: the old
 * PDO put back, the record unchanged); 100 or 125 (the steps made so far
 * stay); driver codes;
 * DOV_ERR_ARGUMENT (COBID 0, or above 0x1FFFFFFF: flag bits belong to the
 * library, not the caller; nothing sent); DOV_ERR_BAD_PORT;
 * DOV_ERR_NO_MEMORY; DOV_ERR_NO_DRIVER. */
DOV_EXPORT uint16_t DOV_CALL DOV_InstallPDO(uint8_t *pa, uint8_t NodeID, uint8_t RxTxType, uint32_t COBID,
                                            uint8_t TransmitType, uint16_t Inhibitime, uint16_t EventTimer,
                                            uint8_t EnableChannel);
/* Writes mapping entry Channel (1..8) of the node's PDO with COBID from the
 * four bytes at MappingObject (bit length, sub-index, index low, index high;
 * read only, never null), in the CiA 301 order: a valid PDO is made not
 * valid first (bit 31 of its COB-ID entry) and valid again last. For a known
 * PDO with mapped objects the node's mapping is switched off around the
 * write and on again with the recorded count, and the PDO's DLC is
 * recomputed. For a COBID without a record the library picks a PDO number as
 * DOV_InstallPDO does, switches the node's mapping off, writes the entry and
 * keeps a disabled record that a later DOV_InstallPDO with COBID takes over.
 * When the node refuses a step, the writes made are put back, newest first.
 * Codes: 0; 2; 50; 55, 56, 73; 74 (no PDO number free); 76 (the node refused
 * a write: what was written put back, the record unchanged); 100, 125;
 * driver codes; DOV_ERR_ARGUMENT (nothing sent:
 * COBID 0 or above 0x1FFFFFFF; Channel outside 1..8; a bit length of 0 or
 * above 64; more than 64 bits mapped in all by the PDO's entries 1..Channel,
 * or 1..its count when that is higher); DOV_ERR_NULL_POINTER (MappingObject null);
 * DOV_ERR_BAD_PORT; DOV_ERR_NO_MEMORY; DOV_ERR_NO_DRIVER. */
DOV_EXPORT uint16_t DOV_CALL DOV_MappingPDO(uint8_t *pa, uint8_t NodeID, uint8_t RxTxType, uint32_t COBID,
                                            uint8_t Channel, const uint8_t *MappingObject /* 4 bytes */);
/* Takes the node's PDO registered with COBID out of service: makes it not
 * valid on the node (bit 31 of the COB-ID entry it holds), clears its
 * mapped-object count and forgets its record and registration; its frames
 * are dropped from then on.
 * Codes: 0; 2; 50; 55, 56, 73; 76 (the node refused the mapping clear: the
 * PDO is valid again as it was, record and registration kept); 77 (the node refused the
 * disable write: nothing changed); 78 (COBID not registered as a PDO of
 * NodeID: nothing sent); 100; driver codes; DOV_ERR_BAD_PORT;
 * DOV_ERR_NO_DRIVER. */
DOV_EXPORT uint16_t DOV_CALL DOV_RemovePDO(uint8_t *pa, uint8_t NodeID, uint32_t COBID);
/* Sends the PDO registered with COBID (a data frame, 29-bit format above
 * 0x7FF, DLC = the PDO's mapped length) with the data last sent for it, bytes
 * Offset .. Offset + DataLen - 1 replaced by the DataLen bytes at SData; the
 * PDO keeps those bytes for the next call once the driver took the frame. No
 * answer is awaited. SData is read only; it may be null when DataLen is 0.
 * Codes: 0; 2; 50; 78 (COBID 0 or not registered as a PDO: nothing sent);
 * driver codes (data kept as before); DOV_ERR_ARGUMENT (Offset + DataLen
 * above 8: nothing sent, data kept); DOV_ERR_NULL_POINTER; DOV_ERR_BAD_PORT;
 * DOV_ERR_NO_DRIVER. */
DOV_EXPORT uint16_t DOV_CALL DOV_WritePDO(uint8_t *pa, uint32_t COBID, const uint8_t *SData, uint8_t Offset,
                                          uint8_t DataLen);
/* Sends a remote frame (DLC 0) for the PDO registered with COBID and waits up
 * to 2000 ms, pausing 1 ms between polls, for the first unread frame with
 * COBID. Its format, COB-ID, RTR, DLC and data (bytes beyond the DLC set to
 * 0) are written into the 32-byte record at RData; bytes 0-7, 9-11 and 26-31
 * are not written. The frame is also queued for DOV_ResponsePDO. A late
 * answer stays unread.
 * Codes: 0; 2; 50; 78 (not registered as a PDO: nothing sent); 100 (RData not
 * written); driver codes; DOV_ERR_ARGUMENT (COBID 0x601..0x67F or
 * 0x701..0x77F, whose answers are never filed as PDO frames: nothing sent);
 * DOV_ERR_NULL_POINTER (RData null); DOV_ERR_BAD_PORT; DOV_ERR_NO_DRIVER. */
DOV_EXPORT uint16_t DOV_CALL DOV_RemotePDO(uint8_t *pa, uint32_t COBID, void *RData);
/* Hands out the oldest received frame of the port's PDO queue into the
 * 32-byte record at RData, all 32 bytes as received. The queue holds every
 * frame with a registered COB-ID other than EMCY (PDOs of either direction,
 * SYNC and TIME frames), at most 255, the oldest lost first; it lives from
 * DOV_InitMaster to DOV_ShutdownMaster and does not look at the master state.
 * Codes: 0; 2; 50 (the port has no master buffers); 82 (no frame waiting:
 * RData not written); DOV_ERR_NULL_POINTER (RData null); DOV_ERR_BAD_PORT;
 * DOV_ERR_NO_DRIVER. */
DOV_EXPORT uint16_t DOV_CALL DOV_ResponsePDO(uint8_t *pa, void *RData);
/* Number of frames waiting for DOV_ResponsePDO, 0..255. Not a code: an
 * inactive board, a port without master buffers, a bad or null port address
 * and a missing driver all read as 0. */
DOV_EXPORT uint16_t DOV_CALL DOV_ResPDOCount(uint8_t *pa);

/* ---- Raw frames -------------------------------------------------------------
 * Frames of the application's own protocol beside the master's services, and
 * copies of every frame the port receives: for a monitor, a protocol the
 * library does not speak, or frames the library drops. Process-data calls
 * (see Threads): they never wait for a node-level call, and nothing they do
 * changes what the master's own services send or receive. Any thread. */

/* Sends one frame as given: format (0 11-bit, 1 29-bit), COB-ID, RTR, DLC and
 * D0..D7 of the 32-byte record at Msg (read only; its other bytes are not
 * read, and data bytes beyond the DLC go as 0). Nothing is awaited and no
 * record of the master changes: a frame to a node's SDO server, say, is the
 * caller's business.
 * Codes: 0; 2; 50; DOV_ERR_ARGUMENT (format not 0 or 1, a COB-ID too wide for
 * the format, RTR not 0 or 1, DLC above 8: nothing sent); driver codes;
 * DOV_ERR_NULL_POINTER; DOV_ERR_BAD_PORT; DOV_ERR_NO_DRIVER. */
DOV_EXPORT uint16_t DOV_CALL DOV_SendFrame(uint8_t *pa, const void *Msg);
/* Listen != 0: from now on the receive thread keeps a copy of every frame the
 * port receives (after the acceptance filter, before the master files or
 * drops it), up to 1024 copies, the oldest lost first (counted for
 * DOV_ReceiveFrame); nothing waits and nothing is lost at first, also when
 * the port was listening already. Listen 0: stops, drops the copies, and a
 * waiting DOV_ReceiveFrame returns. Stopping the master stops it too.
 * Codes: 0; 2; 50; DOV_ERR_BAD_PORT; DOV_ERR_NO_DRIVER. */
DOV_EXPORT uint16_t DOV_CALL DOV_ListenFrames(uint8_t *pa, uint8_t Listen);
/* Takes the oldest copy into the 32-byte record at RData (all 32 bytes as
 * received), waiting up to TimeoutMs for one (0: only looks). *Lost (Lost may
 * be null) becomes the number of copies lost to a full store since the last
 * call, whatever the result. One copy goes to one caller: several threads
 * taking from one port share the frames.
 * Codes: 0; 100 (none came within TimeoutMs; at once while the port is not
 * listening, when DOV_ListenFrames(pa, 0) comes meanwhile, and when a
 * DOV_InitMaster, DOV_ShutdownMaster or DOV_CloseBoard comes for the port,
 * so that they never wait for the frame: RData untouched); 2; 50;
 * DOV_ERR_NULL_POINTER (RData); DOV_ERR_BAD_PORT; DOV_ERR_NO_DRIVER. */
DOV_EXPORT uint16_t DOV_CALL DOV_ReceiveFrame(uint8_t *pa, void *RData, uint32_t TimeoutMs, uint32_t *Lost);

/* ---- Layer setting services (CiA 305) ---------------------------------------
 * The port's LSS master: requests go to COB-ID 0x7E5 as 11-bit data frames of
 * 8 bytes, the slaves' answers come from 0x7E4 (the receive thread files them
 * for these calls: only answers that arrive after a call's request count).
 * Every function checks the board (2) and the master (50) first and sends
 * nothing when a check fails; a driver's refusal of a frame is returned as
 * it came. DOV_ERR_BAD_PORT, DOV_ERR_NO_DRIVER as everywhere.
 *
 * Time-outs. A confirmed service (configure, store, inquire, switch state
 * selective) waits up to the port's answer time-out, 1000 ms unless
 * DOV_LSSSetTimeouts says otherwise. The services whose "no" is silence
 * (each Fastscan step, identify remote / non-configured slave) wait up to
 * the scan time-out, 25 ms by default: set it above the round trip of an
 * LSS answer on the bus at hand (frames on 0x7E4/0x7E5 have low priority).
 * As several slaves may answer those, an answered one then lets the others'
 * answers in until the bus has been quiet for a tenth of the scan time-out
 * (at least 1 ms), so that none passes for the answer to the next request.
 * CiA 305 itself names no value.
 *
 * Confirmations. A slave that answers a configuration service with an error
 * code other than 0 gives DOV_LSS_REFUSED (140); *ErrorCode then holds the
 * code (configure node-id: 1 node id out of range; configure bit timing: 1
 * bit rate not supported; store: 1 not supported, 2 storage medium access
 * error; 0xFF: the manufacturer's, with *SpecificError its own code). The
 * two out-bytes are written on 0 and on 140 and may each be null.
 *
 * Threads: node-level calls (see Threads): one LSS, SDO or node service per
 * port at a time, from any application thread. */
enum {
    DOV_LSS_REFUSED = 140,        /* the slave's confirmation carries an error code */
    DOV_ERR_LSS_SCAN_LOST = 141   /* Fastscan: the slave being scanned stopped answering */
};

/* The standard bit timing table (TableSelector 0 of
 * DOV_LSSConfigureBitTiming): TableIndex per bit rate; 5 is reserved. */
enum {
    DOV_LSS_BIT_TIMING_1M = 0,
    DOV_LSS_BIT_TIMING_800K = 1,
    DOV_LSS_BIT_TIMING_500K = 2,
    DOV_LSS_BIT_TIMING_250K = 3,
    DOV_LSS_BIT_TIMING_125K = 4,
    DOV_LSS_BIT_TIMING_50K = 6,
    DOV_LSS_BIT_TIMING_20K = 7,
    DOV_LSS_BIT_TIMING_10K = 8
};

/* Items of DOV_LSSInquire. */
enum {
    DOV_LSS_VENDOR_ID = 0,
    DOV_LSS_PRODUCT_CODE = 1,
    DOV_LSS_REVISION = 2,
    DOV_LSS_SERIAL = 3,
    DOV_LSS_NODE_ID = 4
};

/* Sets the port's LSS time-outs in ms (0 restores the default: 1000 ms for
 * answers, 25 ms for scan steps). Any time, any thread, also before the
 * master runs; kept until changed. Codes: 0; DOV_ERR_BAD_PORT;
 * DOV_ERR_NO_DRIVER. */
DOV_EXPORT uint16_t DOV_CALL DOV_LSSSetTimeouts(uint8_t *pa, uint16_t AnswerTimeout, uint16_t ScanTimeout);
/* Switch state global: Mode 0 every slave to waiting state, 1 to
 * configuration state. A non-configured slave that got a node id meanwhile
 * takes it on the way to waiting (it boots with it). Nothing is answered.
 * Codes: 0; 2, 50; driver code; DOV_ERR_ARGUMENT (another Mode, nothing
 * sent). */
DOV_EXPORT uint16_t DOV_CALL DOV_LSSSwitchGlobal(uint8_t *pa, uint8_t Mode);
/* Switch state selective: the slave whose LSS address (0x1018 sub 1..4) is
 * the given one enters configuration state; four requests, the last
 * answered. Codes: 0; 100 (no slave answered within the answer time-out);
 * 2, 50; driver code. */
DOV_EXPORT uint16_t DOV_CALL DOV_LSSSwitchSelective(uint8_t *pa, uint32_t VendorID, uint32_t ProductCode, uint32_t Revision,
                                                    uint32_t Serial);
/* Configure node-id of the slave in configuration state: NodeID 1..127, or
 * 0xFF to leave it without one; it takes effect at the slave's next
 * communication reset. Codes: 0; 140 (with *ErrorCode, *SpecificError); 100;
 * 2, 50; driver code; DOV_ERR_ARGUMENT (another NodeID, nothing sent). */
DOV_EXPORT uint16_t DOV_CALL DOV_LSSConfigureNodeID(uint8_t *pa, uint8_t NodeID, uint8_t *ErrorCode,
                                                    uint8_t *SpecificError);
/* Configure bit timing of the slave(s) in configuration state: TableSelector
 * 0 is the standard table, whose TableIndex 0..8 are 1000, 800, 500, 250,
 * 125, (reserved), 50, 20, 10 kbit/s; the slave keeps it pending until
 * DOV_LSSActivateBitTiming. Codes: 0; 140; 100; 2, 50; driver code. */
DOV_EXPORT uint16_t DOV_CALL DOV_LSSConfigureBitTiming(uint8_t *pa, uint8_t TableSelector, uint8_t TableIndex,
                                                       uint8_t *ErrorCode, uint8_t *SpecificError);
/* Activate bit timing: every slave in configuration state stays silent for
 * SwitchDelay ms, switches to its pending bit timing and stays silent for
 * SwitchDelay ms again; the application switches its own port meanwhile
 * (DOV_InitMaster with the new baud index). Nothing is answered.
 * Codes: 0; 2, 50; driver code. */
DOV_EXPORT uint16_t DOV_CALL DOV_LSSActivateBitTiming(uint8_t *pa, uint16_t SwitchDelay);
/* Store configuration: the slave in configuration state keeps its pending
 * node id and bit timing over a power cycle. Codes: 0; 140; 100; 2, 50;
 * driver code. */
DOV_EXPORT uint16_t DOV_CALL DOV_LSSStoreConfiguration(uint8_t *pa, uint8_t *ErrorCode, uint8_t *SpecificError);
/* Inquire an identity part (Item DOV_LSS_VENDOR_ID .. DOV_LSS_SERIAL) or the
 * active node id (DOV_LSS_NODE_ID: 0xFF when it has none) of the slave in
 * configuration state into *Value. Codes: 0; 100 (*Value untouched); 2, 50;
 * driver code; DOV_ERR_ARGUMENT (another Item, nothing sent);
 * DOV_ERR_NULL_POINTER (Value null). */
DOV_EXPORT uint16_t DOV_CALL DOV_LSSInquire(uint8_t *pa, uint8_t Item, uint32_t *Value);
/* Identify remote slave: 0 when at least one slave with this vendor and
 * product, its revision within RevisionLow..RevisionHigh and serial within
 * SerialLow..SerialHigh, answers within the scan time-out; 100 when none
 * does. Six requests, nothing changes on the slaves. Codes: 0; 100; 2, 50;
 * driver code. */
DOV_EXPORT uint16_t DOV_CALL DOV_LSSIdentifyRemoteSlave(uint8_t *pa, uint32_t VendorID, uint32_t ProductCode,
                                                        uint32_t RevisionLow, uint32_t RevisionHigh,
                                                        uint32_t SerialLow, uint32_t SerialHigh);
/* Identify non-configured remote slave: 0 when at least one slave without a
 * node id answers within the scan time-out, 100 when none does.
 * Codes: 0; 100; 2, 50; driver code. */
DOV_EXPORT uint16_t DOV_CALL DOV_LSSIdentifyNonConfigured(uint8_t *pa);
/* Fastscan: finds one non-configured slave in waiting state by its LSS
 * address, bit by bit (a reset, then per unknown part 32 steps and one
 * check), and leaves it in configuration state, the only one there, ready for
 * DOV_LSSConfigureNodeID. The parts whose bit is set in KnownMask (bit 0
 * vendor, 1 product, 2 revision, 3 serial) are taken from Known[0..3] and only
 * checked (one step each); Known may be null when KnownMask is 0. Found[0..3]
 * receives the address on 0 only. A scan takes about one scan time-out per
 * 1-bit of the unknown parts. Codes: 0; 100 (no non-configured slave in
 * waiting state answered, or none has the known parts); 141 (the slave being
 * scanned stopped answering: nothing is selected); 2, 50; driver code;
 * DOV_ERR_NULL_POINTER (Found null, or Known null with KnownMask set). */
DOV_EXPORT uint16_t DOV_CALL DOV_LSSFastscan(uint8_t *pa, const uint32_t *Known, uint8_t KnownMask, uint32_t *Found);

/* ---- Network boot ------------------------------------------------------------
 * A boot of the port's network from a description file (the master's own
 * CiA 302-2 objects), done by a thread of the port that keeps running until
 * DOV_BootStop, DOV_ShutdownMaster or DOV_CloseBoard:
 * - the file is a master DCF (0x1F80 NMT startup: bit 1 start all nodes at
 *   once, bit 3 the application starts them; 0x1F81 slave assignment per node
 *   id: bit 0 in the network, bit 2 checked and configured, bit 3 mandatory,
 *   bits 8..15 life time factor and 16..31 guard time for guarding; 0x1F84 ..
 *   0x1F88 expected device type, vendor, product, revision, serial, 0 leaving
 *   a part open; 0x1F89 the mandatory nodes' boot time in ms, 0 no limit,
 *   10000 when absent; 0x1016 the master's consumer heartbeat times; 0x1F22
 *   each node's concise DCF), or the same in YAML (nodes by name with node_id,
 *   mandatory, device_type, vendor_id, product_code, revision_number,
 *   serial_number, dcf, sdo, heartbeat_producer, heartbeat_consumer,
 *   guard_time, life_time_factor, boot, start; see the README). Builds without
 *   the YAML library (the Windows build) refuse YAML with 150 and say so in
 *   the boot's error.
 * - Every node at once and each on its own: found by its boot-up message or
 *   by the read of its device type (0x1000, asked every second until it
 *   answers); device type and identity (0x1018) checked against the
 *   description (a mismatch: state 6, the node neither configured nor
 *   started); put into the node table (its EMCY COB-ID registered; its PDOs
 *   are not scanned: DOV_RemoveNode and DOV_AddNode do that); its
 *   configuration downloaded, each PDO made not valid around its changes and
 *   each mapping switched off around its entries (CiA 301); guard time and
 *   life time factor written when it is guarded; started (one NMT start for
 *   all when the description says so, once the mandatory nodes are ready);
 *   watched by its heartbeat (consumer time) or by guarding. A node that
 *   boots up again, or is heard again after a loss, goes through it all again
 *   by itself.
 * - A mandatory node that is not up when the boot time has passed makes the
 *   boot fail (state 3); the boot goes on looking for it, and is done (2)
 *   once it came. Optional nodes join whenever they come.
 * - While the boot has SDO requests outstanding it holds the port's service
 *   lock: the application's node-level calls on the port wait until its
 *   outstanding requests are answered (it lets go whenever a call waits).
 * Every change of a node's state, and of the boot's, is an event in words.
 *
 * Node states (DOV_BootNodeState) and the boot's (node 0). */
enum {
    DOV_BOOT_NODE_WAITING = 1,        /* not found yet */
    DOV_BOOT_NODE_CHECKING = 2,       /* reading device type and identity */
    DOV_BOOT_NODE_CONFIGURING = 3,
    DOV_BOOT_NODE_READY = 4,          /* configured and watched, pre-operational (not started, or to be) */
    DOV_BOOT_NODE_OPERATIONAL = 5,    /* started and watched */
    DOV_BOOT_NODE_WRONG_IDENTITY = 6, /* not configured or started; checked again at its next boot-up */
    DOV_BOOT_NODE_FAILED = 7,         /* its configuration failed; tried again at its next boot-up */
    DOV_BOOT_NODE_LOST = 8,           /* silent for its consumer time or life time; booted again when heard */
    DOV_BOOT_NODE_MISSING = 9         /* not found within the boot time; still looked for */
};
enum {
    DOV_BOOT_BOOTING = 1,
    DOV_BOOT_DONE = 2,    /* every mandatory node up, the optional ones settled or out of time */
    DOV_BOOT_FAILED = 3,  /* a mandatory node is missing, of a wrong identity or not configured */
    DOV_BOOT_STOPPED = 4
};
enum {
    DOV_ERR_BOOT_DESCRIPTION = 150, /* the description file cannot be read as one: its error in words */
    DOV_ERR_BOOT_RUNNING = 151,     /* a boot runs on the port already */
    DOV_ERR_NO_BOOT = 152           /* no boot on the port (or the node is not in its description) */
};

/* An event of a boot: the node (0: the boot as a whole), its state after the
 * event, the tick of the port's clock, and what happened in words
 * (zero-terminated UTF-8, cut to fit). */
#define DOV_BOOT_TEXT_SIZE 240
typedef struct DOV_BootEvent {
    uint8_t NodeID;
    uint8_t State;
    uint8_t Reserved[2];
    uint32_t Tick;
    char Text[DOV_BOOT_TEXT_SIZE];
} DOV_BootEvent;

/* Starts a boot of the network that the file at Path (zero-terminated,
 * UTF-8 on Linux, the system code page on Windows) describes. Flags must be
 * 0. The file is read on the calling thread; the boot then runs on its own.
 * Codes: 0; 2, 50; DOV_ERR_BOOT_DESCRIPTION (the reason: DOV_BootNodeState of
 * node 0); DOV_ERR_BOOT_RUNNING; 60 (no thread); DOV_ERR_ARGUMENT (Flags);
 * DOV_ERR_NULL_POINTER (Path null); DOV_ERR_BAD_PORT; DOV_ERR_NO_MEMORY;
 * DOV_ERR_NO_DRIVER. Any application thread. */
DOV_EXPORT uint16_t DOV_CALL DOV_BootStart(uint8_t *pa, const char *Path, uint32_t Flags);
/* Ends the port's boot (its nodes stay as they are: started, configured,
 * watched by the library's guarding thread) and waits for its thread; the
 * states and events stay readable. Codes: 0; DOV_ERR_NO_BOOT (none runs);
 * DOV_ERR_BAD_PORT; DOV_ERR_NO_DRIVER. Any application thread. */
DOV_EXPORT uint16_t DOV_CALL DOV_BootStop(uint8_t *pa);
/* The state of a node's boot (DOV_BOOT_NODE_*; NodeID 0: the boot's,
 * DOV_BOOT_*) into *State, and its last error in words into Error (up to
 * ErrorSize bytes with the terminating zero; empty when none; Error may be
 * null or ErrorSize 0 for no text). Codes: 0; DOV_ERR_NO_BOOT (the port
 * never had a boot, or the node is not in its description);
 * DOV_ERR_NULL_POINTER (State null); DOV_ERR_BAD_PORT; DOV_ERR_NO_DRIVER. Any
 * thread, beside the boot. */
DOV_EXPORT uint16_t DOV_CALL DOV_BootNodeState(uint8_t *pa, uint8_t NodeID, uint8_t *State, char *Error,
                                               uint16_t ErrorSize);
/* The oldest event of the port's boot not yet taken (the last 4096 are
 * kept), waiting up to Timeout ms for one. Codes: 0; 100 (none came);
 * DOV_ERR_NO_BOOT; DOV_ERR_NULL_POINTER (Event null); DOV_ERR_BAD_PORT;
 * DOV_ERR_NO_DRIVER. Any thread; with several readers each event goes to
 * one of them. */
DOV_EXPORT uint16_t DOV_CALL DOV_BootReadEvent(uint8_t *pa, uint32_t Timeout, DOV_BootEvent *Event);

#ifdef __cplusplus
}
#endif

#endif /* TARNVIK_TARNVIK_H */
