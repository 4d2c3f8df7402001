#include "drivers/boards/world.h"

#include <algorithm>
#include <chrono>

#include "drivers/links/trace/bus_trace.h"
#include "drivers/sim/frame_rules.h"
#include "platform/platform.h"
#include "drivers/boards/port_link.h"
#include "drivers/sim/wire.h"

namespace zandrel::sim {
namespace {

constexpr uint8_t kConfigBaudOffset = 8;
constexpr uint8_t kMaxBaudIndex = 8;
constexpr uint8_t kStatusOverrun = 0x01;

uint8_t default_bus(uint8_t board, uint8_t port_index) {
    return static_cast<uint8_t>(board * kPortsPerBoard + port_index + 1);
}

uint32_t read_le32(const uint8_t *bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool valid_port_number(uint8_t port) { return port >= 1 && port <= kPortsPerBoard; }

} // namespace

bool PortState::hear(const DOV_Msg &msg) {
    if (!accepts(acc_code, acc_mask, msg.CobId)) return false;
    if (rx.size() >= ZSIM_RX_FIFO_DEPTH) {
        ++overruns;
        return false;
    }
    rx.push_back(msg);
    return true;
}

void PortState::power_down() {
    initialised = false;
    configured = false;
    rx_irq = false;
    acc_code = 0;
    acc_mask = 0xFFFFFFFF;
    baud = 0;
    rx.clear();
}

World &world() {
    // Never destroyed: the master's worker threads may still call in while
    // the process exits, after static destructors have begun to run.
    static World *const instance = new World();
    return *instance;
}

World::World() : map_(load_time_port_map()), trace_(trace::BusTrace::from_environment()) {
    attached_sockets_.fill(-1);
    std::lock_guard lock(mutex_);
    reset_locked();
}

std::vector<std::shared_ptr<PortLink>> World::reset_locked() {
    std::vector<std::shared_ptr<PortLink>> links;
    drop_attached_sockets_locked();
    for (uint8_t b = 0; b < kBoardCount; ++b) {
        Board &board = boards_[b];
        take_links_locked(board, links);
        // A board that the port map names is fitted.
        board.present = ((kDefaultBoardsPresent | map_.named_boards) >> b) & 1u;
        board.active = false;
        board.irq_installed = false;
        board.registers.fill(0);
        for (uint8_t p = 0; p < kPortsPerBoard; ++p) {
            Port &port = board.ports[p];
            std::lock_guard port_lock(port.mutex);
            static_cast<PortState &>(port) = PortState{};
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
    }
    notify_all_waiters();
    close_links(links);
    if (trace_) trace_->flush();
}

Port *World::port_at(uint8_t board, uint8_t port) {
    return board < kBoardCount && valid_port_number(port) ? &boards_[board].ports[port - 1] : nullptr;
}

uint16_t World::check_board(uint8_t board, Need need, bool pointer_given) {
    if (board >= kBoardCount || !boards_[board].present) return ZANDREL_ERR_NO_BOARD;
    if (!pointer_given) return ZANDREL_ERR_NULL;
    if (need != Need::Present && !boards_[board].active) return ZANDREL_ERR_NOT_ACTIVE;
    return ZANDREL_OK;
}

uint16_t World::check_port_locked(uint8_t board, const Port &port, Need need, bool pointer_given) {
    const Board &b = boards_[board];
    if (!b.present) return ZANDREL_ERR_NO_BOARD;
    if (!pointer_given) return ZANDREL_ERR_NULL;
    if (need != Need::Present && !b.active) return ZANDREL_ERR_NOT_ACTIVE;
    if (need == Need::Initialised && !port.initialised) return ZANDREL_ERR_PORT_NOT_INIT;
    return ZANDREL_OK;
}

void World::close_board_locked(Board &board) {
    board.active = false; // first: traffic that finds a port still up finds the board inactive
    board.irq_installed = false;
    for (Port &port : board.ports) {
        std::lock_guard lock(port.mutex);
        port.power_down();
    }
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
                board.present = false;
                take_links_locked(board, links);
                close_board_locked(board);
            }
            board.present = present;
        }
    }
    notify_all_waiters();
    close_links(links);
}

