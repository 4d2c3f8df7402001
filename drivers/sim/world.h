// The boards: their ports, receive FIFOs, sent logs and the buses the ports
// are wired to. One lock guards all of it; it is held only for short
// bookkeeping, never while a responder runs. A port hands its frames to the
// wire under this lock, so that its log and the bus see them in one order.
//
// A port that the port map names as a real back end (slcan, socketcan) is
// the same port with a link (drivers/ports/link.h) in place of a simulated
// bus: CAN_Init opens it, its frames go to the link, and the link's reader
// files what it receives into the port's FIFO through the same acceptance
// filter. Links are opened, configured and closed without the lock (each
// port has an opening lock of its own for that), since closing one waits
// for its reader, which may be waiting for the lock to file frames.
//
// Lock order: the world's lock, then a link's own locks; links call in
// (LinkEvents) holding none of theirs.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <tarnvik/tarnvik.h>
#include <zandrel/sim.h>
#include <zandrel/zandrel.h>

#include "drivers/ports/port_map.h"

namespace zandrel::trace {
class BusTrace;
}

namespace zandrel::sim {

class PortLink;

inline constexpr uint8_t kBoardCount = 8;
inline constexpr uint8_t kPortsPerBoard = 4;
inline constexpr uint8_t kDefaultBoardsPresent = 0x03;
inline constexpr std::size_t kSentLogDepth = ZSIM_SENT_LOG_DEPTH;
inline constexpr uint16_t kDriverVersion = 0x0100; // 1.0, major in the high byte
inline constexpr std::size_t kRegisterFileSize = 256;

struct Port {
    uint8_t index = 0; // board * 4 + port - 1
    uint8_t bus = 0;
    bool mapped = false; // a real back end (the map, or an attached socket): never on a simulated bus
    bool initialised = false;
    bool configured = false; // has a bit rate; only then does it take part in bus traffic
    bool rx_irq = false;
    uint32_t acc_code = 0;
    uint32_t acc_mask = 0xFFFFFFFF;
    uint8_t baud = 0;
    std::deque<DOV_Msg> rx; // oldest first, at most ZSIM_RX_FIFO_DEPTH
    uint32_t overruns = 0;  // frames lost because rx was full
    bool wake_pending = false; // ZDR_WakeRx seen and not yet consumed by a wait
    std::deque<ZSimFrame> sent; // newest kSentLogDepth frames this port put on the bus
    std::shared_ptr<PortLink> link; // a mapped port's open back end; null while closed

    // Takes a frame off the bus: acceptance filter, then the FIFO; when the
    // FIFO is full the new frame is lost and counted. True when it was filed.
    bool hear(const DOV_Msg &msg);
    void power_down(); // what closing the board does to it: back to uninitialised, FIFO empty
};

struct Board {
    bool present = false;
    bool active = false;
    bool irq_installed = false;
    std::array<Port, kPortsPerBoard> ports{};
    std::array<uint8_t, kRegisterFileSize> registers{};

    void close(); // inactive, no interrupt handling, every port powered down
};

class World {
public:
    World();

    // ZSim control --------------------------------------------------------
    void reset();
    // Resets with another port map in force.
    void reset(const ports::PortMap &map);
    // The port becomes a SocketCAN port over `descriptor` from its next
    // opening on (the world owns the descriptor).
    uint16_t attach_can_socket(uint8_t board, uint8_t port, intptr_t descriptor);
    void set_boards_present(uint8_t mask);
    uint16_t attach_port(uint8_t board, uint8_t port, uint8_t bus);
    uint8_t port_bus(uint8_t board, uint8_t port);
    uint16_t inject(uint8_t board, uint8_t port, const DOV_Msg *msg);
    uint32_t take_sent(uint8_t board, uint8_t port, ZSimFrame *out, uint32_t max);
    uint32_t sent_count(uint8_t board, uint8_t port);
    uint32_t rx_pending(uint8_t board, uint8_t port);
    uint32_t rx_overruns(uint8_t board, uint8_t port);

    // Board entries -------------------------------------------------------
    uint16_t total_boards();
    uint16_t activate(uint8_t board);
    bool is_active(uint8_t board);
    uint16_t install_irq(uint8_t board);
    uint16_t remove_irq(uint8_t board);
    uint16_t irq_status(uint8_t board, uint8_t *installed);
    uint16_t close(uint8_t board);
    uint16_t output_byte(uint8_t board, uint16_t offset, uint8_t value);
    uint16_t input_byte(uint8_t board, uint16_t offset, uint8_t *value);
    uint16_t board_info(uint8_t board, uint8_t *port_count, uint16_t *version);

