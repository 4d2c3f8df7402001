/*
 * Zandrel: the message record, the 32-byte record in which every CAN frame
 * travels: to and from the driver's entry points (CAN_SendMsg,
 * CAN_ReceiveMsg), in its receive FIFOs, and, through the master library,
 * back to the application (<tarnvik/tarnvik.h> includes this header).
 * Multi-byte fields are little-endian. Bytes 0-7 and 26-31 are not
 * interpreted. Usable from C and C++.
 */
#ifndef ZANDREL_MESSAGE_RECORD_H
#define ZANDREL_MESSAGE_RECORD_H

#include <stddef.h>
#include <stdint.h>

typedef struct DOV_Msg {
    uint8_t  Reserved0[8];
    uint8_t  Format;   /* 0 = 11-bit identifier, 1 = 29-bit identifier */
    uint8_t  Pad[3];
    uint32_t CobId;
    uint8_t  Rtr;      /* 1 = remote request, 0 = data frame */
    uint8_t  Dlc;      /* 0..8 */
    uint8_t  Data[8];  /* D0..D7, D0 first on the wire */
    uint8_t  Reserved1[6];
} DOV_Msg;

#define DOV_MSG_SIZE 32

#ifdef __cplusplus
static_assert(sizeof(DOV_Msg) == 32, "message record is 32 bytes");
static_assert(offsetof(DOV_Msg, Format) == 8, "format at 8");
static_assert(offsetof(DOV_Msg, CobId) == 12, "COB-ID at 12");
static_assert(offsetof(DOV_Msg, Rtr) == 16, "RTR at 16");
static_assert(offsetof(DOV_Msg, Dlc) == 17, "DLC at 17");
static_assert(offsetof(DOV_Msg, Data) == 18, "data at 18");
#else
_Static_assert(sizeof(DOV_Msg) == 32, "message record is 32 bytes");
_Static_assert(offsetof(DOV_Msg, CobId) == 12, "COB-ID at 12");
_Static_assert(offsetof(DOV_Msg, Data) == 18, "data at 18");
#endif

#endif /* ZANDREL_MESSAGE_RECORD_H */
