// The return codes of the master library (tarnvik.h) and of the board driver
// (zandrel.h, sim.h), and the results of the simulated devices' control
// (sim_device.h), each with its name and what it means: written once, for
// the tool, the demo and the Python package (whose table is generated from
// these lists). The values are the headers' own.
#pragma once

#include <cstdint>
#include <span>

#include <tarnvik/tarnvik.h>
#include <zandrel/sim.h>
#include <zandrel/sim_device.h>
#include <zandrel/zandrel.h>

// X(NAME, "text")
#define TARNVIK_RETURN_CODES(X)                                                                                        \
    X(DOV_OK, "success")                                                                                               \
    X(DOV_ERR_BOARD_NOT_ACTIVE, "the board is not active")                                                             \
    X(DOV_ERR_BAUD, "baud-rate index outside 1..8")                                                                    \
    X(DOV_ERR_NOT_RUNNING, "no master runs on the port")                                                               \
    X(DOV_ERR_NODE_NO_ANSWER, "the node did not answer: no guarding reply, heartbeat or SDO answer")                        \
    X(DOV_ERR_SENTINEL, "the node-list sentinel cannot be removed")                                                    \
    X(DOV_NODE_USABLE, "the node is known already")                                                                    \
    X(DOV_ERR_NODE_UNKNOWN, "the node is not in the port's node table")                                                \
    X(DOV_ERR_NODE_ID, "node id 0 or above 127")                                                                       \
    X(DOV_ERR_NO_THREAD, "a worker thread could not be started")                                                       \
    X(DOV_ERR_THREAD_RESUME, "a worker thread could not be resumed")                                                   \
    X(DOV_ERR_THREAD_SUSPEND, "a worker thread could not be suspended")                                                \
    X(DOV_ERR_THREAD_END, "a worker thread could not be ended")                                                        \
    X(DOV_ERR_THREAD_EXIT_CODE, "a worker thread's exit code could not be read")                                       \
    X(DOV_ERR_THREAD_CLOSE, "a worker thread's handle could not be closed")                                            \
    X(DOV_ERR_COBID_TAKEN, "the COB-ID is registered already")                                                         \
    X(DOV_ERR_NO_EMCY, "no emergency message waiting")                                                                 \
    X(DOV_ERR_NODE_STOPPED, "the node is stopped")                                                                     \
    X(DOV_ERR_NO_PDO_NUMBER, "no PDO number free on the node")                                                         \
    X(DOV_ERR_PDO_COBID_REFUSED, "PDO COB-ID refused")                                                                 \
    X(DOV_ERR_PDO_MAPPING, "the node refused a PDO mapping write")                                                     \
    X(DOV_ERR_PDO_DISABLE, "the node refused to disable the PDO")                                                      \
    X(DOV_ERR_PDO_NOT_REGISTERED, "the COB-ID is not registered as a PDO")                                             \
    X(DOV_ERR_NOT_RX_PDO, "the COB-ID is registered for the node, but not as a receive PDO")                           \
    X(DOV_ERR_NOT_TX_PDO, "the COB-ID is registered for the node, but not as a transmit PDO")                          \
    X(DOV_ERR_PDO_MAP_COUNT, "mapped-object count above 8, or refused by the node")                                    \
    X(DOV_ERR_NO_PDO_FRAME, "no PDO frame waiting")                                                                    \
    X(DOV_SEG_UPLOAD_OPEN, "segmented upload open")                                                                    \
    X(DOV_SEG_DOWNLOAD_OPEN, "segmented download open")                                                                \
    X(DOV_BLOCK_UPLOAD_OPEN, "block upload open")                                                                      \
    X(DOV_BLOCK_DOWNLOAD_OPEN, "block download open")                                                                  \
    X(DOV_ERR_BLOCK_UPLOAD_END, "block upload: end frame where a sub-block was due")                                   \
    X(DOV_ERR_BLOCK_ACK_SEQ, "block download: fewer segments acknowledged than sent")                                  \
    X(DOV_ERR_BLOCK_UPLOAD, "block upload: server abort or unexpected frame")                                          \
    X(DOV_ERR_BLOCK_DOWNLOAD, "block download: server abort or unexpected answer")                                     \
    X(DOV_ERR_NOTHING_TO_SEND, "nothing to send")                                                                      \
    X(DOV_ERR_TIMEOUT, "no answer in time")                                                                            \
    X(DOV_ERR_NO_DRIVER, "the board driver library could not be bound")                                                \
    X(DOV_ERR_BAD_PORT, "no such port (board 0..7, port 1..4)")                                                        \
    X(DOV_ERR_NO_MEMORY, "out of memory")                                                                              \
    X(DOV_ERR_NULL_POINTER, "a required pointer is null")                                                              \
    X(DOV_ERR_ARGUMENT, "an argument is out of range")                                                                 \
    X(DOV_ERR_WRONG_ANSWER, "the node's SDO answer does not fit the request")                                          \
    X(DOV_ERR_NODE_ABORTED, "the node aborted the SDO write the service made")                                         \
    X(DOV_ERR_WATCHED_OTHERWISE, "the node is guarded or watched by its heartbeat already")                            \
    X(DOV_LSS_REFUSED, "the device refused the layer setting service")                                                 \
    X(DOV_ERR_LSS_SCAN_LOST, "the device being scanned by Fastscan stopped answering")                                 \
    X(DOV_ERR_BOOT_DESCRIPTION, "the network description cannot be read")                                              \
    X(DOV_ERR_BOOT_RUNNING, "a boot runs on the port already")                                                         \
    X(DOV_ERR_NO_BOOT, "no boot on the port")                                                                          \
    X(ZANDREL_ERR_NO_BOARD, "no board fitted there")                                                                   \
    X(ZANDREL_ERR_NOT_ACTIVE, "the board has not been activated")                                                      \
    X(ZANDREL_ERR_BAD_PORT, "port number outside 1..4")                                                                \
    X(ZANDREL_ERR_PORT_NOT_INIT, "the port is not initialised")                                                        \
    X(ZANDREL_ERR_BAUD, "baud index 0 or above 8")                                                                     \
    X(ZANDREL_ERR_NOT_CONFIGURED, "the port has no bit rate yet")                                                      \
    X(ZANDREL_ERR_RX_EMPTY, "no frame waiting")                                                                        \
    X(ZANDREL_ERR_NULL, "a required pointer is null")                                                                  \
    X(ZANDREL_ERR_IRQ, "interrupt handling not installed, or installed already")                                       \
    X(ZANDREL_ERR_BAD_FRAME, "malformed frame")                                                                        \
    X(ZANDREL_ERR_PORT_MAP, "the port map has a malformed entry for the board")                                        \
    X(ZANDREL_ERR_DEVICE, "the port's serial device or SocketCAN interface cannot be opened")                          \
    X(ZANDREL_ERR_DEVICE_LOST, "the port's device is gone")                                                            \
    X(ZANDREL_ERR_TX_FULL, "the port's device has not taken the frames queued for it yet")                             \
    X(ZANDREL_ERR_PORT_OPEN, "the port is open: its mapping cannot change until its board is closed")                  \
    X(ZSIM_ERR_BAD_BUS, "bus number outside 1..64")                                                                    \
    X(ZSIM_ERR_TX_FULL, "the timed bus's transmit queue is full")

