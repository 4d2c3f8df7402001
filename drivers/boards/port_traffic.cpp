#include "drivers/boards/port_traffic.h"

#include <iterator>
#include <mutex>

#include "drivers/boards/port_link.h"
#include "drivers/links/trace/bus_trace.h"
#include "drivers/sim/bus.h"
#include "drivers/sim/frame_rules.h"

namespace zandrel::boards {

uint16_t PortTraffic::check_send_locked(uint8_t board, const Port &port, const DOV_Msg *msg) {
    if (const uint16_t code = table_.check_port_locked(board, port, Need::Initialised, msg != nullptr)) return code;
    if (!port.configured) return ZANDREL_ERR_NOT_CONFIGURED;
    return sim::check_frame(msg);
}

uint16_t PortTraffic::check_send(uint8_t board, uint8_t port, const DOV_Msg *msg) {
    return table_.with_port(board, port, Need::Present, true, [&](Port &p) { return check_send_locked(board, p, msg); });
}

uint16_t PortTraffic::send(const sim::Transmission &t, uint64_t time_us, uint8_t *bus, bool *handed_off) {
    if (t.board >= kBoardCount || !table_.board(t.board).present) return ZANDREL_ERR_NO_BOARD;
    if (t.port < 1 || t.port > kPortsPerBoard) return ZANDREL_ERR_BAD_PORT;
    Port &sender = *table_.port_at(t.board, t.port);
    for (;;) {
        const uint8_t wired_to = sender.bus;
        std::lock_guard traffic(sim::bus_lock(wired_to));
        sim::Wire::Offer offer = sim::Wire::Offer::Queued;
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
                sim::Transmission on_bus = t;
                on_bus.bus = wired_to;
                offer = sim::wire().offer(on_bus, &done_ns);
                if (offer == sim::Wire::Offer::Full) return ZSIM_ERR_TX_FULL;
            }
            if (sender.sent.size() >= kSentLogDepth) sender.sent.pop_front();
            sender.sent.push_back(ZSimFrame{t.msg, time_us});
            if (table_.trace()) table_.trace()->record(t.board, t.port, t.msg);
        }
        if (offer == sim::Wire::Offer::Instant) deliver_on_bus(wired_to, t.msg, &sender);
        else if (!to_link) announce_on_bus(wired_to, t.msg, &sender, done_ns);
        *bus = wired_to;
        *handed_off = offer == sim::Wire::Offer::Queued;
        return ZANDREL_OK;
    }
}

template <class Visit>
void PortTraffic::for_each_port_on(uint8_t bus, const Port *sender, Visit &&visit) {
    table_.for_each_port([&](Port &port) {
        if (&port == sender || port.bus != bus) return;
        bool signal = false;
        {
            std::lock_guard lock(port.mutex);
            if (port.bus == bus) signal = visit(port);
        }
        if (signal) port.rx_ready.notify_one();
    });
}

void PortTraffic::settle(uint8_t bus) {
    for_each_port_on(bus, nullptr, [&](Port &port) { return table_.settle_locked(port); });
}

// A controller hears the bus only while its board is active and it has been
// initialised and given a bit rate; it never hears its own frames.
void PortTraffic::deliver_on_bus(uint8_t bus, const DOV_Msg &msg, const Port *sender) {
    for_each_port_on(bus, sender, [&](Port &port) {
        bool filed = table_.settle_locked(port); // what came before this frame goes first
        if (table_.receives_from_locked(port, bus)) filed |= table_.file_locked(port, msg);
        return filed;
    });
}

// Every port on the bus learns of the frame, whether it receives now or not:
// what counts is whether it does when the frame has passed.
void PortTraffic::announce_on_bus(uint8_t bus, const DOV_Msg &msg, const Port *sender, uint64_t done_ns) {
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

} // namespace zandrel::boards
