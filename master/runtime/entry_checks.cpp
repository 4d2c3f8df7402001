#include "master/runtime/entry_checks.h"

#include "master/board/driver.h"
#include "master/runtime/master_record.h"
#include "master/runtime/slot_tables.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

uint16_t EnterPort(PortAddress address, PortMaster *&master) {
    if (Driver().CAN_BoardIsActive(address.board) == 0) return DOV_ERR_BOARD_NOT_ACTIVE;
    master = RunningMaster(address.slot());
    return master != nullptr ? DOV_OK : DOV_ERR_NOT_RUNNING;
}

uint16_t EnterNode(PortAddress address, uint8_t node_id, ServiceClass service, PortMaster *&master,
                   NodeRecord *&node) {
    if (uint16_t code = EnterPort(address, master)) return code;
    if (uint16_t check = CheckNode(*master, node_id, service); check != DOV_NODE_USABLE) return check;
    node = FindNode(*master, node_id);
    return DOV_OK;
}

} // namespace tarnvik