// X(NAME, "text"): results of the ZSim_Device* calls (object accesses give
// CiA 301 abort codes besides).
#define TARNVIK_DEVICE_CONTROL_CODES(X)                                                                                \
    X(ZSIM_DEVICE_ERR_NO_DEVICE, "no device has this handle")                                                          \
    X(ZSIM_DEVICE_ERR_NULL, "a required pointer is null")                                                              \
    X(ZSIM_DEVICE_ERR_ARGUMENT, "an argument is out of range")                                                         \
    X(ZSIM_DEVICE_ERR_BUFFER, "the output buffer is too small")

namespace codes {

struct CodeEntry {
    uint32_t value;
    const char *name;
    const char *text;
};

// The codes of the library and the driver, in the order of the list.
std::span<const CodeEntry> ReturnCodes();
// The results of the simulated devices' control.
std::span<const CodeEntry> DeviceControlCodes();

// The entry of a library or driver code, or null for a code of no table
// (another driver's, say).
const CodeEntry *FindReturnCode(uint16_t code);

// What a code means: its entry's text, or kDriverCodeText for a code of no
// table (the library's own codes are all in it; driver codes pass through).
inline constexpr const char *kDriverCodeText = "a code of the board driver";
const char *CodeText(uint16_t code);

} // namespace codes