uint16_t World::attach_port(uint8_t board, uint8_t port, uint8_t bus) {
    // Wiring is physical: it may be done for a board that is not fitted yet.
    if (board >= kBoardCount) return ZANDREL_ERR_NO_BOARD;
    if (!valid_port_number(port)) return ZANDREL_ERR_BAD_PORT;
    if (bus < 1 || bus > ZSIM_BUS_COUNT) return ZSIM_ERR_BAD_BUS;
    Port &p = *port_at(board, port);
    std::lock_guard lock(p.mutex);
    p.bus = bus;
    return ZANDREL_OK;
}

uint8_t World::port_bus(uint8_t board, uint8_t port) {
    const Port *p = port_at(board, port);
    return p ? p->bus.load() : 0;
}

uint16_t World::inject(uint8_t board, uint8_t port, const DOV_Msg *msg) {
    Port *filed_into = nullptr;
    const uint16_t code = with_port(board, port, Need::Initialised, msg != nullptr, [&](Port &p) -> uint16_t {
        if (!p.configured) return ZANDREL_ERR_NOT_CONFIGURED;
        if (const uint16_t frame_code = check_frame(msg)) return frame_code;
        if (file_locked(p, *msg)) filed_into = &p;
        return ZANDREL_OK;
    });
    if (filed_into) filed_into->rx_ready.notify_one();
    return code;
}

uint32_t World::take_sent(uint8_t board, uint8_t port, ZSimFrame *out, uint32_t max) {
    Port *p = port_at(board, port);
    if (!p) return 0;
    std::lock_guard lock(p->mutex);
    std::deque<ZSimFrame> &sent = p->sent;
    const auto taken = static_cast<uint32_t>(std::min<std::size_t>(max, sent.size()));
    if (out) std::copy_n(sent.begin(), taken, out);
    sent.erase(sent.begin(), sent.begin() + taken);
    return taken;
}

uint32_t World::sent_count(uint8_t board, uint8_t port) {
    Port *p = port_at(board, port);
    if (!p) return 0;
    std::lock_guard lock(p->mutex);
    return static_cast<uint32_t>(p->sent.size());
}

uint32_t World::rx_pending(uint8_t board, uint8_t port) {
    Port *p = port_at(board, port);
    if (!p) return 0;
    std::lock_guard lock(p->mutex);
    settle_locked(*p);
    return static_cast<uint32_t>(p->rx.size());
}

uint32_t World::rx_overruns(uint8_t board, uint8_t port) {
    Port *p = port_at(board, port);
    if (!p) return 0;
    std::lock_guard lock(p->mutex);
    settle_locked(*p);
    return p->overruns;
}

// ---- Board entries ---------------------------------------------------------

uint16_t World::total_boards() {
    const auto fitted = std::count_if(boards_.begin(), boards_.end(), [](const Board &b) { return b.present.load(); });
    return static_cast<uint16_t>(fitted);
}

uint16_t World::activate(uint8_t board) {
    std::lock_guard lock(mutex_);
    if (const uint16_t code = check_board(board, Need::Present)) return code;
    // A board with a malformed entry in the port map is never used as a guess.
    if ((map_.bad_boards >> board) & 1u) return ZANDREL_ERR_PORT_MAP;
    boards_[board].active = true;
    return ZANDREL_OK;
}

bool World::is_active(uint8_t board) { return check_board(board, Need::Active) == ZANDREL_OK; }

uint16_t World::install_irq(uint8_t board) {
    std::lock_guard lock(mutex_);
    const uint16_t code = check_board(board, Need::Active);
    if (!code) boards_[board].irq_installed = true;
    return code;
}

uint16_t World::remove_irq(uint8_t board) {
    std::lock_guard lock(mutex_);
    if (const uint16_t code = check_board(board, Need::Active)) return code;
    if (!boards_[board].irq_installed) return ZANDREL_ERR_IRQ;
    boards_[board].irq_installed = false;
    return ZANDREL_OK;
}

uint16_t World::irq_status(uint8_t board, uint8_t *installed) {
    std::lock_guard lock(mutex_);
    if (const uint16_t code = check_board(board, Need::Present, installed != nullptr)) return code;
    *installed = boards_[board].irq_installed ? 1 : 0;
    return ZANDREL_OK;
}

uint16_t World::close(uint8_t board) {
    std::vector<std::shared_ptr<PortLink>> links;
    uint16_t code = ZANDREL_OK;
    {
        std::lock_guard lock(mutex_);
        code = check_board(board, Need::Present);
        if (!code) {
            take_links_locked(boards_[board], links);
            close_board_locked(boards_[board]);
        }
    }
    notify_all_waiters(); // a closed port's wait ends at once
    close_links(links);
    if (trace_) trace_->flush();
    return code;
}

