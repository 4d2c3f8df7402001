// A frame as the tool saw it on the bus, with the times it came.
#pragma once

#include "tarnvik/tarnvik.h"

namespace cli {

struct SeenFrame {
    DOV_Msg msg;
    double wall_seconds;  // seconds since 1970 (the candump log's clock)
    double since_start;   // seconds since the tool began watching
};

} // namespace cli
