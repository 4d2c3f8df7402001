// The port map in force from the start: the one ZANDREL_PORTS gives.
#pragma once

#include "drivers/ports/port_map.h"

namespace zandrel::ports {

// The map read from ZANDREL_PORTS the first time it is asked for (the
// driver asks when it is loaded); its errors went to standard error then,
// once.
const PortMap &load_time_port_map();

} // namespace zandrel::ports