// The register window decodes the low 8 address bits only.
uint16_t World::output_byte(uint8_t board, uint16_t offset, uint8_t value) {
    std::lock_guard lock(mutex_);
    const uint16_t code = check_board(board, Need::Active);
    if (!code) boards_[board].registers[offset % kRegisterFileSize] = value;
    return code;
}

uint16_t World::input_byte(uint8_t board, uint16_t offset, uint8_t *value) {
    std::lock_guard lock(mutex_);
    if (const uint16_t code = check_board(board, Need::Active, value != nullptr)) return code;
    *value = boards_[board].registers[offset % kRegisterFileSize];
    return ZANDREL_OK;
}

uint16_t World::board_info(uint8_t board, uint8_t *port_count, uint16_t *version) {
    if (const uint16_t code = check_board(board, Need::Present, port_count && version)) return code;
    *port_count = kPortsPerBoard;
    *version = kDriverVersion;
    return ZANDREL_OK;
}

// ---- Port entries ----------------------------------------------------------

uint16_t World::init_port(uint8_t board, uint8_t port) {
    bool needs_link = false;
    {
        std::lock_guard lock(mutex_);
        // Initialising an initialised port keeps its configuration and
        // frames, so that a repeated init cannot disturb a running master.
        const uint16_t code = with_port(board, port, Need::Active, true, [&](Port &p) {
            if (!p.mapped || p.link) p.initialised = true;
            else needs_link = true;
            return ZANDREL_OK;
        });
        if (code || !needs_link) return code;
    }
    return open_link(board, port);
}

uint16_t World::configure(uint8_t board, uint8_t port, const uint8_t *config) {
    std::shared_ptr<PortLink> link;
    {
        std::lock_guard lock(mutex_);
        const uint16_t code = with_port(board, port, Need::Initialised, config != nullptr, [&](Port &p) -> uint16_t {
            const uint8_t baud = config[kConfigBaudOffset];
            if (baud < 1 || baud > kMaxBaudIndex) return ZANDREL_ERR_BAUD;
            link = p.link;
            return ZANDREL_OK;
        });
        if (code) return code;
    }
    const uint32_t acc_code = read_le32(config);
    const uint32_t acc_mask = read_le32(config + 4);
    const uint8_t baud = config[kConfigBaudOffset];
    if (link) {
        std::lock_guard opening(opening_[link->index()]);
        if (const uint16_t code = link->link().configure(baud, acc_code, acc_mask)) return code;
    }
    std::lock_guard lock(mutex_);
    // The port may have been closed meanwhile: the checks again.
    return with_port(board, port, Need::Initialised, true, [&](Port &p) {
        p.acc_code = acc_code;
        p.acc_mask = acc_mask;
        p.baud = baud;
        p.configured = true;
        return ZANDREL_OK;
    });
}

uint16_t World::reset_port(uint8_t board, uint8_t port) {
    return with_port(board, port, Need::Initialised, true, [](Port &p) {
        p.rx.clear();
        return ZANDREL_OK;
    });
}

uint16_t World::set_rx_irq(uint8_t board, uint8_t port, bool enabled) {
    return with_port(board, port, Need::Initialised, true, [&](Port &p) {
        p.rx_irq = enabled;
        return ZANDREL_OK;
    });
}

uint16_t World::rx_irq_status(uint8_t board, uint8_t port, uint8_t *enabled) {
    return with_port(board, port, Need::Initialised, enabled != nullptr, [&](Port &p) {
        *enabled = p.rx_irq ? 1 : 0;
        return ZANDREL_OK;
    });
}

uint16_t World::status(uint8_t board, uint8_t port, uint8_t *status) {
    return with_port(board, port, Need::Initialised, status != nullptr, [&](Port &p) {
        *status = static_cast<uint8_t>((p.overruns ? kStatusOverrun : 0) | (p.link ? p.link->link().status_bits() : 0));
        return ZANDREL_OK;
    });
}

uint16_t World::rx_count(uint8_t board, uint8_t port) {
    uint16_t count = 0;
    with_port(board, port, Need::Initialised, true, [&](Port &p) {
        count = static_cast<uint16_t>(p.rx.size());
        return ZANDREL_OK;
    });
    return count;
}

