#include "drivers/boards/port_entries.h"

#include <algorithm>
#include <chrono>

#include "drivers/boards/port_link.h"
#include "drivers/sim/frame_rules.h"
#include "drivers/sim/sim_clock.h"
#include "platform/platform.h"

namespace zandrel::boards {
namespace {

constexpr uint8_t kStatusOverrun = 0x01;

} // namespace

uint16_t PortEntries::reset_port(uint8_t board, uint8_t port) {
    return table_.with_port(board, port, Need::Initialised, true, [](Port &p) {
        p.rx.clear();
        return ZANDREL_OK;
    });
}

uint16_t PortEntries::set_rx_irq(uint8_t board, uint8_t port, bool enabled) {
    return table_.with_port(board, port, Need::Initialised, true, [&](Port &p) {
        p.rx_irq = enabled;
        return ZANDREL_OK;
    });
}

uint16_t PortEntries::rx_irq_status(uint8_t board, uint8_t port, uint8_t *enabled) {
    return table_.with_port(board, port, Need::Initialised, enabled != nullptr, [&](Port &p) {
        *enabled = p.rx_irq ? 1 : 0;
        return ZANDREL_OK;
    });
}

uint16_t PortEntries::status(uint8_t board, uint8_t port, uint8_t *status) {
    return table_.with_port(board, port, Need::Initialised, status != nullptr, [&](Port &p) {
        *status = static_cast<uint8_t>((p.overruns ? kStatusOverrun : 0) | (p.link ? p.link->link().status_bits() : 0));
        return ZANDREL_OK;
    });
}

uint16_t PortEntries::rx_count(uint8_t board, uint8_t port) {
    uint16_t count = 0;
    table_.with_port(board, port, Need::Initialised, true, [&](Port &p) {
        count = static_cast<uint16_t>(p.rx.size());
        return ZANDREL_OK;
    });
    return count;
}

uint16_t PortEntries::receive(uint8_t board, uint8_t port, DOV_Msg *msg) {
    return table_.with_port(board, port, Need::Initialised, msg != nullptr, [&](Port &p) -> uint16_t {
        if (p.rx.empty()) return ZANDREL_ERR_RX_EMPTY;
        *msg = p.rx.front();
        p.rx.pop_front();
        return ZANDREL_OK;
    });
}

uint16_t PortEntries::clear_rx(uint8_t board, uint8_t port) {
    return table_.with_port(board, port, Need::Initialised, true, [](Port &p) {
        p.rx.clear();
        return ZANDREL_OK;
    });
}

uint16_t PortEntries::clear_overrun(uint8_t board, uint8_t port) {
    return table_.with_port(board, port, Need::Initialised, true, [](Port &p) {
        p.overruns = 0;
        return ZANDREL_OK;
    });
}

// ---- Reception signal ------------------------------------------------------

uint16_t PortEntries::wait_rx(uint8_t board, uint8_t port, uint32_t timeout_ms) {
    if (board >= kBoardCount || !table_.board(board).present) return ZANDREL_ERR_NO_BOARD;
    if (port < 1 || port > kPortsPerBoard) return ZANDREL_ERR_BAD_PORT;
    using SteadyClock = std::chrono::steady_clock;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
    Port &p = *table_.port_at(board, port);
    std::unique_lock lock(p.mutex);
    if (const uint16_t code = table_.check_port_locked(board, p, Need::Initialised)) return code;
    for (;;) {
        table_.settle_locked(p);
        if (!p.rx.empty() || p.wake_pending || !p.initialised) break;
        if (SteadyClock::now() >= deadline) break;
        auto until = deadline;
        if (!p.coming.empty()) {
            // The receiver wakes when the frame has passed, as a controller
            // raises its interrupt then; this thread's timed waits (it is
            // the caller's, the master's receive thread) are made to end
            // on time, else the system may add up to 50 us to each frame.
            until = std::min(until, sim::steady_time_at(p.coming.front().done_ns));
            static thread_local bool punctual = false;
            if (!punctual) platform::prefer_punctual_timeouts();
            punctual = true;
        }
        p.rx_ready.wait_until(lock, until);
    }
    p.wake_pending = false;
    return p.rx.empty() ? ZANDREL_ERR_RX_EMPTY : ZANDREL_OK;
}

uint16_t PortEntries::wake_rx(uint8_t board, uint8_t port) {
    Port *woken = nullptr;
    const uint16_t code = table_.with_port(board, port, Need::Present, true, [&](Port &p) {
        p.wake_pending = true;
        woken = &p;
        return ZANDREL_OK;
    });
    if (woken) woken->rx_ready.notify_one();
    return code;
}

// ---- Simulation control ----------------------------------------------------

uint16_t PortEntries::attach_port(uint8_t board, uint8_t port, uint8_t bus) {
    // Wiring is physical: it may be done for a board that is not fitted yet.
    if (board >= kBoardCount) return ZANDREL_ERR_NO_BOARD;
    if (port < 1 || port > kPortsPerBoard) return ZANDREL_ERR_BAD_PORT;
    if (bus < 1 || bus > ZSIM_BUS_COUNT) return ZSIM_ERR_BAD_BUS;
    Port &p = *table_.port_at(board, port);
    std::lock_guard lock(p.mutex);
    p.bus = bus;
    return ZANDREL_OK;
}

uint8_t PortEntries::port_bus(uint8_t board, uint8_t port) {
    const Port *p = table_.port_at(board, port);
    return p ? p->bus.load() : 0;
}

uint16_t PortEntries::inject(uint8_t board, uint8_t port, const DOV_Msg *msg) {
    Port *filed_into = nullptr;
    const uint16_t code = table_.with_port(board, port, Need::Initialised, msg != nullptr, [&](Port &p) -> uint16_t {
        if (!p.configured) return ZANDREL_ERR_NOT_CONFIGURED;
        if (const uint16_t frame_code = sim::check_frame(msg)) return frame_code;
        if (table_.file_locked(p, *msg)) filed_into = &p;
        return ZANDREL_OK;
    });
    if (filed_into) filed_into->rx_ready.notify_one();
    return code;
}

uint32_t PortEntries::take_sent(uint8_t board, uint8_t port, ZSimFrame *out, uint32_t max) {
    Port *p = table_.port_at(board, port);
    if (!p) return 0;
    std::lock_guard lock(p->mutex);
    std::deque<ZSimFrame> &sent = p->sent;
    const auto taken = static_cast<uint32_t>(std::min<std::size_t>(max, sent.size()));
    if (out) std::copy_n(sent.begin(), taken, out);
    sent.erase(sent.begin(), sent.begin() + taken);
    return taken;
}

uint32_t PortEntries::sent_count(uint8_t board, uint8_t port) {
    Port *p = table_.port_at(board, port);
    if (!p) return 0;
    std::lock_guard lock(p->mutex);
    return static_cast<uint32_t>(p->sent.size());
}

uint32_t PortEntries::rx_pending(uint8_t board, uint8_t port) {
    Port *p = table_.port_at(board, port);
    if (!p) return 0;
    std::lock_guard lock(p->mutex);
    table_.settle_locked(*p);
    return static_cast<uint32_t>(p->rx.size());
}

uint32_t PortEntries::rx_overruns(uint8_t board, uint8_t port) {
    Port *p = table_.port_at(board, port);
    if (!p) return 0;
    std::lock_guard lock(p->mutex);
    table_.settle_locked(*p);
    return p->overruns;
}

} // namespace zandrel::boards
