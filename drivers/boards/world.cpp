#include "drivers/boards/world.h"

#include "canopen/little_endian.h"
#include "drivers/links/trace/bus_trace.h"
#include "drivers/ports/port_map_env.h"
#include "drivers/sim/bus.h"

namespace zandrel::boards {
namespace {

constexpr uint8_t kConfigBaudOffset = 8;
constexpr uint8_t kMaxBaudIndex = 8;

} // namespace

World &world() {
    static World *const instance = new World();
    return *instance;
}

World::World()
    : table_(ports::load_time_port_map(), trace::BusTrace::from_environment()), ports_(table_), links_(table_),
      traffic_(table_) {
    {
        std::lock_guard lock(table_.mutex());
        table_.reset_locked();
    }
    sim::attach_stations(traffic_);
}

void World::reset() { reset_to(nullptr); }

void World::reset(const ports::PortMap &map) { reset_to(&map); }

void World::reset_to(const ports::PortMap *map) {
    Links links;
    {
        std::lock_guard lock(table_.mutex());
        if (map) table_.set_map(*map);
        links_.drop_attached_sockets_locked();
        for (uint8_t b = 0; b < kBoardCount; ++b) links_.take_locked(table_.board(b), links);
        table_.reset_locked();
    }
    table_.notify_all_waiters();
    links_.close(links);
    if (table_.trace()) table_.trace()->flush();
}

void World::set_boards_present(uint8_t mask) {
    Links links;
    {
        std::lock_guard lock(table_.mutex());
        for (uint8_t b = 0; b < kBoardCount; ++b) {
            Board &board = table_.board(b);
            const bool present = (mask >> b) & 1u;
            if (board.present && !present) {
                board.present = false;
                links_.take_locked(board, links);
                table_.close_board_locked(board);
            }
            board.present = present;
        }
    }
    table_.notify_all_waiters();
    links_.close(links);
}

uint16_t World::close(uint8_t board) {
    Links links;
    uint16_t code = ZANDREL_OK;
    {
        std::lock_guard lock(table_.mutex());
        code = table_.check_board(board, Need::Present);
        if (!code) {
            links_.take_locked(table_.board(board), links);
            table_.close_board_locked(table_.board(board));
        }
    }
    table_.notify_all_waiters(); // a closed port's wait ends at once
    links_.close(links);
    if (table_.trace()) table_.trace()->flush();
    return code;
}

uint16_t World::init_port(uint8_t board, uint8_t port) {
    bool needs_link = false;
    {
        std::lock_guard lock(table_.mutex());
        // Initialising an initialised port keeps its configuration and
        // frames, so that a repeated init cannot disturb a running master.
        const uint16_t code = table_.with_port(board, port, Need::Active, true, [&](Port &p) {
            if (!p.mapped || p.link) p.initialised = true;
            else needs_link = true;
            return ZANDREL_OK;
        });
        if (code || !needs_link) return code;
    }
    return links_.open(board, port);
}

uint16_t World::configure(uint8_t board, uint8_t port, const uint8_t *config) {
    std::shared_ptr<PortLink> link;
    {
        std::lock_guard lock(table_.mutex());
        const uint16_t code = table_.with_port(board, port, Need::Initialised, config != nullptr, [&](Port &p) -> uint16_t {
            const uint8_t baud = config[kConfigBaudOffset];
            if (baud < 1 || baud > kMaxBaudIndex) return ZANDREL_ERR_BAUD;
            link = p.link;
            return ZANDREL_OK;
        });
        if (code) return code;
    }
    const uint32_t acc_code = canopen::ReadLe32(config);
    const uint32_t acc_mask = canopen::ReadLe32(config + 4);
    const uint8_t baud = config[kConfigBaudOffset];
    if (link) {
        if (const uint16_t code = links_.configure(*link, baud, acc_code, acc_mask)) return code;
    }
    std::lock_guard lock(table_.mutex());
    // The port may have been closed meanwhile: the checks again.
    return table_.with_port(board, port, Need::Initialised, true, [&](Port &p) {
        p.acc_code = acc_code;
        p.acc_mask = acc_mask;
        p.baud = baud;
        p.configured = true;
        return ZANDREL_OK;
    });
}

} // namespace zandrel::boards
