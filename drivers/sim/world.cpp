#include "world.h"

#include <algorithm>
#include <chrono>

#include "drivers/trace/bus_trace.h"
#include "frame_rules.h"
#include "port_link.h"
#include "wire.h"

namespace zandrel::sim {
namespace {

// The two filter words take bytes 0 to 3 and 4 to 7 of the configuration, so the bit rate index is
// the byte after them.
constexpr uint8_t kConfigBaudOffset = 8;
constexpr uint8_t kMaxBaudIndex = 8;
constexpr uint8_t kStatusOverrun = 0x01;

// Gives each port a bus of its own, counted from 1: port index 0 of board 0 gets bus 1, and port
// index 0 of board 1 gets bus kPortsPerBoard + 1. Ports therefore hear each other only after
// attach_port has put them on a common bus.
uint8_t default_bus(uint8_t board, uint8_t port_index) {
    return static_cast<uint8_t>(board * kPortsPerBoard + port_index + 1);
}

// Bytes 78 56 34 12 (hex) give 0x12345678 on a host of either byte order. Each byte is widened to
// unsigned before the shift, because a top byte of 0x80 or more shifted by 24 would not fit a
// signed int.
uint32_t read_le32(const uint8_t *bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Callers number ports from 1 while the arrays count from 0, so port 0 has to be refused before
// `port - 1` is used as an index.
bool valid_port_number(uint8_t port) { return port >= 1 && port <= kPortsPerBoard; }

} // namespace

bool Port::hear(const DOV_Msg &msg) {
    if (!accepts(acc_code, acc_mask, msg.CobId)) return false;
    if (rx.size() >= ZSIM_RX_FIFO_DEPTH) {
        ++overruns;
        return false;
    }
    rx.push_back(msg);
    return true;
}

void Port::power_down() {
    initialised = false;
    configured = false;
    rx_irq = false;
    acc_code = 0;
    acc_mask = 0xFFFFFFFF;
    baud = 0;
    rx.clear();
}

void Board::close() {
    active = false;
    irq_installed = false;
    for (Port &port : ports) port.power_down();
}

World &world() {
    // Never destroyed: the master's worker threads may still call in while
    // the process exits, after static destructors have begun to run.
    static World *const instance = new World();
    return *instance;
}

World::World() : map_(load_time_port_map()), trace_(trace::BusTrace::from_environment()) {
    attached_sockets_.fill(-1);
    reset_locked();
}

std::vector<std::shared_ptr<PortLink>> World::reset_locked() {
    std::vector<std::shared_ptr<PortLink>> links;
    drop_attached_sockets_locked();
    for (uint8_t b = 0; b < kBoardCount; ++b) {
        Board &board = boards_[b];
        take_links_locked(board, links);
        board = Board{};
        // A board that the port map names is fitted.
        board.present = ((kDefaultBoardsPresent | map_.named_boards) >> b) & 1u;
        for (uint8_t p = 0; p < kPortsPerBoard; ++p) {
            Port &port = board.ports[p];
            port.index = static_cast<uint8_t>(b * kPortsPerBoard + p);
            port.bus = default_bus(b, p);
            port.mapped = map_.ports[b][p].kind != ports::PortKind::Sim;
        }
    }
    return links;
}

void World::reset() { reset_to(nullptr); }

void World::reset(const ports::PortMap &map) { reset_to(&map); }

void World::reset_to(const ports::PortMap *map) {
    std::vector<std::shared_ptr<PortLink>> links;
    {
        std::lock_guard lock(mutex_);
        if (map) map_ = *map;
        links = reset_locked();
        notify_all_waiters();
    }
    close_links(links);
    if (trace_) trace_->flush();
}

World::Found World::find_board(uint8_t board, Need need, bool pointer_given) {
    if (board >= kBoardCount || !boards_[board].present) return {ZANDREL_ERR_NO_BOARD, nullptr, nullptr};
    Board &b = boards_[board];
    if (!pointer_given) return {ZANDREL_ERR_NULL, &b, nullptr};
    if (need != Need::Present && !b.active) return {ZANDREL_ERR_NOT_ACTIVE, &b, nullptr};
    return {ZANDREL_OK, &b, nullptr};
}

World::Found World::find_port(uint8_t board, uint8_t port, Need need, bool pointer_given) {
    Found found = find_board(board, Need::Present);
    if (found.code) return found;
    if (!valid_port_number(port)) return {ZANDREL_ERR_BAD_PORT, found.board, nullptr};
    found.port = &found.board->ports[port - 1];
    if (!pointer_given) found.code = ZANDREL_ERR_NULL;
    else if (need != Need::Present && !found.board->active) found.code = ZANDREL_ERR_NOT_ACTIVE;
    else if (need == Need::Initialised && !found.port->initialised) found.code = ZANDREL_ERR_PORT_NOT_INIT;
    return found;
}

// ---- ZSim control ----------------------------------------------------------

void World::set_boards_present(uint8_t mask) {
    std::vector<std::shared_ptr<PortLink>> links;
    {
        std::lock_guard lock(mutex_);
        for (uint8_t b = 0; b < kBoardCount; ++b) {
            Board &board = boards_[b];
            const bool present = (mask >> b) & 1u;
            if (board.present && !present) {
                take_links_locked(board, links);
                board.close();
            }
            board.present = present;
        }
        notify_all_waiters();
    }
    close_links(links);
}

uint16_t World::attach_port(uint8_t board, uint8_t port, uint8_t bus) {
    // Wiring is physical: it may be done for a board that is not fitted yet.
    if (board >= kBoardCount) return ZANDREL_ERR_NO_BOARD;
    if (!valid_port_number(port)) return ZANDREL_ERR_BAD_PORT;
    if (bus < 1 || bus > ZSIM_BUS_COUNT) return ZSIM_ERR_BAD_BUS;
    std::lock_guard lock(mutex_);
    boards_[board].ports[port - 1].bus = bus;
    return ZANDREL_OK;
}

uint8_t World::port_bus(uint8_t board, uint8_t port) {
    if (board >= kBoardCount || !valid_port_number(port)) return 0;
    std::lock_guard lock(mutex_);
    return boards_[board].ports[port - 1].bus;
}

uint16_t World::inject(uint8_t board, uint8_t port, const DOV_Msg *msg) {
    std::lock_guard lock(mutex_);
    const Found found = find_port(board, port, Need::Initialised, msg != nullptr);
    if (found.code) return found.code;
    if (!found.port->configured) return ZANDREL_ERR_NOT_CONFIGURED;
    if (const uint16_t code = check_frame(msg)) return code;
    if (file_locked(*found.port, *msg)) rx_ready(*found.port).notify_one();
    return ZANDREL_OK;
}

uint32_t World::take_sent(uint8_t board, uint8_t port, ZSimFrame *out, uint32_t max) {
    if (board >= kBoardCount || !valid_port_number(port)) return 0;
    std::lock_guard lock(mutex_);
    std::deque<ZSimFrame> &sent = boards_[board].ports[port - 1].sent;
    const auto taken = static_cast<uint32_t>(std::min<std::size_t>(max, sent.size()));
    if (out) std::copy_n(sent.begin(), taken, out);
    sent.erase(sent.begin(), sent.begin() + taken);
    return taken;
}

uint32_t World::sent_count(uint8_t board, uint8_t port) {
    if (board >= kBoardCount || !valid_port_number(port)) return 0;
    std::lock_guard lock(mutex_);
    return static_cast<uint32_t>(boards_[board].ports[port - 1].sent.size());
}

uint32_t World::rx_pending(uint8_t board, uint8_t port) {
    if (board >= kBoardCount || !valid_port_number(port)) return 0;
    std::lock_guard lock(mutex_);
    return static_cast<uint32_t>(boards_[board].ports[port - 1].rx.size());
}

uint32_t World::rx_overruns(uint8_t board, uint8_t port) {
    if (board >= kBoardCount || !valid_port_number(port)) return 0;
    std::lock_guard lock(mutex_);
    return boards_[board].ports[port - 1].overruns;
}

// ---- Board entries ---------------------------------------------------------

uint16_t World::total_boards() {
    std::lock_guard lock(mutex_);
    return static_cast<uint16_t>(std::count_if(boards_.begin(), boards_.end(), [](const Board &b) { return b.present; }));
}

uint16_t World::activate(uint8_t board) {
    std::lock_guard lock(mutex_);
    const Found found = find_board(board, Need::Present);
    if (found.code) return found.code;
    // A board with a malformed entry in the port map is never used as a guess.
    if (board < kBoardCount && ((map_.bad_boards >> board) & 1u)) return ZANDREL_ERR_PORT_MAP;
    found.board->active = true;
    return ZANDREL_OK;
}

bool World::is_active(uint8_t board) {
    std::lock_guard lock(mutex_);
    return find_board(board, Need::Active).code == ZANDREL_OK;
}

uint16_t World::install_irq(uint8_t board) {
    std::lock_guard lock(mutex_);
    const Found found = find_board(board, Need::Active);
    if (!found.code) found.board->irq_installed = true;
    return found.code;
}

uint16_t World::remove_irq(uint8_t board) {
    std::lock_guard lock(mutex_);
    const Found found = find_board(board, Need::Active);
    if (found.code) return found.code;
    if (!found.board->irq_installed) return ZANDREL_ERR_IRQ;
    found.board->irq_installed = false;
    return ZANDREL_OK;
}

uint16_t World::irq_status(uint8_t board, uint8_t *installed) {
    std::lock_guard lock(mutex_);
    const Found found = find_board(board, Need::Present, installed != nullptr);
    if (found.code) return found.code;
    *installed = found.board->irq_installed ? 1 : 0;
    return ZANDREL_OK;
}

uint16_t World::close(uint8_t board) {
    std::vector<std::shared_ptr<PortLink>> links;
    uint16_t code = ZANDREL_OK;
    {
        std::lock_guard lock(mutex_);
        const Found found = find_board(board, Need::Present);
        code = found.code;
        if (!code) {
            take_links_locked(*found.board, links);
            found.board->close();
        }
        notify_all_waiters(); // a closed port's wait ends at once
    }
    close_links(links);
    if (trace_) trace_->flush();
    return code;
}

// The register window decodes the low 8 address bits only.
uint16_t World::output_byte(uint8_t board, uint16_t offset, uint8_t value) {
    std::lock_guard lock(mutex_);
    const Found found = find_board(board, Need::Active);
    if (!found.code) found.board->registers[offset % kRegisterFileSize] = value;
    return found.code;
}

uint16_t World::input_byte(uint8_t board, uint16_t offset, uint8_t *value) {
    std::lock_guard lock(mutex_);
    const Found found = find_board(board, Need::Active, value != nullptr);
    if (found.code) return found.code;
    *value = found.board->registers[offset % kRegisterFileSize];
    return ZANDREL_OK;
}

uint16_t World::board_info(uint8_t board, uint8_t *port_count, uint16_t *version) {
    std::lock_guard lock(mutex_);
    const Found found = find_board(board, Need::Present, port_count && version);
    if (found.code) return found.code;
    *port_count = kPortsPerBoard;
    *version = kDriverVersion;
    return ZANDREL_OK;
}

// ---- Port entries ----------------------------------------------------------

uint16_t World::init_port(uint8_t board, uint8_t port) {
    {
        std::lock_guard lock(mutex_);
        const Found found = find_port(board, port, Need::Active);
        if (found.code) return found.code;
        // Initialising an initialised port keeps its configuration and
        // frames, so that a repeated init cannot disturb a running master.
        if (!found.port->mapped || found.port->link) {
            found.port->initialised = true;
            return ZANDREL_OK;
        }
    }
    return open_link(board, port);
}

uint16_t World::configure(uint8_t board, uint8_t port, const uint8_t *config) {
    std::shared_ptr<PortLink> link;
    {
        std::lock_guard lock(mutex_);
        const Found found = find_port(board, port, Need::Initialised, config != nullptr);
        if (found.code) return found.code;
        const uint8_t baud = config[kConfigBaudOffset];
        if (baud < 1 || baud > kMaxBaudIndex) return ZANDREL_ERR_BAUD;
        link = found.port->link;
    }
    const uint32_t acc_code = read_le32(config);
    const uint32_t acc_mask = read_le32(config + 4);
    const uint8_t baud = config[kConfigBaudOffset];
    if (link) {
        std::lock_guard opening(opening_[link->index()]);
        if (const uint16_t code = link->link().configure(baud, acc_code, acc_mask)) return code;
    }
    std::lock_guard lock(mutex_);
    const Found found = find_port(board, port, Need::Initialised);
    if (found.code) return found.code; // closed meanwhile
    Port &p = *found.port;
    p.acc_code = acc_code;
    p.acc_mask = acc_mask;
    p.baud = baud;
    p.configured = true;
    return ZANDREL_OK;
}

uint16_t World::reset_port(uint8_t board, uint8_t port) {
    std::lock_guard lock(mutex_);
    const Found found = find_port(board, port, Need::Initialised);
    if (!found.code) found.port->rx.clear();
    return found.code;
}

uint16_t World::set_rx_irq(uint8_t board, uint8_t port, bool enabled) {
    std::lock_guard lock(mutex_);
    const Found found = find_port(board, port, Need::Initialised);
    if (!found.code) found.port->rx_irq = enabled;
    return found.code;
}

uint16_t World::rx_irq_status(uint8_t board, uint8_t port, uint8_t *enabled) {
    std::lock_guard lock(mutex_);
    const Found found = find_port(board, port, Need::Initialised, enabled != nullptr);
    if (!found.code) *enabled = found.port->rx_irq ? 1 : 0;
    return found.code;
}

uint16_t World::status(uint8_t board, uint8_t port, uint8_t *status) {
    std::lock_guard lock(mutex_);
    const Found found = find_port(board, port, Need::Initialised, status != nullptr);
    if (found.code) return found.code;
    const Port &p = *found.port;
    *status = static_cast<uint8_t>((p.overruns ? kStatusOverrun : 0) | (p.link ? p.link->link().status_bits() : 0));
    return ZANDREL_OK;
}

uint16_t World::rx_count(uint8_t board, uint8_t port) {
    std::lock_guard lock(mutex_);
    const Found found = find_port(board, port, Need::Initialised);
    return found.code ? 0 : static_cast<uint16_t>(found.port->rx.size());
}

uint16_t World::receive(uint8_t board, uint8_t port, DOV_Msg *msg) {
    std::lock_guard lock(mutex_);
    const Found found = find_port(board, port, Need::Initialised, msg != nullptr);
    if (found.code) return found.code;
    std::deque<DOV_Msg> &rx = found.port->rx;
    if (rx.empty()) return ZANDREL_ERR_RX_EMPTY;
    *msg = rx.front();
    rx.pop_front();
    return ZANDREL_OK;
}

uint16_t World::clear_rx(uint8_t board, uint8_t port) {
    std::lock_guard lock(mutex_);
    const Found found = find_port(board, port, Need::Initialised);
    if (!found.code) found.port->rx.clear();
    return found.code;
}

uint16_t World::clear_overrun(uint8_t board, uint8_t port) {
    std::lock_guard lock(mutex_);
    const Found found = find_port(board, port, Need::Initialised);
    if (!found.code) found.port->overruns = 0;
    return found.code;
}

// ---- Bus traffic -----------------------------------------------------------

uint16_t World::check_send_locked(uint8_t board, uint8_t port, const DOV_Msg *msg) {
    const Found found = find_port(board, port, Need::Initialised, msg != nullptr);
    if (found.code) return found.code;
    if (!found.port->configured) return ZANDREL_ERR_NOT_CONFIGURED;
    return check_frame(msg);
}

uint16_t World::check_send(uint8_t board, uint8_t port, const DOV_Msg *msg) {
    std::lock_guard lock(mutex_);
    return check_send_locked(board, port, msg);
}

uint16_t World::send(uint8_t board, uint8_t port, const DOV_Msg &msg, uint64_t time_us, uint8_t *bus,
                     bool *handed_off) {
    std::lock_guard lock(mutex_);
    if (const uint16_t code = check_send_locked(board, port, &msg)) return code;
    Port &sender = boards_[board].ports[port - 1];
    // Under the lock, so that the log, the trace and the device see one order.
    Wire::Offer offer = Wire::Offer::Queued;
    if (sender.link) {
        if (const uint16_t code = sender.link->link().send(msg)) return code;
    } else {
        offer = wire().offer(Transmission{true, board, port, sender.bus, 0, msg});
        if (offer == Wire::Offer::Full) return ZSIM_ERR_TX_FULL;
    }
    if (sender.sent.size() >= kSentLogDepth) sender.sent.pop_front();
    sender.sent.push_back(ZSimFrame{msg, time_us});
    if (trace_) trace_->record(board, port, msg);
    if (offer == Wire::Offer::Instant) deliver_locked(sender.bus, msg, &sender);
    *bus = sender.bus;
    *handed_off = offer == Wire::Offer::Queued;
    return ZANDREL_OK;
}

void World::deliver_from_port(uint8_t bus, uint8_t board, uint8_t port, const DOV_Msg &msg) {
    std::lock_guard lock(mutex_);
    deliver_locked(bus, msg, &boards_[board].ports[port - 1]);
}

void World::deliver_from_device(uint8_t bus, const DOV_Msg &msg) {
    std::lock_guard lock(mutex_);
    deliver_locked(bus, msg, nullptr);
}

// A controller hears the bus only while its board is active and it has been
// initialised and given a bit rate; it never hears its own frames.
void World::deliver_locked(uint8_t bus, const DOV_Msg &msg, const Port *sender) {
    for (Board &board : boards_) {
        if (!board.present || !board.active) continue;
        for (Port &port : board.ports) {
            if (&port != sender && port.bus == bus && !port.mapped && port.initialised && port.configured &&
                file_locked(port, msg))
                rx_ready(port).notify_one();
        }
    }
}

bool World::file_locked(Port &port, const DOV_Msg &msg) {
    if (!port.hear(msg)) return false;
    // Traced only after hear has queued it, so filtered and overrun frames do not appear as
    // received. The index is turned back into a board number and a port number counted from 1.
    if (trace_) trace_->record(static_cast<uint8_t>(port.index / kPortsPerBoard),
                               static_cast<uint8_t>(port.index % kPortsPerBoard + 1), msg);
    return true;
}

// ---- Reception signal ------------------------------------------------------

void World::notify_all_waiters() {
    for (std::condition_variable &ready : rx_ready_) ready.notify_all();
}

uint16_t World::wait_rx(uint8_t board, uint8_t port, uint32_t timeout_ms) {
    std::unique_lock lock(mutex_);
    const Found found = find_port(board, port, Need::Initialised);
    if (found.code) return found.code;
    Port &p = *found.port;
    const auto ready = [&] { return !p.rx.empty() || p.wake_pending || !p.initialised; };
    rx_ready(p).wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
    p.wake_pending = false;
    return p.rx.empty() ? ZANDREL_ERR_RX_EMPTY : ZANDREL_OK;
}

uint16_t World::wake_rx(uint8_t board, uint8_t port) {
    std::lock_guard lock(mutex_);
    const Found found = find_port(board, port, Need::Present);
    if (found.code) return found.code;
    found.port->wake_pending = true;
    rx_ready(*found.port).notify_one();
    return ZANDREL_OK;
}

} // namespace zandrel::sim
