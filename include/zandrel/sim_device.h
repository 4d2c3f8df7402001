/*
 * Simulated CANopen slave devices on the simulated Zandrel buses.
 *
 * A device is a CiA 301 slave with a node id (1..127) and an object
 * dictionary, attached to one simulated bus (see <zandrel/sim.h>). It hears
 * every frame on its bus and answers as a slave does:
 * - NMT: boot-up message 0x700 + id (one byte 0) when created or reset, then
 *   pre-operational; module control on COB-ID 0 (0x01 start, 0x02 stop,
 *   0x80 pre-operational, 0x81 reset node, 0x82 reset communication; D1 = id
 *   or 0 for all). Stopped: only NMT and node guarding are served.
 * - Node guarding: a remote frame on 0x700 + id is answered with one byte,
 *   the state with a toggle in bit 7 that starts at 0 after every boot-up.
 *   Life guarding: with 0x100C and 0x100D both non-zero, a device that hears
 *   no guarding request for guard time x factor ms after the first one sends
 *   EMCY 0x8130 once (error register bits 0 and 4).
 * - Heartbeat: with 0x1017 non-zero (ms), the state (0x04, 0x05 or 0x7F) in
 *   one byte on 0x700 + id every 0x1017 ms, the first one period after the
 *   boot-up message or after 0x1017 was written. A test can silence it
 *   (ZSim_DeviceSilenceHeartbeat) or make the device reboot
 *   (ZSim_DeviceReboot).
 * - SDO server on 0x600 + id / 0x580 + id: expedited, segmented and block
 *   transfers (block without CRC and without protocol switch), CiA 301
 *   abort codes. Requests shorter than 8 bytes are read with the missing
 *   bytes as 0. A block download whose end request leaves the count of
 *   unused bytes at 0 takes the size indicated at its start.
 * - PDOs: communication parameters 0x1400 + n / 0x1800 + n (sub 1 COB-ID:
 *   bit 31 not valid, bit 30 no remote request allowed, bit 29 29-bit id;
 *   sub 2 transmission type; sub 3 inhibit time in 100 us; sub 5 event timer
 *   in ms) and mapping parameters 0x1600 + n / 0x1A00 + n with the CiA 301
 *   device rules. Receive PDOs write their objects (types 254/255 at once,
 *   0..240 at the next SYNC); transmit PDOs go out on a remote frame (bit 30
 *   clear), after every n-th SYNC (types 1..240), at a SYNC after a change
 *   (type 0), on change or event timer (254/255; no initial transmission on
 *   entering operational). Only while operational. SYNC is heard on 0x1005;
 *   with bit 30 of 0x1005 set and 0x1006 (us) non-zero the device produces
 *   SYNC itself.
 * - EMCY on 0x1014 (default 0x80 + id), updating 0x1001 and 0x1003; sent
 *   only in pre-operational and operational while 0x1014 is valid.
 *
 * Default device (ZSim_DeviceDefaultOptions, or a null options pointer):
 * CiA 401 I/O with 2 digital input groups (0x6000, u8 ro), 2 digital output
 * groups (0x6200, u8 rw), 4 analogue inputs (0x6401, i16 ro) and 4 analogue
 * outputs (0x6411, i16 rw), sub-index 0 holding the count; 0x1000 =
 * 0x000F0191; 0x1005 = 0x80; 0x1008 device name (28 characters); 0x100A
 * "1.0"; 0x1012 = 0x100; 0x1014 = 0x80 + id; 0x1018 identity (serial 0x10000
 * + id); domain 0x2000 (rw, 4096 bytes, byte i = i mod 251); 4 receive and 4
 * transmit PDOs at the CiA 301 default COB-IDs. RPDO 1 maps the digital
 * outputs, RPDO 2 the analogue outputs, TPDO 1 the digital inputs, TPDO 2
 * the analogue inputs; these four are valid with type 255, PDOs 3 and 4 are
 * not valid (bit 31) with empty mappings; PDOs from 5 on have COB-ID
 * 0x80000000. Several devices with the default 0x1012 share the TIME COB-ID
 * 0x100, as TIME consumers do (the master counts the uses of one
 * registration); ZSIM_DEVICE_NO_TIME_OBJECT or time_cob_id set them apart.
 *
 * Devices from data sheets: ZSim_AddDeviceFromFile builds the object
 * dictionary from an EDS or DCF file instead of a profile; the behaviour
 * above is the same.
 *
 * Codes
 *   Functions returning uint32_t give 0 on success, one of the
 *   ZSIM_DEVICE_ERR_* codes below, or (object access) the CiA 301 SDO abort
 *   code that the access would meet: 0x06020000 object missing, 0x06090011
 *   sub-index missing, 0x06070010 size does not suit a fixed-size entry,
 *   0x06070012 value longer than a string's or domain's capacity. SDO writes
 *   also meet 0x06090031 / 0x06090032 (value above / below the limits of an
 *   entry from a data sheet's HighLimit / LowLimit).
 *
 * Threads
 *   Every function may be called from any thread, concurrently with the
 *   driver's entry points and with the bus callbacks (each device has its own
 *   lock). Frames a control function makes a device send (boot-up, EMCY,
 *   PDOs after an input change) are put on the bus from the calling thread
 *   after the device's lock is released. They may also be called from
 *   inside a responder callback (a test's own responder, for instance).
 */