    // Port entries --------------------------------------------------------
    uint16_t init_port(uint8_t board, uint8_t port);
    uint16_t configure(uint8_t board, uint8_t port, const uint8_t *config);
    uint16_t reset_port(uint8_t board, uint8_t port);
    uint16_t set_rx_irq(uint8_t board, uint8_t port, bool enabled);
    uint16_t rx_irq_status(uint8_t board, uint8_t port, uint8_t *enabled);
    uint16_t status(uint8_t board, uint8_t port, uint8_t *status);
    uint16_t rx_count(uint8_t board, uint8_t port);
    uint16_t receive(uint8_t board, uint8_t port, DOV_Msg *msg);
    uint16_t clear_rx(uint8_t board, uint8_t port);
    uint16_t clear_overrun(uint8_t board, uint8_t port);

    // Reception signal ----------------------------------------------------
    uint16_t wait_rx(uint8_t board, uint8_t port, uint32_t timeout_ms);
    uint16_t wake_rx(uint8_t board, uint8_t port);

    // Bus traffic ---------------------------------------------------------
    // Whether the port may send this frame now (every check of CAN_SendMsg).
    uint16_t check_send(uint8_t board, uint8_t port, const DOV_Msg *msg);
    // Sends from a port: checks as check_send, then hands the frame on. A
    // mapped port's link takes it (*handed_off true) or refuses it with its
    // code. Otherwise it goes to the port's bus: on an instant bus into the
    // FIFO of every other receiving port at once; on a timed one the wire
    // takes it (*handed_off true), or refuses it when the port's queue is
    // full (ZSIM_ERR_TX_FULL). A frame that goes is logged with `time_us` and
    // traced. On success *bus is the port's bus; when *handed_off is false
    // the responders there are still to see it.
    uint16_t send(uint8_t board, uint8_t port, const DOV_Msg &msg, uint64_t time_us, uint8_t *bus,
                  bool *handed_off);
    // A port's frame off the wire: into the FIFO of every receiving port on
    // `bus` except the sender's.
    void deliver_from_port(uint8_t bus, uint8_t board, uint8_t port, const DOV_Msg &msg);
    // A device's frame: into the FIFO of every receiving port on the bus.
    void deliver_from_device(uint8_t bus, const DOV_Msg &msg);

    // Frames from a link's reader: into its port's FIFO while that port is
    // open on this link and configured.
    void file_from_link(const PortLink &link, const DOV_Msg *frames, std::size_t count);
    void count_link_overruns(const PortLink &link, uint32_t lost);

private:
    enum class Need { Present, Active, Initialised };
    struct Found {
        uint16_t code;
        Board *board;
        Port *port;
    };

    // Checks in this order: board number and presence, port number, the
    // pointer (when `pointer_given` is false: ZANDREL_ERR_NULL), then `need`.
    Found find_board(uint8_t board, Need need, bool pointer_given = true);
    Found find_port(uint8_t board, uint8_t port, Need need, bool pointer_given = true);
    uint16_t check_send_locked(uint8_t board, uint8_t port, const DOV_Msg *msg);
    void deliver_locked(uint8_t bus, const DOV_Msg &msg, const Port *sender);
    // Into one port's FIFO (acceptance filter, overrun) and the trace. True
    // when it was filed: the caller then signals the port's waiter.
    bool file_locked(Port &port, const DOV_Msg &msg);
    // Back to the default world under `map_`; returns the links it took off
    // their ports, for closing once the lock is released.
    std::vector<std::shared_ptr<PortLink>> reset_locked();
    void reset_to(const ports::PortMap *map); // null: keeps the map
    // Takes the links of a board's ports (the board is being closed).
    void take_links_locked(Board &board, std::vector<std::shared_ptr<PortLink>> &links);
    void close_links(std::vector<std::shared_ptr<PortLink>> &links); // without the lock
    void drop_attached_sockets_locked();
    // CAN_Init of a mapped port: opens its link unless it is open.
    uint16_t open_link(uint8_t board, uint8_t port);
    std::condition_variable &rx_ready(const Port &port) { return rx_ready_[port.index]; }
    void notify_all_waiters(); // caller holds mutex_

    std::mutex mutex_;
    std::array<Board, kBoardCount> boards_;
    // One per port, in board-major order; signalled when a frame is filed
    // into that port's FIFO or a wake is posted for it.
    std::array<std::condition_variable, kBoardCount * kPortsPerBoard> rx_ready_;
    ports::PortMap map_;
    std::array<intptr_t, kBoardCount * kPortsPerBoard> attached_sockets_; // -1: none
    // Held while a port's link is opened or configured (not the world's lock).
    std::array<std::mutex, kBoardCount * kPortsPerBoard> opening_;
    trace::BusTrace *const trace_; // null: no trace
};

// The one simulated world of the process, created on first use.
World &world();

// The port map read from ZANDREL_PORTS when the driver was loaded (its
// errors were written to standard error then, once).
const ports::PortMap &load_time_port_map();

} // namespace zandrel::sim
