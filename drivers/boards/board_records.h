// The records of the boards and their ports, and what each field is guarded
// by. The pieces that work on them say how they take the locks:
// board_table.h (the table and the checks), port_traffic.h (the buses),
// port_links.h (the real back ends).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include <zandrel/message_record.h>
#include <zandrel/sim.h>

namespace zandrel::boards {

class PortLink;

inline constexpr uint8_t kBoardCount = 8;
inline constexpr uint8_t kPortsPerBoard = 4;
inline constexpr uint8_t kDefaultBoardsPresent = 0x03;
inline constexpr std::size_t kSentLogDepth = ZSIM_SENT_LOG_DEPTH;
inline constexpr uint16_t kDriverVersion = 0x0100; // 1.0, major in the high byte
inline constexpr std::size_t kRegisterFileSize = 256;

// A frame on a timed bus towards a port, filed once its last bit has passed.
struct ComingFrame {
    DOV_Msg msg;
    uint64_t done_ns; // simulation time
    uint8_t bus;      // it is filed only if the port is still on this bus then
};

// A port's state, guarded by its lock (Port::mutex).
struct PortState {
    bool mapped = false; // a real back end (the map, or an attached socket): never on a simulated bus
    bool initialised = false;
    bool configured = false; // has a bit rate; only then does it take part in bus traffic
    bool rx_irq = false;
    uint32_t acc_code = 0;
    uint32_t acc_mask = 0xFFFFFFFF;
    uint8_t baud = 0;
    std::deque<DOV_Msg> rx; // oldest first, at most ZSIM_RX_FIFO_DEPTH
    std::deque<ComingFrame> coming; // still on the wire, the first to end first
    uint32_t overruns = 0;  // frames lost because rx was full
    bool wake_pending = false; // ZDR_WakeRx seen and not yet consumed by a wait
    std::deque<ZSimFrame> sent; // newest kSentLogDepth frames this port put on the bus
    std::shared_ptr<PortLink> link; // a mapped port's open back end; null while closed

    // Takes a frame off the bus: acceptance filter, then the FIFO; when the
    // FIFO is full the new frame is lost and counted. True when it was filed.
    bool hear(const DOV_Msg &msg);
    void power_down(); // what closing the board does to it: back to uninitialised, FIFO empty
};

struct Port : PortState {
    std::mutex mutex;
    // Signalled when a frame is filed into the FIFO, a wake is posted or the
    // port is powered down; always after the lock was released.
    std::condition_variable rx_ready;
    uint8_t index = 0; // board * 4 + port - 1; set once
    // The bus it is wired to: written under the port's lock, read by
    // traffic looking for the ports of a bus.
    std::atomic<uint8_t> bus{0};
};

struct Board {
    std::atomic<bool> present{false}; // written under the table's lock
    std::atomic<bool> active{false};  // written under the table's lock
    bool irq_installed = false;       // under the table's lock
    std::array<Port, kPortsPerBoard> ports{};
    std::array<uint8_t, kRegisterFileSize> registers{}; // under the table's lock
};

} // namespace zandrel::boards