#ifndef ZANDREL_SIM_DEVICE_H
#define ZANDREL_SIM_DEVICE_H

#include <stddef.h>
#include <stdint.h>

#include <zandrel/zandrel.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Codes of the control functions (CiA abort codes are far above these). */
enum {
    ZSIM_DEVICE_OK = 0,
    ZSIM_DEVICE_ERR_NO_DEVICE = 1, /* no device has this handle (removed, or ZSim_Reset) */
    ZSIM_DEVICE_ERR_NULL = 2,      /* a required pointer is null */
    ZSIM_DEVICE_ERR_ARGUMENT = 3,  /* an argument is out of range */
    ZSIM_DEVICE_ERR_BUFFER = 4     /* the output buffer is too small; *size tells the size needed */
};

/* Object dictionary sets a device starts with. */
enum {
    ZSIM_PROFILE_IO401 = 0,         /* communication objects, PDOs, CiA 401 I/O, domain 0x2000 */
    ZSIM_PROFILE_COMMUNICATION = 1, /* communication objects and PDO parameters (mappings empty, PDOs not valid) */
    ZSIM_PROFILE_EMPTY = 2          /* no objects at all: define them with ZSim_DeviceDefineObject */
};

/* Option flags. */
#define ZSIM_DEVICE_SILENT_BOOT 0x01u      /* no boot-up message when created (it starts pre-operational) */
#define ZSIM_DEVICE_NO_TIME_OBJECT 0x02u   /* no object 0x1012 */
#define ZSIM_DEVICE_NO_LIFE_GUARD_EMCY 0x04u /* life guarding events are not signalled */
#define ZSIM_DEVICE_CURRENT_STACK 0x10u    /* as current device stacks: SDO requests whose DLC is not 8 are
                                              ignored, guarding requests are not answered, and the heartbeat
                                              (0x1017) starts at 100 ms (profile devices) */
#define ZSIM_DEVICE_STRICT_COB_IDS 0x08u   /* refuse (0x06090030) identifier changes of a valid 0x1014 or of
                                              0x1005 while it produces SYNC, as CiA 301 allows */
#define ZSIM_DEVICE_LSS_NO_STORE 0x20u     /* LSS store configuration is refused (error code 1: not supported) */

typedef struct ZSimDeviceOptions {
    uint32_t profile;         /* ZSIM_PROFILE_* */
    uint32_t flags;           /* ZSIM_DEVICE_* flags */
    uint16_t receive_pdos;    /* RPDOs the device has, 0..512 (parameters 0x1400.., 0x1600..) */
    uint16_t transmit_pdos;   /* TPDOs, 0..512 (0x1800.., 0x1A00..) */
    uint8_t digital_inputs;   /* 8-bit groups of 0x6000 (ZSIM_PROFILE_IO401 only) */
    uint8_t digital_outputs;  /* 8-bit groups of 0x6200 */
    uint8_t analog_inputs;    /* 16-bit channels of 0x6401 */
    uint8_t analog_outputs;   /* 16-bit channels of 0x6411 */
    uint32_t device_type;     /* 0x1000 */
    uint32_t identity[4];     /* 0x1018 sub 1..4: vendor, product, revision, serial (0 = 0x10000 + id) */
    uint32_t sync_cob_id;     /* 0x1005 */
    uint32_t time_cob_id;     /* 0x1012 */
    uint32_t emcy_cob_id;     /* 0x1014; 0 = 0x80 + node id */
    uint32_t domain_size;     /* bytes of domain 0x2000, 0..65536 */
    const char *device_name;  /* 0x1008, copied; null = the default name */
    uint32_t boot_delay_ms;   /* from creation or reset to the boot-up message; nothing is answered meanwhile */
    uint32_t sdo_timeout_ms;  /* an SDO transfer left idle this long is aborted with 0x05040000 (0 = never) */
} ZSimDeviceOptions;

