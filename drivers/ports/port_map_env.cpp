// The port map and the bus trace come from the environment, read once when
// the driver is loaded, so that a malformed map is reported at once.
#include <cstdio>
#include <cstdlib>

#include "drivers/links/trace/bus_trace.h"
#include "drivers/boards/world.h"

namespace zandrel::sim {

const ports::PortMap &load_time_port_map() {
    static const ports::PortMap map = [] {
        const char *text = std::getenv("ZANDREL_PORTS");
        ports::PortMap parsed = ports::parse_port_map(text ? text : "");
        for (const std::string &line : parsed.errors) std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        return parsed;
    }();
    return map;
}

namespace {
[[maybe_unused]] const bool read_at_load = (load_time_port_map(), trace::BusTrace::from_environment(), true);
} // namespace

} // namespace zandrel::sim
