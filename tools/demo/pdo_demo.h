// The part of the demo that exchanges process data by PDO.
#pragma once

#include <cstdint>

namespace demo {

// A CiA 401 I/O slave (node 4) on the bus of the running master `pa`: a
// synchronous transmit PDO carrying its inputs, a receive PDO driving its
// outputs, and a remote request. True when the data arrived as expected.
bool RunPdoDemo(uint8_t *pa);

} // namespace demo