/* Fills *options with the default device described above. Null: nothing. */
ZANDREL_EXPORT void ZSim_DeviceDefaultOptions(ZSimDeviceOptions *options);

/* Creates a device with `node_id` (1..127) on `bus` (1..64) and sends its
 * boot-up message (unless silent or delayed). Node id 0xFF creates a device
 * without a node id (see Layer setting services below); give such devices
 * distinct identities (identity[3], the serial, at least). `options` may be null for the
 * default device. Returns the device handle (non-zero), or 0 when the node id,
 * bus or an option is out of range. Two devices with the same id on a bus are
 * allowed (both answer, as on a real bus). */
ZANDREL_EXPORT uint32_t ZSim_AddDevice(uint8_t bus, uint8_t node_id, const ZSimDeviceOptions *options);

/* Creates a device on `bus` (1..64) whose object dictionary comes from the
 * electronic data sheet (EDS) or device configuration file (DCF) at `path`,
 * for node id `node_id` (1..127, 0 for the NodeID of the file's
 * [DeviceComissioning] section, or 0xFF for none: see Layer setting services), and sends its boot-up message (unless
 * silent or delayed). Every object of the file's object lists is an entry:
 * its value is the ParameterValue, else the DefaultValue, else zero (strings
 * and domains empty), with $NODEID resolved for the node; ro and const are
 * read only, wo write only, rw, rwr and rww read and write; PDOMapping=1
 * makes an entry mappable; LowLimit and HighLimit bound SDO writes
 * (0x06090032 / 0x06090031). A writable string takes up to 1024 bytes and a
 * domain up to 65536 (or its initial size if larger). The PDOs are those
 * that the file's communication and mapping parameters describe. Data types
 * 1..7 that [DummyUsage] allows become mappable entries at index = type, sub
 * 0 (where the file describes no such object).
 * `options` may be null; of it only the flags ZSIM_DEVICE_SILENT_BOOT,
 * ZSIM_DEVICE_NO_LIFE_GUARD_EMCY, ZSIM_DEVICE_STRICT_COB_IDS and
 * ZSIM_DEVICE_CURRENT_STACK (its 0x1017 comes from the file),
 * boot_delay_ms and sdo_timeout_ms count (the file gives the objects).
 * Returns the device handle, or 0 when the file cannot be read, is not a
 * valid data sheet, or bus or node id is out of range (or `path` null); then
 * the reason, such as "drive.eds:42: DataType 0x0099 is not a basic data
 * type (BOOLEAN 0x0001 .. UNSIGNED64 0x001B)", is written to `error` (cut to
 * error_size - 1 characters and terminated); on success an empty text.
 * `error` may be null (or error_size 0) for no text. The file is read on the
 * calling thread. */
ZANDREL_EXPORT uint32_t ZSim_AddDeviceFromFile(uint8_t bus, uint8_t node_id, const char *path,
                                               const ZSimDeviceOptions *options, char *error, uint32_t error_size);

/* Layer setting services ------------------------------------------------------
 * Every device is an LSS slave (CiA 305) on 0x7E5 / 0x7E4, with its identity
 * from 0x1018 sub 1..4 as LSS address. In LSS waiting state it serves switch
 * state global and selective, identify remote slave, and, while it has no
 * node id (active and pending 0xFF), identify non-configured remote slave and
 * Fastscan; in configuration state also configure node-id (1..127, 0xFF; error
 * code 1 otherwise), configure bit timing (table 0, index 0..8 but 5; error
 * code 1 otherwise), activate bit timing, store configuration and the
 * inquiries. A device without a node id stays in NMT initialisation, silent
 * but for LSS; when it leaves the configuration state with a node id (switch
 * state global to waiting) it boots with it. A configured device takes a new
 * node id at its next NMT reset (node or communication); the communication
 * objects that follow the node id (EMCY, PDO COB-IDs, $NODEID values) follow
 * it, 0x1018 stays. Activate bit timing makes the devices in configuration
 * state deaf and silent for twice the switch delay; after the first delay
 * they run at the pending bit timing (the simulated bus carries every bit
 * rate alike). Store configuration keeps the pending node id and bit timing
 * over ZSim_DevicePowerCycle and ZSim_DeviceReboot, which otherwise bring
 * back the node id the device was created with (power cycle) or had
 * (reboot). */

