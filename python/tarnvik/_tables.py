# Generated from canopen/ and codes/ by python/tables/python_tables.cpp: do
# not edit. After a change there, write it again with
#   cmake --build build --target python_tables_write
# (the test python.tables_current fails until then).
"""CiA 301 tables and the library's return codes, as the C++ code has them."""

# Return codes of the master library and the board driver: code -> (name, text).
CODES = {
    0: ("DOV_OK", "success"),
    2: ("DOV_ERR_BOARD_NOT_ACTIVE", "the board is not active"),
    11: ("DOV_ERR_BAUD", "baud-rate index outside 1..8"),
    50: ("DOV_ERR_NOT_RUNNING", "no master runs on the port"),
    52: ("DOV_ERR_NODE_NO_ANSWER", "the node did not answer: no guarding reply, heartbeat or SDO answer"),
    53: ("DOV_ERR_SENTINEL", "the node-list sentinel cannot be removed"),
    54: ("DOV_NODE_USABLE", "the node is known already"),
    55: ("DOV_ERR_NODE_UNKNOWN", "the node is not in the port's node table"),
    56: ("DOV_ERR_NODE_ID", "node id 0 or above 127"),
    60: ("DOV_ERR_NO_THREAD", "a worker thread could not be started"),
    61: ("DOV_ERR_THREAD_RESUME", "a worker thread could not be resumed"),
    62: ("DOV_ERR_THREAD_SUSPEND", "a worker thread could not be suspended"),
    63: ("DOV_ERR_THREAD_END", "a worker thread could not be ended"),
    64: ("DOV_ERR_THREAD_EXIT_CODE", "a worker thread's exit code could not be read"),
    65: ("DOV_ERR_THREAD_CLOSE", "a worker thread's handle could not be closed"),
    70: ("DOV_ERR_COBID_TAKEN", "the COB-ID is registered already"),
    72: ("DOV_ERR_NO_EMCY", "no emergency message waiting"),
    73: ("DOV_ERR_NODE_STOPPED", "the node is stopped"),
    74: ("DOV_ERR_NO_PDO_NUMBER", "no PDO number free on the node"),
    75: ("DOV_ERR_PDO_COBID_REFUSED", "PDO COB-ID refused"),
    76: ("DOV_ERR_PDO_MAPPING", "the node refused a PDO mapping write"),
    77: ("DOV_ERR_PDO_DISABLE", "the node refused to disable the PDO"),
    78: ("DOV_ERR_PDO_NOT_REGISTERED", "the COB-ID is not registered as a PDO"),
    79: ("DOV_ERR_NOT_RX_PDO", "the COB-ID is registered for the node, but not as a receive PDO"),
    80: ("DOV_ERR_NOT_TX_PDO", "the COB-ID is registered for the node, but not as a transmit PDO"),
    81: ("DOV_ERR_PDO_MAP_COUNT", "mapped-object count above 8, or refused by the node"),
    82: ("DOV_ERR_NO_PDO_FRAME", "no PDO frame waiting"),
    90: ("DOV_SEG_UPLOAD_OPEN", "segmented upload open"),
    91: ("DOV_SEG_DOWNLOAD_OPEN", "segmented download open"),
    92: ("DOV_BLOCK_UPLOAD_OPEN", "block upload open"),
    93: ("DOV_BLOCK_DOWNLOAD_OPEN", "block download open"),
    94: ("DOV_ERR_BLOCK_UPLOAD_END", "block upload: end frame where a sub-block was due"),
    95: ("DOV_ERR_BLOCK_ACK_SEQ", "block download: fewer segments acknowledged than sent"),
    96: ("DOV_ERR_BLOCK_UPLOAD", "block upload: server abort or unexpected frame"),
    97: ("DOV_ERR_BLOCK_DOWNLOAD", "block download: server abort or unexpected answer"),
    98: ("DOV_ERR_NOTHING_TO_SEND", "nothing to send"),
    100: ("DOV_ERR_TIMEOUT", "no answer in time"),
    120: ("DOV_ERR_NO_DRIVER", "the board driver library could not be bound"),
    121: ("DOV_ERR_BAD_PORT", "no such port (board 0..7, port 1..4)"),
    122: ("DOV_ERR_NO_MEMORY", "out of memory"),
    123: ("DOV_ERR_NULL_POINTER", "a required pointer is null"),
    124: ("DOV_ERR_ARGUMENT", "an argument is out of range"),
    125: ("DOV_ERR_WRONG_ANSWER", "the node's SDO answer does not fit the request"),
    126: ("DOV_ERR_NODE_ABORTED", "the node aborted the SDO write the service made"),
    127: ("DOV_ERR_WATCHED_OTHERWISE", "the node is guarded or watched by its heartbeat already"),
    140: ("DOV_LSS_REFUSED", "the device refused the layer setting service"),
    141: ("DOV_ERR_LSS_SCAN_LOST", "the device being scanned by Fastscan stopped answering"),
    150: ("DOV_ERR_BOOT_DESCRIPTION", "the network description cannot be read"),
    151: ("DOV_ERR_BOOT_RUNNING", "a boot runs on the port already"),
    152: ("DOV_ERR_NO_BOOT", "no boot on the port"),
    1001: ("ZANDREL_ERR_NO_BOARD", "no board fitted there"),
    1002: ("ZANDREL_ERR_NOT_ACTIVE", "the board has not been activated"),
    1003: ("ZANDREL_ERR_BAD_PORT", "port number outside 1..4"),
    1004: ("ZANDREL_ERR_PORT_NOT_INIT", "the port is not initialised"),
    1005: ("ZANDREL_ERR_BAUD", "baud index 0 or above 8"),
    1006: ("ZANDREL_ERR_NOT_CONFIGURED", "the port has no bit rate yet"),
    1007: ("ZANDREL_ERR_RX_EMPTY", "no frame waiting"),
    1008: ("ZANDREL_ERR_NULL", "a required pointer is null"),
    1009: ("ZANDREL_ERR_IRQ", "interrupt handling not installed, or installed already"),
    1010: ("ZANDREL_ERR_BAD_FRAME", "malformed frame"),
    1011: ("ZANDREL_ERR_PORT_MAP", "the port map has a malformed entry for the board"),
    1012: ("ZANDREL_ERR_DEVICE", "the port's serial device or SocketCAN interface cannot be opened"),
    1013: ("ZANDREL_ERR_DEVICE_LOST", "the port's device is gone"),
    1014: ("ZANDREL_ERR_TX_FULL", "the port's device has not taken the frames queued for it yet"),
    1015: ("ZANDREL_ERR_PORT_OPEN", "the port is open: its mapping cannot change until its board is closed"),
    1100: ("ZSIM_ERR_BAD_BUS", "bus number outside 1..64"),
    1101: ("ZSIM_ERR_TX_FULL", "the timed bus's transmit queue is full"),
}
DRIVER_CODE_TEXT = "a code of the board driver"  # a code of no table

