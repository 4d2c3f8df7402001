// The part of the demo that talks to simulated CANopen slaves.
#pragma once

#include <cstdint>

namespace demo {

// Three CiA 401 I/O slaves (nodes 2, 3 and 5) on the bus of the running
// master `pa`: discovery, object reads, segmented upload, process image,
// NMT stop and start, and an abort. True when every step went as expected.
bool RunNetworkDemo(uint8_t *pa);

} // namespace demo