/* The device's active node id: 0xFF while it has none; 0 for an unknown
 * handle. */
ZANDREL_EXPORT uint8_t ZSim_DeviceNodeId(uint32_t device);

/* The standard bit timing table index the device runs at since it activated
 * one (0 = 1000 kbit/s .. 8 = 10 kbit/s); 0xFF while it runs at the bus's
 * rate as created, and for an unknown handle. */
ZANDREL_EXPORT uint8_t ZSim_DeviceBitTiming(uint32_t device);

/* Removes a device from its bus; when it returns, the device runs no more.
 * ZSim_Reset removes every device as well. Returns 0 or
 * ZSIM_DEVICE_ERR_NO_DEVICE. */
ZANDREL_EXPORT uint32_t ZSim_RemoveDevice(uint32_t device);

/* The device's NMT state: 0x00 initialising (before a delayed boot-up),
 * 0x04 stopped, 0x05 operational, 0x7F pre-operational; 0xFF for an unknown
 * handle. */
ZANDREL_EXPORT uint8_t ZSim_DeviceState(uint32_t device);

/* Enters state 0x04, 0x05 or 0x7F as if the NMT command had been heard
 * (nothing is sent for it). Returns 0, ZSIM_DEVICE_ERR_NO_DEVICE, or
 * ZSIM_DEVICE_ERR_ARGUMENT for another state or a device still booting. */
ZANDREL_EXPORT uint32_t ZSim_DeviceSetState(uint32_t device, uint8_t state);

/* Power cycle: every object back to its initial value, transfers dropped,
 * boot-up message again (after the boot delay). Returns 0 or
 * ZSIM_DEVICE_ERR_NO_DEVICE. */
ZANDREL_EXPORT uint32_t ZSim_DevicePowerCycle(uint32_t device);

/* Reboots the device as one that had stored its parameters restarts: every
 * object keeps its present value; transfers in progress are dropped, PDOs
 * stop, the guarding toggle and life guarding start afresh; the boot-up
 * message goes out (after the boot delay), the device is pre-operational and
 * its heartbeat (0x7F, then the states it is put in) runs again from the
 * boot-up. Whether its heartbeat is silenced stays as it was. Returns 0 or
 * ZSIM_DEVICE_ERR_NO_DEVICE. */
ZANDREL_EXPORT uint32_t ZSim_DeviceReboot(uint32_t device);

/* Silences (1) the device's heartbeat or lets it sound again (0): silenced,
 * no heartbeat frame goes out, while the producer keeps its period (the next
 * one after un-silencing comes when it is due) and the device answers and
 * sends everything else as before. Off after creation. Returns 0 or
 * ZSIM_DEVICE_ERR_NO_DEVICE. */
ZANDREL_EXPORT uint32_t ZSim_DeviceSilenceHeartbeat(uint32_t device, uint8_t silent);

/* Process image ----------------------------------------------------------- */

/* Sets digital input group `group` (0x6000 sub-index, from 1) or analogue
 * input `channel` (0x6401 sub-index). An operational device sends the
 * transmit PDOs that the change concerns. Returns 0, ZSIM_DEVICE_ERR_NO_DEVICE
 * or the abort code of the missing entry. */
ZANDREL_EXPORT uint32_t ZSim_DeviceSetInput8(uint32_t device, uint8_t group, uint8_t value);
ZANDREL_EXPORT uint32_t ZSim_DeviceSetInput16(uint32_t device, uint8_t channel, int16_t value);

/* Reads digital output group `group` (0x6200) or analogue output `channel`
 * (0x6411) into *value. Returns 0, ZSIM_DEVICE_ERR_NO_DEVICE,
 * ZSIM_DEVICE_ERR_NULL (value null) or the abort code of the missing entry. */
ZANDREL_EXPORT uint32_t ZSim_DeviceGetOutput8(uint32_t device, uint8_t group, uint8_t *value);
ZANDREL_EXPORT uint32_t ZSim_DeviceGetOutput16(uint32_t device, uint8_t channel, int16_t *value);

/* Object dictionary ------------------------------------------------------- */

/* Copies the value of an entry, whatever its access right, into `data`
 * (`capacity` bytes) and its size into *size. Returns 0,
 * ZSIM_DEVICE_ERR_NO_DEVICE, ZSIM_DEVICE_ERR_NULL (size null, or data null
 * with a non-zero capacity), ZSIM_DEVICE_ERR_BUFFER (nothing copied, *size
 * set) or the abort code of the missing entry. */
