#include "drivers/boards/port_links.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "drivers/links/slcan/slcan_link.h"
#include "drivers/links/socketcan/socketcan_link.h"
#include "drivers/ports/port_map_env.h"
#include "platform/can_socket.h"

namespace zandrel::boards {
namespace {

const char *kind_name(ports::PortKind kind) {
    switch (kind) {
    case ports::PortKind::Slcan: return "SLCAN device";
    case ports::PortKind::SocketCan: return "SocketCAN interface";
    case ports::PortKind::Sim: break;
    }
    return "simulated port";
}

std::unique_ptr<ports::Link> open_backend(const ports::PortMapping &mapping, intptr_t attached_socket,
                                          ports::LinkEvents &events, std::string &error) {
    if (attached_socket >= 0) {
        auto socket = platform::CanSocket::adopt(attached_socket, error);
        return socket ? socketcan::adopt_socketcan_link(std::move(socket), events, error) : nullptr;
    }
    switch (mapping.kind) {
    case ports::PortKind::Slcan: return slcan::open_slcan_link(mapping.channel, mapping.line_speed, events, error);
    case ports::PortKind::SocketCan: return socketcan::open_socketcan_link(mapping.channel, events, error);
    case ports::PortKind::Sim: break;
    }
    error = "not a real port";
    return nullptr;
}

} // namespace

void PortLink::on_frames(const DOV_Msg *frames, std::size_t count) { links_.file_from(*this, frames, count); }

void PortLink::on_overrun(uint32_t lost) { links_.count_overruns(*this, lost); }

PortLinks::PortLinks(BoardTable &table) : table_(table) { attached_sockets_.fill(-1); }

uint16_t PortLinks::open(uint8_t board, uint8_t port) {
    const std::size_t index = board * kPortsPerBoard + (port - 1u);
    std::lock_guard opening(opening_[index]);
    ports::PortMapping mapping;
    intptr_t attached_socket = -1;
    {
        std::lock_guard lock(table_.mutex());
        bool open = false;
        const uint16_t code = table_.with_port(board, port, Need::Active, true, [&](Port &p) {
            if (p.link) { // opened by another thread meanwhile
                p.initialised = true;
                open = true;
            }
            return ZANDREL_OK;
        });
        if (code || open) return code;
        mapping = table_.map().ports[board][port - 1];
        attached_socket = std::exchange(attached_sockets_[index], -1);
    }

    auto opened = std::make_shared<PortLink>(*this, static_cast<uint8_t>(index));
    std::string error;
    std::unique_ptr<ports::Link> link = open_backend(mapping, attached_socket, *opened, error);
    if (!link) {
        const std::string what = attached_socket >= 0 ? "the attached socket" : mapping.channel;
        std::fprintf(stderr, "Zandrel: board %u port %u: cannot open %s %s: %s\n", unsigned(board), unsigned(port),
                     kind_name(attached_socket >= 0 ? ports::PortKind::SocketCan : mapping.kind), what.c_str(),
                     error.c_str());
        return ZANDREL_ERR_DEVICE;
    }
    opened->attach(std::move(link));

    uint16_t code = ZANDREL_OK;
    {
        std::lock_guard lock(table_.mutex());
        bool installed = false;
        code = table_.with_port(board, port, Need::Active, true, [&](Port &p) {
            if (!p.link) {
                p.link = opened;
                p.initialised = true;
                installed = true;
            }
            return ZANDREL_OK;
        });
        if (installed) return ZANDREL_OK;
    }
    opened->link().close(); // the board was closed meanwhile
    return code;
}

uint16_t PortLinks::configure(PortLink &link, uint8_t baud, uint32_t acc_code, uint32_t acc_mask) {
    std::lock_guard opening(opening_[link.index()]);
    return link.link().configure(baud, acc_code, acc_mask);
}

void PortLinks::take_locked(Board &board, Links &links) {
    for (Port &port : board.ports) {
        std::lock_guard lock(port.mutex);
        if (port.link) links.push_back(std::move(port.link));
    }
}

void PortLinks::close(Links &links) {
    for (const std::shared_ptr<PortLink> &link : links) {
        std::lock_guard opening(opening_[link->index()]);
        link->link().close();
    }
    links.clear();
}

void PortLinks::drop_attached_sockets_locked() {
    for (intptr_t &descriptor : attached_sockets_) {
        if (descriptor < 0) continue;
        std::string ignored;
        platform::CanSocket::adopt(std::exchange(descriptor, -1), ignored); // closed as it goes
    }
}

uint16_t PortLinks::attach_can_socket(uint8_t board, uint8_t port, intptr_t descriptor) {
    if (board >= kBoardCount) return ZANDREL_ERR_NO_BOARD;
    if (port < 1 || port > kPortsPerBoard) return ZANDREL_ERR_BAD_PORT;
    if (descriptor < 0) return ZANDREL_ERR_DEVICE;
    std::lock_guard lock(table_.mutex());
    intptr_t &slot = attached_sockets_[board * kPortsPerBoard + (port - 1u)];
    if (slot >= 0) {
        std::string ignored;
        platform::CanSocket::adopt(slot, ignored);
    }
    slot = descriptor;
    Port &p = *table_.port_at(board, port);
    std::lock_guard port_lock(p.mutex);
    p.mapped = true;
    return ZANDREL_OK;
}

uint16_t PortLinks::map_port(uint8_t board, uint8_t port, const ports::PortMapping *mapping) {
    if (board >= kBoardCount) return ZANDREL_ERR_NO_BOARD;
    if (port < 1 || port > kPortsPerBoard) return ZANDREL_ERR_BAD_PORT;
    const ports::PortMapping wanted = mapping ? *mapping : ports::load_time_port_map().at(board, port);
    std::lock_guard lock(table_.mutex());
    Port &p = *table_.port_at(board, port);
    std::lock_guard port_lock(p.mutex);
    if (p.initialised || p.link) return ZANDREL_ERR_PORT_OPEN;
    ports::PortMap map = table_.map();
    map.ports[board][port - 1] = wanted;
    const bool board_named = std::any_of(map.ports[board].begin(), map.ports[board].end(),
                                         [](const ports::PortMapping &m) { return m.named; });
    const auto bit = static_cast<uint8_t>(1u << board);
    map.named_boards = board_named ? map.named_boards | bit : map.named_boards & ~bit;
    table_.set_map(map);
    if (board_named) table_.board(board).present = true; // a board the map names is fitted
    p.mapped = wanted.kind != ports::PortKind::Sim || attached_sockets_[p.index] >= 0;
    return ZANDREL_OK;
}

void PortLinks::file_from(const PortLink &link, const DOV_Msg *frames, std::size_t count) {
    Port &port = table_.port_by_index(link.index());
    bool filed = false;
    {
        std::lock_guard lock(port.mutex);
        if (port.link.get() != &link || !port.initialised || !port.configured) return;
        for (std::size_t i = 0; i < count; ++i) filed |= table_.file_locked(port, frames[i]);
    }
    if (filed) port.rx_ready.notify_one(); // one wake for the whole batch
}

void PortLinks::count_overruns(const PortLink &link, uint32_t lost) {
    Port &port = table_.port_by_index(link.index());
    std::lock_guard lock(port.mutex);
    if (port.link.get() == &link) port.overruns += lost;
}

} // namespace zandrel::boards