# Results of the simulated devices' control calls.
DEVICE_CONTROL_CODES = {
    1: ("ZSIM_DEVICE_ERR_NO_DEVICE", "no device has this handle"),
    2: ("ZSIM_DEVICE_ERR_NULL", "a required pointer is null"),
    3: ("ZSIM_DEVICE_ERR_ARGUMENT", "an argument is out of range"),
    4: ("ZSIM_DEVICE_ERR_BUFFER", "the output buffer is too small"),
}

# SDO abort codes: code -> (name, text).
ABORT_CODES = {
    0x05030000: ("ToggleNotAlternated", "Toggle bit not alternated"),
    0x05040000: ("TimedOut", "SDO protocol timed out"),
    0x05040001: ("UnknownCommand", "Client/server command specifier not valid or unknown"),
    0x05040002: ("InvalidBlockSize", "Invalid block size"),
    0x05040003: ("InvalidSequence", "Invalid sequence number"),
    0x05040004: ("CrcError", "CRC error"),
    0x05040005: ("OutOfMemory", "Out of memory"),
    0x06010000: ("UnsupportedAccess", "Unsupported access to an object"),
    0x06010001: ("ReadOfWriteOnly", "Attempt to read a write only object"),
    0x06010002: ("WriteOfReadOnly", "Attempt to write a read only object"),
    0x06020000: ("NoObject", "Object does not exist in the object dictionary"),
    0x06040041: ("NotMappable", "Object cannot be mapped to the PDO"),
    0x06040042: ("PdoLengthExceeded", "The number and length of the objects to be mapped would exceed PDO length"),
    0x06040043: ("ParameterIncompatible", "General parameter incompatibility reason"),
    0x06040047: ("InternalIncompatibility", "General internal incompatibility in the device"),
    0x06060000: ("HardwareError", "Access failed due to a hardware error"),
    0x06070010: ("LengthMismatch", "Data type does not match, length of service parameter does not match"),
    0x06070012: ("LengthTooHigh", "Data type does not match, length of service parameter too high"),
    0x06070013: ("LengthTooLow", "Data type does not match, length of service parameter too low"),
    0x06090011: ("NoSubIndex", "Sub-index does not exist"),
    0x06090030: ("InvalidValue", "Invalid value for parameter"),
    0x06090031: ("ValueTooHigh", "Value of parameter written too high"),
    0x06090032: ("ValueTooLow", "Value of parameter written too low"),
    0x06090036: ("MaximumBelowMinimum", "Maximum value is less than minimum value"),
    0x060A0023: ("NoSdoConnection", "Resource not available: SDO connection"),
    0x08000000: ("GeneralError", "General error"),
    0x08000020: ("CannotStore", "Data cannot be transferred or stored to the application"),
    0x08000021: ("CannotStoreLocalControl", "Data cannot be transferred or stored to the application because of local control"),
    0x08000022: ("CannotStoreDeviceState", "Data cannot be transferred or stored to the application because of the present device state"),
    0x08000023: ("NoObjectDictionary", "Object dictionary dynamic generation fails or no object dictionary is present"),
    0x08000024: ("NoData", "No data available"),
}
UNKNOWN_ABORT_TEXT = "unknown abort code"