ZANDREL_EXPORT uint32_t ZSim_DeviceReadObject(uint32_t device, uint16_t index, uint8_t sub, void *data,
                                              uint32_t capacity, uint32_t *size);

/* Stores `size` bytes into an entry, whatever its access right and without
 * the PDO rules of SDO writes; numbers are little-endian. The device reacts
 * as to any change (PDO set-up, guarding timers, PDOs on change). `data` may
 * be null when size is 0. Returns 0, ZSIM_DEVICE_ERR_NO_DEVICE,
 * ZSIM_DEVICE_ERR_NULL or an abort code (missing entry, size). */
ZANDREL_EXPORT uint32_t ZSim_DeviceWriteObject(uint32_t device, uint16_t index, uint8_t sub, const void *data,
                                               uint32_t size);

/* Access rights of defined entries. */
enum { ZSIM_ACCESS_RO = 0, ZSIM_ACCESS_WO = 1, ZSIM_ACCESS_RW = 2, ZSIM_ACCESS_CONST = 3 };
#define ZSIM_OBJECT_MAPPABLE 0x01u /* flag of ZSim_DeviceDefineObject: may be mapped into PDOs */

/* Adds or replaces an entry: CiA 301 data type code (0x01 BOOLEAN .. 0x1B
 * UNSIGNED64, 0x09 VISIBLE_STRING, 0x0A OCTET_STRING, 0x0F DOMAIN ...),
 * ZSIM_ACCESS_*, ZSIM_OBJECT_* flags, initial value (also the value after a
 * reset; fixed-size types are cut or zero-padded to their size) and, for
 * strings and domains, the largest size a write may give it (at least
 * `size`). `data` may be null when size is 0. Returns 0,
 * ZSIM_DEVICE_ERR_NO_DEVICE, ZSIM_DEVICE_ERR_NULL or ZSIM_DEVICE_ERR_ARGUMENT
 * (unknown type or access, capacity above 1 MiB). */
ZANDREL_EXPORT uint32_t ZSim_DeviceDefineObject(uint32_t device, uint16_t index, uint8_t sub, uint16_t data_type,
                                                uint8_t access, uint32_t flags, const void *data, uint32_t size,
                                                uint32_t capacity);

#define ZSIM_WHOLE_OBJECT 0x100u /* sub-index argument of ZSim_DeviceRemoveObject: every sub-index */

/* Removes an entry (sub 0..255) or a whole object (ZSIM_WHOLE_OBJECT).
 * Returns 0, ZSIM_DEVICE_ERR_NO_DEVICE, ZSIM_DEVICE_ERR_ARGUMENT (sub above
 * 0x100) or the abort code of the missing entry. */
ZANDREL_EXPORT uint32_t ZSim_DeviceRemoveObject(uint32_t device, uint16_t index, uint16_t sub);

/* Emergencies --------------------------------------------------------------- */

/* Makes the device signal an emergency: 0x1001 becomes `error_register`;
 * an error code other than 0 becomes the newest entry of 0x1003 (additional
 * information: manufacturer bytes 0 and 1); then the frame (error code low
 * byte first, error register, the 5 manufacturer bytes; `manufacturer` may be
 * null for zeros) goes out on the 0x1014 COB-ID when the device is
 * pre-operational or operational and 0x1014 is valid. Returns 0 or
 * ZSIM_DEVICE_ERR_NO_DEVICE. */
ZANDREL_EXPORT uint32_t ZSim_DeviceSendEmcy(uint32_t device, uint16_t error_code, uint8_t error_register,
                                            const uint8_t *manufacturer);

/* Test behaviours ------------------------------------------------------------ */

/* Plugs (1) or unplugs (0) the device: unplugged it hears nothing and
 * nothing it sends reaches the bus; its timers keep running. Returns 0 or
 * ZSIM_DEVICE_ERR_NO_DEVICE. */
ZANDREL_EXPORT uint32_t ZSim_DeviceSetConnected(uint32_t device, uint8_t connected);

/* Answers SDO requests `sdo_ms` and guarding requests `guard_ms` after they
 * were heard (0 = at once). Returns 0 or ZSIM_DEVICE_ERR_NO_DEVICE. */
ZANDREL_EXPORT uint32_t ZSim_DeviceSetReplyDelay(uint32_t device, uint32_t sdo_ms, uint32_t guard_ms);

