// Run with ZANDREL_PORTS="0.1=sim,1.5=sim" (ctest does): the driver read
// the map when it was loaded, reported the bad entry then, and refuses the
// board it spoils while the other works. Prints "load-time map: ok".
#include <cstdio>

#include <zandrel/zandrel.h>

int main() {
    if (CAN_ActiveBoard(0) != ZANDREL_OK) return 1;
    if (CAN_ActiveBoard(1) != ZANDREL_ERR_PORT_MAP) return 2;
    if (CAN_CloseBoard(0) != ZANDREL_OK) return 3;
    std::printf("load-time map: ok\n");
    return 0;
}
