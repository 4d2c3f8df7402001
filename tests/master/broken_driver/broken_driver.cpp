// A driver library that offers only its first entry points: binding it must
// stop at the first missing name.
#include "zandrel/zandrel.h"

extern "C" {
ZANDREL_EXPORT uint16_t ZANDREL_CALL CAN_GetDllVersion(void) { return 0x0100; }
ZANDREL_EXPORT uint16_t ZANDREL_CALL CAN_ActiveBoard(uint8_t) { return 0; }
ZANDREL_EXPORT uint16_t ZANDREL_CALL CAN_TotalBoard(void) { return 1; }
ZANDREL_EXPORT uint16_t ZANDREL_CALL CAN_BoardIsActive(uint8_t) { return 1; }
}
