// The parts of the demo that guard nodes, collect emergencies and move a
// large object by block transfer.
#pragma once

#include <cstdint>

namespace demo {

// Two I/O slaves (nodes 6 and 7) guarded by the running master `pa`; node 7
// is unplugged and its loss arrives as a life-guard record; node 6 reports an
// emergency. True when both arrived as expected.
bool RunGuardingDemo(uint8_t *pa);

// A 4 KiB domain object moved by block download and block upload and
// compared. True when the data came back unchanged.
bool RunBlockDemo(uint8_t *pa);

} // namespace demo