uint16_t World::receive(uint8_t board, uint8_t port, DOV_Msg *msg) {
    return with_port(board, port, Need::Initialised, msg != nullptr, [&](Port &p) -> uint16_t {
        if (p.rx.empty()) return ZANDREL_ERR_RX_EMPTY;
        *msg = p.rx.front();
        p.rx.pop_front();
        return ZANDREL_OK;
    });
}

uint16_t World::clear_rx(uint8_t board, uint8_t port) {
    return with_port(board, port, Need::Initialised, true, [](Port &p) {
        p.rx.clear();
        return ZANDREL_OK;
    });
}

uint16_t World::clear_overrun(uint8_t board, uint8_t port) {
    return with_port(board, port, Need::Initialised, true, [](Port &p) {
        p.overruns = 0;
        return ZANDREL_OK;
    });
}

// ---- Bus traffic -----------------------------------------------------------

uint16_t World::check_send_locked(uint8_t board, const Port &port, const DOV_Msg *msg) {
    if (const uint16_t code = check_port_locked(board, port, Need::Initialised, msg != nullptr)) return code;
    if (!port.configured) return ZANDREL_ERR_NOT_CONFIGURED;
    return check_frame(msg);
}

uint16_t World::check_send(uint8_t board, uint8_t port, const DOV_Msg *msg) {
    return with_port(board, port, Need::Present, true, [&](Port &p) { return check_send_locked(board, p, msg); });
}

uint16_t World::send(const Transmission &t, uint64_t time_us, uint8_t *bus, bool *handed_off) {
    if (t.board >= kBoardCount || !boards_[t.board].present) return ZANDREL_ERR_NO_BOARD;
    if (!valid_port_number(t.port)) return ZANDREL_ERR_BAD_PORT;
    Port &sender = boards_[t.board].ports[t.port - 1];
    for (;;) {
        const uint8_t wired_to = sender.bus;
        std::lock_guard traffic(bus_lock(wired_to));
        Wire::Offer offer = Wire::Offer::Queued;
        bool to_link = false;
        uint64_t done_ns = 0;
        {
            std::lock_guard lock(sender.mutex);
            if (sender.bus != wired_to) continue; // rewired meanwhile
            if (const uint16_t code = check_send_locked(t.board, sender, &t.msg)) return code;
            // Under the lock, so that the log, the trace and the device see one order.
            if (sender.link) {
                if (const uint16_t code = sender.link->link().send(t.msg)) return code;
                to_link = true;
            } else {
                Transmission on_bus = t;
                on_bus.bus = wired_to;
                offer = wire().offer(on_bus, &done_ns);
                if (offer == Wire::Offer::Full) return ZSIM_ERR_TX_FULL;
            }
            if (sender.sent.size() >= kSentLogDepth) sender.sent.pop_front();
            sender.sent.push_back(ZSimFrame{t.msg, time_us});
            if (trace_) trace_->record(t.board, t.port, t.msg);
        }
        if (offer == Wire::Offer::Instant) deliver_on_bus(wired_to, t.msg, &sender);
        else if (!to_link) announce_on_bus(wired_to, t.msg, &sender, done_ns);
        *bus = wired_to;
        *handed_off = offer == Wire::Offer::Queued;
        return ZANDREL_OK;
    }
}

uint16_t World::send_from_device(const Transmission &t, bool *instant) {
    std::lock_guard traffic(bus_lock(t.bus));
    uint64_t done_ns = 0;
    const Wire::Offer offer = wire().offer(t, &done_ns);
    *instant = offer == Wire::Offer::Instant;
    switch (offer) {
    case Wire::Offer::Full: return ZSIM_ERR_TX_FULL;
    case Wire::Offer::Queued: announce_on_bus(t.bus, t.msg, nullptr, done_ns); break;
    case Wire::Offer::Instant: deliver_on_bus(t.bus, t.msg, nullptr); break;
    }
    return ZANDREL_OK;
}

template <class Visit>
void World::for_each_port_on(uint8_t bus, const Port *sender, Visit &&visit) {
    for (Board &board : boards_) {
        for (Port &port : board.ports) {
            if (&port == sender || port.bus != bus) continue;
            bool signal = false;
            {
                std::lock_guard lock(port.mutex);
                if (port.bus == bus) signal = visit(port);
            }
            if (signal) port.rx_ready.notify_one();
        }
    }
}