# Emergency error code classes, most specific first: (code, mask, text).
EMERGENCY_CLASSES = (
    (0x0000, 0xFF00, "error reset or no error"),
    (0x8110, 0xFFFF, "communication: CAN overrun (objects lost)"),
    (0x8120, 0xFFFF, "communication: CAN in error passive mode"),
    (0x8130, 0xFFFF, "communication: life guard error or heartbeat error"),
    (0x8140, 0xFFFF, "communication: recovered from bus off"),
    (0x8150, 0xFFFF, "communication: CAN-ID collision"),
    (0x8210, 0xFFFF, "protocol error: PDO not processed due to length error"),
    (0x8220, 0xFFFF, "protocol error: PDO length exceeded"),
    (0x2100, 0xFF00, "current, device input side"),
    (0x2200, 0xFF00, "current inside the device"),
    (0x2300, 0xFF00, "current, device output side"),
    (0x3100, 0xFF00, "mains voltage"),
    (0x3200, 0xFF00, "voltage inside the device"),
    (0x3300, 0xFF00, "output voltage"),
    (0x4100, 0xFF00, "ambient temperature"),
    (0x4200, 0xFF00, "device temperature"),
    (0x6100, 0xFF00, "internal software"),
    (0x6200, 0xFF00, "user software"),
    (0x6300, 0xFF00, "data set"),
    (0x8100, 0xFF00, "communication"),
    (0x8200, 0xFF00, "protocol error"),
    (0x1000, 0xF000, "generic error"),
    (0x2000, 0xF000, "current"),
    (0x3000, 0xF000, "voltage"),
    (0x4000, 0xF000, "temperature"),
    (0x5000, 0xF000, "device hardware"),
    (0x6000, 0xF000, "device software"),
    (0x7000, 0xF000, "additional modules"),
    (0x8000, 0xF000, "monitoring"),
    (0x9000, 0xF000, "external error"),
    (0xF000, 0xFF00, "additional functions"),
    (0xFF00, 0xFF00, "device specific"),
)
# The bits of the error register, bit 0 first.
ERROR_REGISTER_BITS = (
    "generic",
    "current",
    "voltage",
    "temperature",
    "communication",
    "device profile specific",
    "reserved",
    "manufacturer specific",
)
LIFE_GUARD_ERROR = 0x8130
ERROR_REGISTER_GENERIC = 0x1
ERROR_REGISTER_COMMUNICATION = 0x10

