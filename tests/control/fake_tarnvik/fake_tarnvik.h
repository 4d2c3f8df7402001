/*
 * A stand-in for the master library in the control's tests: it exports the
 * DOV_* functions the control binds (built without DOV_SDOReadBlock or
 * without the optional ones from DOV_NMTHeartbeat on, it stands for older
 * libraries) under the library's file name, records every call with its
 * arguments, and answers with scripted codes and out-values. The test
 * reaches these extra functions by name through the same library handle the
 * control binds.
 *
 * Threads: every function may be called from any thread (one lock).
 */
#ifndef QUELVAR_TESTS_FAKE_TARNVIK_H
#define QUELVAR_TESTS_FAKE_TARNVIK_H

#include <stdint.h>

#include "tarnvik/tarnvik.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FAKE_MAX_ARGS 8
#define FAKE_MAX_INPUT 1000

typedef struct FakeCall {
    char name[32];      /* "DOV_SDOReadData" */
    int has_port;       /* the call takes a port address */
    uint8_t port[2];    /* its two bytes at the time of the call */
    int arg_count;
    /* Arguments after the port address, in order, as the export received
     * them; pointers as 1 (given) or 0 (null). */
    int64_t args[FAKE_MAX_ARGS];
    /* Bytes the export read from its data argument (configuration record,
     * SData, mapping entry), as the library's contract lets it read. */
    uint32_t input_len;
    uint8_t input[FAKE_MAX_INPUT];
} FakeCall;

/* Forgets the calls and every scripted answer. */
typedef void (*Fake_Reset_t)(void);
/* Number of calls recorded since the last reset. */
typedef int (*Fake_CallCount_t)(void);
/* Copies call `index` (0 = first); 0 when there is none. */
typedef int (*Fake_GetCall_t)(int index, FakeCall *call);
/* Result of the export `name` ("DOV_SDOReadData") from now on (default 0).
 * For DOV_ResPDOCount this is the count. */
typedef void (*Fake_SetCode_t)(const char *name, uint16_t code);
/* Record that every export with a message record output writes. */
typedef void (*Fake_SetRecord_t)(const DOV_Msg *record);
/* Value written to RSize, the NMT state byte, the DI byte, the AI value,
 * the block download ackseq and DOV_ReceiveFrame's lost count. */
typedef void (*Fake_SetOutValue_t)(uint32_t value);
/* Whether outputs are written also when the export returns non-zero
 * (default 1: the library fills its buffers on continuation codes too). */
typedef void (*Fake_SetOutputsOnFailure_t)(int write);
/* Bytes DOV_SDOReadBlock copies into its buffer (at most 889). */
typedef void (*Fake_SetBlockData_t)(const uint8_t *data, uint32_t length);
/* Result of DOV_GetVersion (default 1.2). */
typedef void (*Fake_SetVersion_t)(float version);
/* When on, each call also writes "[fake] DOV_name" to standard error, so a
 * test sees it in order with message boxes. */
typedef void (*Fake_SetEcho_t)(int on);

#ifdef __cplusplus
}
#endif

#endif