/* Misbehaviours of the SDO server; all off after creation. */
#define ZSIM_MISBEHAVE_MUTE_SDO 0x01u          /* ignore every SDO request */
#define ZSIM_MISBEHAVE_NO_BLOCK 0x02u          /* answer block initiates with abort 0x05040001 */
#define ZSIM_MISBEHAVE_BLOCK_ACK_SHORT 0x04u   /* block download: acknowledge ack_short_by segments fewer than
                                                  received (and keep only those) */
#define ZSIM_MISBEHAVE_BLOCK_ABORT_MID 0x08u   /* block transfers: abort after abort_after_segments segments of
                                                  a sub-block (upload: sent, download: received) */
#define ZSIM_MISBEHAVE_BLOCK_ABORT_END 0x10u   /* block download: abort the end request; block upload: abort in
                                                  place of the end frame */
#define ZSIM_MISBEHAVE_BLOCK_SMALL_SIZE 0x20u  /* block download: grant block_size segments per sub-block */
#define ZSIM_MISBEHAVE_BLOCK_DROP_SEGMENT 0x40u /* block upload: leave out segment drop_segment of a sub-block,
                                                   once per transfer, as if lost on the bus */

typedef struct ZSimMisbehaviour {
    uint32_t flags;               /* ZSIM_MISBEHAVE_* */
    uint8_t ack_short_by;         /* ZSIM_MISBEHAVE_BLOCK_ACK_SHORT: 1..127 */
    uint8_t abort_after_segments; /* ZSIM_MISBEHAVE_BLOCK_ABORT_MID: 1..126 */
    uint8_t block_size;           /* ZSIM_MISBEHAVE_BLOCK_SMALL_SIZE: 1..127 */
    uint8_t drop_segment;         /* ZSIM_MISBEHAVE_BLOCK_DROP_SEGMENT: sequence number 1..127 */
    uint32_t abort_code;          /* code of the deliberate aborts; 0 = 0x08000000 */
} ZSimMisbehaviour;

/* Sets the misbehaviours (null = all off); a transfer in progress goes on
 * under the new ones. Returns 0, ZSIM_DEVICE_ERR_NO_DEVICE or
 * ZSIM_DEVICE_ERR_ARGUMENT (a parameter of a set flag out of range). */
ZANDREL_EXPORT uint32_t ZSim_DeviceSetMisbehaviour(uint32_t device, const ZSimMisbehaviour *misbehaviour);

/* Scripted SDO answers: requests that match are answered as the script says
 * instead of being served (the first matching script wins, in the order
 * added). */
#define ZSIM_SDO_ANY_INDEX 0x10000u /* match every SDO request frame, segment requests included */
#define ZSIM_SDO_ANY_SUB 0x100u     /* match every sub-index of the index */
enum {
    ZSIM_SDO_REPLY_ABORT = 0,  /* abort with `abort_code` and the request's multiplexer; the transfer ends */
    ZSIM_SDO_REPLY_FRAME = 1,  /* the frame `dlc`, `data` on 0x580 + id; the server's state is untouched */
    ZSIM_SDO_REPLY_SILENCE = 2 /* no answer at all */
};

typedef struct ZSimSdoReply {
    uint32_t kind;       /* ZSIM_SDO_REPLY_* */
    uint32_t abort_code; /* ZSIM_SDO_REPLY_ABORT; 0 = 0x08000000 */
    uint8_t dlc;         /* ZSIM_SDO_REPLY_FRAME: 0..8 */
    uint8_t data[8];
} ZSimSdoReply;

/* Adds a script: initiate requests (upload, download, block upload, block
 * download) for `index` (0..0xFFFF) and `sub` (0..255 or ZSIM_SDO_ANY_SUB),
 * or every SDO request with ZSIM_SDO_ANY_INDEX, get `reply`; for the next
 * `times` matching requests (0 = until cleared). Returns 0,
 * ZSIM_DEVICE_ERR_NO_DEVICE, ZSIM_DEVICE_ERR_NULL or ZSIM_DEVICE_ERR_ARGUMENT
 * (index, sub, kind or dlc out of range). */
ZANDREL_EXPORT uint32_t ZSim_DeviceScriptSdo(uint32_t device, uint32_t index, uint16_t sub, uint32_t times,
                                             const ZSimSdoReply *reply);

/* Removes every script. Returns 0 or ZSIM_DEVICE_ERR_NO_DEVICE. */
ZANDREL_EXPORT uint32_t ZSim_DeviceClearSdoScripts(uint32_t device);

#ifdef __cplusplus
}
#endif

#endif /* ZANDREL_SIM_DEVICE_H */
