// Printing what a port put on the simulated bus.
#pragma once

#include <cstdio>
#include <vector>

#include "zandrel/sim.h"

namespace demo {

// One line per frame, candump style: time, port, identifier, [dlc], data.
void PrintFrames(std::FILE *out, const char *port_name, const std::vector<ZSimFrame> &frames, size_t head,
                 size_t tail);

// Frames per COB-ID with their mean period.
void PrintSummary(std::FILE *out, const std::vector<ZSimFrame> &frames);

} // namespace demo
