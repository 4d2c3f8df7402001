// The boards: their ports, receive FIFOs, sent logs and the buses the ports
// are wired to.
//
// Locking: every port has a lock of its own for its FIFO, log, settings and
// link, so that ports on different buses never wait for each other. Traffic
// takes the lock of its bus, then those of the ports it touches one at a
// time, so that every port on a bus files its frames in one order. The
// world's lock serialises what changes boards and ports as a whole (reset,
// presence, activation, closing, opening and configuring), board registers
// and interrupt state; such changes also take the port locks they touch. A
// board's presence and activation are atomics that the traffic reads under
// a port lock; closing clears activation before it powers the ports down.
// No lock is held while a responder runs. A port hands its frames to the
// wire under its lock, so that its log and the bus see them in one order.
//
// A frame on a timed bus is announced to the ports of its bus when it is
// handed over and waits in each port's `coming` list until its last bit has
// passed; whoever looks at the port first after that (its receiver, the wire
// thread) files it. A receiver waiting on the reception signal thus wakes
// when the frame has passed, as on a controller's interrupt, rather than
// when the wire thread comes round to it.
//
// A port that the port map names as a real back end (slcan, socketcan) is
// the same port with a link (drivers/links/link.h) in place of a simulated
// bus: CAN_Init opens it, its frames go to the link, and the link's reader
// files what it receives into the port's FIFO through the same acceptance
// filter. Links are opened, configured and closed without the world's lock
// (each port has an opening lock of its own for that), since closing one
// waits for its reader, which may be waiting for the port's lock to file
// frames.
//
// Lock order: a port's opening lock, the world's lock, a bus's lock, a
// port's lock, then the wire's and a link's own locks; links call in
// (LinkEvents) holding none of theirs.
#pragma once

#include <array>
#include <atomic>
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
#include "drivers/sim/sim_clock.h"
#include "drivers/sim/wire.h"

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
    std::atomic<bool> present{false}; // written under the world's lock
    std::atomic<bool> active{false};  // written under the world's lock
    bool irq_installed = false;       // under the world's lock
    std::array<Port, kPortsPerBoard> ports{};
    std::array<uint8_t, kRegisterFileSize> registers{}; // under the world's lock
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
    // Sends a port's frame (t.board, t.port, t.msg): checks as check_send,
    // then hands the frame on. A mapped port's link takes it (*handed_off
    // true) or refuses it with its code. Otherwise it goes to the port's bus:
    // on an instant bus into the FIFO of every other receiving port at once;
    // on a timed one the wire takes it (*handed_off true), or refuses it when
    // the port's queue is full (ZSIM_ERR_TX_FULL). A frame that goes is
    // logged with `time_us` and traced. On success *bus is the port's bus;
    // when *handed_off is false the responders there are still to see it.
    uint16_t send(const Transmission &t, uint64_t time_us, uint8_t *bus, bool *handed_off);
    // A device's frame (t.bus, t.msg): on an instant bus into the FIFO of
    // every receiving port at once (*instant true: the responders there are
    // still to see it); on a timed one the wire takes it, or refuses it when
    // the devices' queue is full (ZSIM_ERR_TX_FULL).
    uint16_t send_from_device(const Transmission &t, bool *instant);
    // The wire thread: what has come to the ports of `bus` by now (its last
    // bit has passed) goes into their FIFOs.
    void frames_due(uint8_t bus);

    // Frames from a link's reader: into its port's FIFO while that port is
    // open on this link and configured.
    void file_from_link(const PortLink &link, const DOV_Msg *frames, std::size_t count);
    void count_link_overruns(const PortLink &link, uint32_t lost);

