#include "master/sdo/sdo_session.h"

#include <array>

#include "master/runtime/canopen_names.h"
#include "master/runtime/port.h"

namespace tarnvik {
namespace {
using PortSessions = std::array<SdoSession, kMaxNodeId + 1>;

PortSessions &sessions_of(const Port &port) {
    static auto *const table = new std::array<PortSessions, kSlotCount>{};
    return (*table)[port.address().slot()];
}
} // namespace

SdoSession &SdoSessionOf(const Port &port, uint8_t node_id) { return sessions_of(port)[node_id & kMaxNodeId]; }

void ResetSdoSession(const Port &port, uint8_t node_id) { SdoSessionOf(port, node_id) = SdoSession{}; }

} // namespace tarnvik
