// The port map comes from the environment, read once when the driver is
// loaded, so that a malformed map is reported at once.
#include "drivers/ports/port_map_env.h"

#include <cstdio>
#include <cstdlib>

namespace zandrel::ports {

const PortMap &load_time_port_map() {
    static const PortMap map = [] {
        const char *text = std::getenv("ZANDREL_PORTS");
        PortMap parsed = parse_port_map(text ? text : "");
        for (const std::string &line : parsed.errors) std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        return parsed;
    }();
    return map;
}

} // namespace zandrel::ports