private:
    enum class Need { Present, Active, Initialised };

    // The record of a port, or null when the numbers name none. Records
    // never move; their state is read under their lock.
    Port *port_at(uint8_t board, uint8_t port);
    // Checks in this order: board number and presence, port number, the
    // pointer (when `pointer_given` is false: ZANDREL_ERR_NULL), then `need`.
    uint16_t check_board(uint8_t board, Need need, bool pointer_given = true);
    // The same for a port; the caller holds the port's lock.
    uint16_t check_port_locked(uint8_t board, const Port &port, Need need, bool pointer_given = true);
    // Runs action(port) under the port's lock once the checks passed;
    // returns the first failed check or what the action returns.
    template <class Action>
    uint16_t with_port(uint8_t board, uint8_t port, Need need, bool pointer_given, Action &&action);
    uint16_t check_send_locked(uint8_t board, const Port &port, const DOV_Msg *msg);
    // Runs visit(port) under the lock of every port on `bus` but `sender`,
    // and signals the port's waiter after the lock when it returns true.
    template <class Visit>
    void for_each_port_on(uint8_t bus, const Port *sender, Visit &&visit);
    // Files `msg` into every receiving port on `bus` but `sender`; the
    // caller holds the bus's lock.
    void deliver_on_bus(uint8_t bus, const DOV_Msg &msg, const Port *sender);
    // Tells every port on `bus` but `sender` of a frame that the wire will
    // have carried at `done_ns`; the caller holds the bus's lock.
    void announce_on_bus(uint8_t bus, const DOV_Msg &msg, const Port *sender, uint64_t done_ns);
    // Files what has come to the port by now (when it still receives from
    // that bus). True when something was filed.
    bool settle_locked(Port &port);
    // Whether the port takes part in the traffic of `bus` now.
    bool receives_from_locked(const Port &port, uint8_t bus) const;
    // Into one port's FIFO (acceptance filter, overrun) and the trace. True
    // when it was filed: the caller then signals the port's waiter.
    bool file_locked(Port &port, const DOV_Msg &msg);
    // Back to the default world under `map_`; returns the links it took off
    // their ports, for closing once the lock is released.
    std::vector<std::shared_ptr<PortLink>> reset_locked();
    void reset_to(const ports::PortMap *map); // null: keeps the map
    // Takes the links of a board's ports (the board is being closed).
    void take_links_locked(Board &board, std::vector<std::shared_ptr<PortLink>> &links);
    // Inactive, no interrupt handling, every port powered down.
    void close_board_locked(Board &board);
    void close_links(std::vector<std::shared_ptr<PortLink>> &links); // without the lock
    void drop_attached_sockets_locked();
    // CAN_Init of a mapped port: opens its link unless it is open.
    uint16_t open_link(uint8_t board, uint8_t port);
    void notify_all_waiters();
    std::mutex &bus_lock(uint8_t bus) { return bus_traffic_[bus]; }

    std::mutex mutex_; // the world's lock (see the top of this file)
    std::array<Board, kBoardCount> boards_;
    // Held while a frame is filed into the ports of a bus; by bus number.
    std::array<std::mutex, ZSIM_BUS_COUNT + 1> bus_traffic_;
    ports::PortMap map_;
    std::array<intptr_t, kBoardCount * kPortsPerBoard> attached_sockets_; // -1: none
    // Held while a port's link is opened or configured (not the world's lock).
    std::array<std::mutex, kBoardCount * kPortsPerBoard> opening_;
    trace::BusTrace *const trace_; // null: no trace
};

template <class Action>
uint16_t World::with_port(uint8_t board, uint8_t port, Need need, bool pointer_given, Action &&action) {
    if (board >= kBoardCount || !boards_[board].present) return ZANDREL_ERR_NO_BOARD;
    if (port < 1 || port > kPortsPerBoard) return ZANDREL_ERR_BAD_PORT;
    Port &p = boards_[board].ports[port - 1];
    std::lock_guard lock(p.mutex);
    if (const uint16_t code = check_port_locked(board, p, need, pointer_given)) return code;
    settle_locked(p); // whoever looks at the port first files what has come
    return action(p);
}

// The one simulated world of the process, created on first use.
World &world();

// The port map read from ZANDREL_PORTS when the driver was loaded (its
// errors were written to standard error then, once).
const ports::PortMap &load_time_port_map();

} // namespace zandrel::sim
