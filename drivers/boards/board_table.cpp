#include "drivers/boards/board_table.h"

#include <algorithm>

#include "drivers/links/trace/bus_trace.h"
#include "drivers/sim/frame_rules.h"
#include "drivers/sim/sim_clock.h"

namespace zandrel::boards {
namespace {

uint8_t default_bus(uint8_t board, uint8_t port_index) {
    return static_cast<uint8_t>(board * kPortsPerBoard + port_index + 1);
}

bool valid_port_number(uint8_t port) { return port >= 1 && port <= kPortsPerBoard; }

} // namespace

bool PortState::hear(const DOV_Msg &msg) {
    if (!sim::accepts(acc_code, acc_mask, msg.CobId)) return false;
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

BoardTable::BoardTable(const ports::PortMap &map, trace::BusTrace *trace) : map_(map), trace_(trace) {}

Port *BoardTable::port_at(uint8_t board, uint8_t port) {
    return board < kBoardCount && valid_port_number(port) ? &boards_[board].ports[port - 1] : nullptr;
}

uint16_t BoardTable::check_board(uint8_t board, Need need, bool pointer_given) {
    if (board >= kBoardCount || !boards_[board].present) return ZANDREL_ERR_NO_BOARD;
    if (!pointer_given) return ZANDREL_ERR_NULL;
    if (need != Need::Present && !boards_[board].active) return ZANDREL_ERR_NOT_ACTIVE;
    return ZANDREL_OK;
}

uint16_t BoardTable::check_port_locked(uint8_t board, const Port &port, Need need, bool pointer_given) {
    const Board &b = boards_[board];
    if (!b.present) return ZANDREL_ERR_NO_BOARD;
    if (!pointer_given) return ZANDREL_ERR_NULL;
    if (need != Need::Present && !b.active) return ZANDREL_ERR_NOT_ACTIVE;
    if (need == Need::Initialised && !port.initialised) return ZANDREL_ERR_PORT_NOT_INIT;
    return ZANDREL_OK;
}

bool BoardTable::receives_from_locked(const Port &port, uint8_t bus) const {
    return port.bus == bus && !port.mapped && port.initialised && port.configured &&
           boards_[port.index / kPortsPerBoard].active;
}

bool BoardTable::settle_locked(Port &port) {
    if (port.coming.empty()) return false;
    const uint64_t now = sim::now_ns();
    bool filed = false;
    while (!port.coming.empty() && port.coming.front().done_ns <= now) {
        const ComingFrame frame = port.coming.front();
        port.coming.pop_front();
        if (receives_from_locked(port, frame.bus)) filed |= file_locked(port, frame.msg);
    }
    return filed;
}

bool BoardTable::file_locked(Port &port, const DOV_Msg &msg) {
    if (!port.hear(msg)) return false;
    if (trace_) trace_->record(static_cast<uint8_t>(port.index / kPortsPerBoard),
                               static_cast<uint8_t>(port.index % kPortsPerBoard + 1), msg);
    return true;
}

void BoardTable::reset_locked() {
    for (uint8_t b = 0; b < kBoardCount; ++b) {
        Board &board = boards_[b];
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
}

void BoardTable::close_board_locked(Board &board) {
    board.active = false; // first: traffic that finds a port still up finds the board inactive
    board.irq_installed = false;
    for (Port &port : board.ports) {
        std::lock_guard lock(port.mutex);
        port.power_down();
    }
}

void BoardTable::notify_all_waiters() {
    for_each_port([](Port &port) { port.rx_ready.notify_all(); });
}

// ---- Board entries ---------------------------------------------------------

uint16_t BoardTable::total_boards() {
    const auto fitted = std::count_if(boards_.begin(), boards_.end(), [](const Board &b) { return b.present.load(); });
    return static_cast<uint16_t>(fitted);
}

uint16_t BoardTable::activate(uint8_t board) {
    std::lock_guard lock(mutex_);
    if (const uint16_t code = check_board(board, Need::Present)) return code;
    // A board with a malformed entry in the port map is never used as a guess.
    if ((map_.bad_boards >> board) & 1u) return ZANDREL_ERR_PORT_MAP;
    boards_[board].active = true;
    return ZANDREL_OK;
}

bool BoardTable::is_active(uint8_t board) { return check_board(board, Need::Active) == ZANDREL_OK; }

uint16_t BoardTable::install_irq(uint8_t board) {
    std::lock_guard lock(mutex_);
    const uint16_t code = check_board(board, Need::Active);
    if (!code) boards_[board].irq_installed = true;
    return code;
}

uint16_t BoardTable::remove_irq(uint8_t board) {
    std::lock_guard lock(mutex_);
    if (const uint16_t code = check_board(board, Need::Active)) return code;
    if (!boards_[board].irq_installed) return ZANDREL_ERR_IRQ;
    boards_[board].irq_installed = false;
    return ZANDREL_OK;
}

uint16_t BoardTable::irq_status(uint8_t board, uint8_t *installed) {
    std::lock_guard lock(mutex_);
    if (const uint16_t code = check_board(board, Need::Present, installed != nullptr)) return code;
    *installed = boards_[board].irq_installed ? 1 : 0;
    return ZANDREL_OK;
}

// The register window decodes the low 8 address bits only.
uint16_t BoardTable::output_byte(uint8_t board, uint16_t offset, uint8_t value) {
    std::lock_guard lock(mutex_);
    const uint16_t code = check_board(board, Need::Active);
    if (!code) boards_[board].registers[offset % kRegisterFileSize] = value;
    return code;
}

uint16_t BoardTable::input_byte(uint8_t board, uint16_t offset, uint8_t *value) {
    std::lock_guard lock(mutex_);
    if (const uint16_t code = check_board(board, Need::Active, value != nullptr)) return code;
    *value = boards_[board].registers[offset % kRegisterFileSize];
    return ZANDREL_OK;
}

uint16_t BoardTable::board_info(uint8_t board, uint8_t *port_count, uint16_t *version) {
    if (const uint16_t code = check_board(board, Need::Present, port_count && version)) return code;
    *port_count = kPortsPerBoard;
    *version = kDriverVersion;
    return ZANDREL_OK;
}

} // namespace zandrel::boards
