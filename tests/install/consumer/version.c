/* The master library alone, compiled with the flags pkg-config gives. */
#include <stdio.h>

#include <tarnvik/tarnvik.h>

int main(void) {
    const uint16_t code = DOV_ActiveBoard(0);
    printf("Tarnvik %.1f, board 0 %s\n", DOV_GetVersion(), code == 0 ? "active" : "refused");
    DOV_CloseBoard(0);
    return code;
}