# NMT: value -> (name, text).
NMT_STATES = {
    0x00: ("BootUp", "boot-up"),
    0x04: ("Stopped", "stopped"),
    0x05: ("Operational", "operational"),
    0x7F: ("PreOperational", "pre-operational"),
}
NMT_COMMANDS = {
    0x01: ("Start", "start"),
    0x02: ("Stop", "stop"),
    0x80: ("EnterPreOperational", "preop"),
    0x81: ("ResetNode", "reset"),
    0x82: ("ResetCommunication", "reset-comm"),
}
NMT_STATE_BOOT_UP = 0x0
NMT_STATE_STOPPED = 0x4
NMT_STATE_OPERATIONAL = 0x5
NMT_STATE_PRE_OPERATIONAL = 0x7F
NMT_COMMAND_START = 0x1
NMT_COMMAND_STOP = 0x2
NMT_COMMAND_ENTER_PRE_OPERATIONAL = 0x80
NMT_COMMAND_RESET_NODE = 0x81
NMT_COMMAND_RESET_COMMUNICATION = 0x82

# Identifiers.
MAX_STANDARD_ID = 0x7FF
MAX_EXTENDED_ID = 0x1FFFFFFF
EMCY_BASE = 0x80
NODE_GUARD_BASE = 0x700
MAX_NODE_ID = 127
SDO_REQUEST_BASE = 0x600
SDO_RESPONSE_BASE = 0x580
COB_ID_INVALID = 0x80000000
COB_ID_NO_RTR = 0x40000000
COB_ID_EXTENDED = 0x20000000

# SDO.
SDO_ABORT = 0x80
SEGMENT_BYTES = 7
EXPEDITED_BYTES = 4
BLOCK_UPLOAD_BYTES = 889
DOWNLOAD_RESPONSE = 0x60
DOWNLOAD_SEGMENT_RESPONSE = 0x20
UPLOAD_INITIATE = 0x40
EXPEDITED_BIT = 0x2
SIZE_INDICATED_BIT = 0x1
LAST_SEGMENT_BIT = 0x1
BLOCK_SIZE_BIT = 0x2
BLOCK_DOWNLOAD_THRESHOLD = 128
STALLED_SUB_BLOCKS = 8

# Objects.
DEVICE_TYPE = 0x1000
GUARD_TIME = 0x100C
LIFE_TIME_FACTOR = 0x100D
PRODUCER_HEARTBEAT_TIME = 0x1017
DIGITAL_INPUTS_8 = 0x6000
DIGITAL_OUTPUTS_8 = 0x6200
ANALOGUE_INPUTS_16 = 0x6401
ANALOGUE_OUTPUTS_16 = 0x6411
RX_PDO_COMMUNICATION = 0x1400
RX_PDO_MAPPING = 0x1600
TX_PDO_COMMUNICATION = 0x1800
TX_PDO_MAPPING = 0x1A00

# The master library's node scan (tarnvik.h).
SCAN_SDO = 0x1
SCAN_SDO_ABORT = 0x2
SCAN_ERROR_CONTROL = 0x4
SCAN_RECORDS = 128
SCAN_RECORD_SIZE = 8

# The network boot's states in words: a node's, and the boot's own (node 0).
BOOT_NODE_STATES = {
    1: "waiting",
    2: "checking",
    3: "configuring",
    4: "ready",
    5: "operational",
    6: "wrong-identity",
    7: "failed",
    8: "lost",
    9: "missing",
}
BOOT_STATES = {
    1: "booting",
    2: "done",
    3: "failed",
    4: "stopped",
}
