// The ZSim_* simulation control functions.
#include <cstdio>
#include <string>
#include <string_view>

#include <zandrel/sim.h>

#include "drivers/boards/world.h"
#include "drivers/entries/entry_faults.h"
#include "drivers/ports/port_map_env.h"
#include "drivers/sim/bus.h"
#include "drivers/sim/frame_bits.h"
#include "drivers/sim/frame_rules.h"
#include "drivers/sim/sim_clock.h"

using namespace zandrel::sim;
using zandrel::boards::world;

extern "C" {

namespace {

// ZSim_Reset, and ZSim_SetPortMap with a map to put in force.
void reset_all(const zandrel::ports::PortMap *map) {
    wire().reset();       // nothing is delivered late into the new world; every bus instant
    responders().reset(); // devices next: their on_remove may still look at the world
    if (map) world().reset(*map);
    else world().reset();
    reset_entry_faults();
    restart_clock();
}

} // namespace

void ZSim_Reset(void) { reset_all(nullptr); }

uint16_t ZSim_SetPortMap(const char *map) {
    const zandrel::ports::PortMap parsed = map ? zandrel::ports::parse_port_map(map) : zandrel::ports::load_time_port_map();
    if (map) {
        for (const std::string &line : parsed.errors) std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
    reset_all(&parsed);
    return parsed.errors.empty() ? ZANDREL_OK : ZANDREL_ERR_PORT_MAP;
}

uint16_t ZSim_MapPort(uint8_t board, uint8_t port, const char *mapping) {
    if (board >= zandrel::ports::kBoards) return ZANDREL_ERR_NO_BOARD;
    if (port < 1 || port > zandrel::ports::kPortsPerBoard) return ZANDREL_ERR_BAD_PORT;
    if (!mapping) return world().links().map_port(board, port, nullptr);
    // One entry of the map's grammar, for this port.
    const std::string entry = std::to_string(board) + "." + std::to_string(port) + "=" + mapping;
    const zandrel::ports::PortMap parsed = zandrel::ports::parse_port_map(entry);
    const zandrel::ports::PortMapping &wanted = parsed.at(board, port);
    if (!parsed.errors.empty() || !wanted.named || std::string_view(mapping).find(',') != std::string_view::npos) {
        // The map's own line, naming the mapping as it was given.
        std::string line = "Zandrel: port mapping \"" + entry + "\": one entry, without \",\"";
        if (!parsed.errors.empty()) {
            line = parsed.errors.front();
            const std::string from_map = "ZANDREL_PORTS entry";
            if (const std::size_t at = line.find(from_map); at != std::string::npos)
                line.replace(at, from_map.size(), "port mapping");
            // Nothing changes here: no board is spoiled, as a bad map's is.
            if (const std::size_t tail = line.rfind("; "); tail != std::string::npos) line.erase(tail);
        }
        line += "; the port keeps its mapping";
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        return ZANDREL_ERR_PORT_MAP;
    }
    return world().links().map_port(board, port, &wanted);
}

uint16_t ZSim_AttachCanSocket(uint8_t board, uint8_t port, intptr_t descriptor) {
    return world().links().attach_can_socket(board, port, descriptor);
}

void ZSim_SetBoardsPresent(uint8_t mask) { world().set_boards_present(mask); }

uint16_t ZSim_AttachPort(uint8_t board, uint8_t port, uint8_t bus) {
    return world().ports().attach_port(board, port, bus);
}

uint8_t ZSim_PortBus(uint8_t board, uint8_t port) { return world().ports().port_bus(board, port); }

uint64_t ZSim_Now(void) { return now_us(); }

uint16_t ZSim_InjectFrame(uint8_t board, uint8_t port, const DOV_Msg *msg) {
    return world().ports().inject(board, port, msg);
}

uint16_t ZSim_BusTransmit(uint8_t bus, const DOV_Msg *msg, uint32_t from_responder) {
    return send_from_device(bus, msg, from_responder);
}

uint32_t ZSim_TakeSent(uint8_t board, uint8_t port, ZSimFrame *out, uint32_t max) {
    return world().ports().take_sent(board, port, out, max);
}

uint32_t ZSim_SentCount(uint8_t board, uint8_t port) { return world().ports().sent_count(board, port); }

uint32_t ZSim_RxPending(uint8_t board, uint8_t port) { return world().ports().rx_pending(board, port); }

uint32_t ZSim_RxOverruns(uint8_t board, uint8_t port) { return world().ports().rx_overruns(board, port); }

uint16_t ZSim_SetBusBitRate(uint8_t bus, uint32_t bits_per_second) {
    if (bus < 1 || bus > ZSIM_BUS_COUNT) return ZSIM_ERR_BAD_BUS;
    wire().set_bit_rate(bus, bits_per_second);
    return ZANDREL_OK;
}

uint32_t ZSim_FrameBits(const DOV_Msg *msg) { return check_frame(msg) == ZANDREL_OK ? frame_bits(*msg) : 0; }

void ZSim_FailNext(uint32_t entry, uint16_t code) { fail_next(entry, code); }

void ZSim_FailAlways(uint32_t entry, uint16_t code) { fail_always(entry, code); }

uint32_t ZSim_CallCount(uint32_t entry) { return call_count(entry); }

uint32_t ZSim_TotalCallCount(void) { return total_call_count(); }

void ZSim_ClearCallCounts(void) { clear_call_counts(); }

uint32_t ZSim_AddResponder(uint8_t bus, const ZSimResponderOps *ops, void *context) {
    return responders().add(bus, ops, context);
}

void ZSim_RemoveResponder(uint32_t responder) { responders().remove(responder); }

} // extern "C"