void World::frames_due(uint8_t bus) {
    std::lock_guard traffic(bus_lock(bus));
    for_each_port_on(bus, nullptr, [&](Port &port) { return settle_locked(port); });
}

bool World::receives_from_locked(const Port &port, uint8_t bus) const {
    return port.bus == bus && !port.mapped && port.initialised && port.configured &&
           boards_[port.index / kPortsPerBoard].active;
}

// A controller hears the bus only while its board is active and it has been
// initialised and given a bit rate; it never hears its own frames.
void World::deliver_on_bus(uint8_t bus, const DOV_Msg &msg, const Port *sender) {
    for_each_port_on(bus, sender, [&](Port &port) {
        bool filed = settle_locked(port); // what came before this frame goes first
        if (receives_from_locked(port, bus)) filed |= file_locked(port, msg);
        return filed;
    });
}

// Every port on the bus learns of the frame, whether it receives now or not:
// what counts is whether it does when the frame has passed.
void World::announce_on_bus(uint8_t bus, const DOV_Msg &msg, const Port *sender, uint64_t done_ns) {
    for_each_port_on(bus, sender, [&](Port &port) {
        if (port.mapped) return false;
        // In the order they end (frames of one bus come in that order).
        auto place = port.coming.end();
        while (place != port.coming.begin() && std::prev(place)->done_ns > done_ns) --place;
        const bool first = place == port.coming.begin();
        port.coming.insert(place, ComingFrame{msg, done_ns, bus});
        return first; // a waiting receiver now sleeps until this frame has passed
    });
}

bool World::settle_locked(Port &port) {
    if (port.coming.empty()) return false;
    const uint64_t now = now_ns();
    bool filed = false;
    while (!port.coming.empty() && port.coming.front().done_ns <= now) {
        const ComingFrame frame = port.coming.front();
        port.coming.pop_front();
        if (receives_from_locked(port, frame.bus)) filed |= file_locked(port, frame.msg);
    }
    return filed;
}

bool World::file_locked(Port &port, const DOV_Msg &msg) {
    if (!port.hear(msg)) return false;
    if (trace_) trace_->record(static_cast<uint8_t>(port.index / kPortsPerBoard),
                               static_cast<uint8_t>(port.index % kPortsPerBoard + 1), msg);
    return true;
}

// ---- Reception signal ------------------------------------------------------

void World::notify_all_waiters() {
    for (Board &board : boards_)
        for (Port &port : board.ports) port.rx_ready.notify_all();
}

uint16_t World::wait_rx(uint8_t board, uint8_t port, uint32_t timeout_ms) {
    if (board >= kBoardCount || !boards_[board].present) return ZANDREL_ERR_NO_BOARD;
    if (!valid_port_number(port)) return ZANDREL_ERR_BAD_PORT;
    using SteadyClock = std::chrono::steady_clock;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
    Port &p = boards_[board].ports[port - 1];
    std::unique_lock lock(p.mutex);
    if (const uint16_t code = check_port_locked(board, p, Need::Initialised)) return code;
    for (;;) {
        settle_locked(p);
        if (!p.rx.empty() || p.wake_pending || !p.initialised) break;
        if (SteadyClock::now() >= deadline) break;
        auto until = deadline;
        if (!p.coming.empty()) {
            // The receiver wakes when the frame has passed, as a controller
            // raises its interrupt then; this thread's timed waits (it is
            // the caller's, the master's receive thread) are made to end
            // on time, else the system may add up to 50 us to each frame.
            until = std::min(until, steady_time_at(p.coming.front().done_ns));
            static thread_local bool punctual = false;
            if (!punctual) platform::prefer_punctual_timeouts();
            punctual = true;
        }
        p.rx_ready.wait_until(lock, until);
    }
    p.wake_pending = false;
    return p.rx.empty() ? ZANDREL_ERR_RX_EMPTY : ZANDREL_OK;
}

uint16_t World::wake_rx(uint8_t board, uint8_t port) {
    Port *woken = nullptr;
    const uint16_t code = with_port(board, port, Need::Present, true, [&](Port &p) {
        p.wake_pending = true;
        woken = &p;
        return ZANDREL_OK;
    });
    if (woken) woken->rx_ready.notify_one();
    return code;
}

} // namespace zandrel::sim
