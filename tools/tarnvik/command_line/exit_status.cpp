#include "command_line/exit_status.h"

#include "tarnvik/tarnvik.h"
#include "zandrel/zandrel.h"

namespace cli {

void Fail(Exit status, const std::string &message) { throw Failure(status, message); }

void UsageError(const std::string &message) { throw Failure(Exit::Usage, message); }

void DataSheetError(const std::string &message) { throw Failure(Exit::Usage, message, false); }

Exit ClassOf(uint16_t code) {
    switch (code) {
    case DOV_OK: return Exit::Ok;
    case DOV_ERR_NODE_NO_ANSWER:
    case DOV_ERR_TIMEOUT:
    case DOV_ERR_LSS_SCAN_LOST:
    case DOV_ERR_NODE_UNKNOWN: return Exit::NoAnswer;
    case DOV_ERR_NODE_ABORTED: return Exit::Abort;
    case DOV_ERR_BOARD_NOT_ACTIVE:
    case DOV_ERR_NO_DRIVER:
    case DOV_ERR_BAD_PORT: return Exit::Driver;
    case DOV_ERR_BOOT_DESCRIPTION: return Exit::Usage;
    default: return code >= 1000 ? Exit::Driver : Exit::Failed;
    }
}

std::string CodeText(uint16_t code) {
    const char *text = nullptr;
    switch (code) {
    case DOV_ERR_BOARD_NOT_ACTIVE: text = "the board is not active"; break;
    case DOV_ERR_BAUD: text = "bad bit rate"; break;
    case DOV_ERR_NOT_RUNNING: text = "no master runs on the port"; break;
    case DOV_ERR_NODE_NO_ANSWER: text = "the node does not answer a guarding request"; break;
    case DOV_ERR_NODE_UNKNOWN: text = "the node is not known to the master"; break;
    case DOV_ERR_NODE_ID: text = "bad node id"; break;
    case DOV_ERR_COBID_TAKEN: text = "a COB-ID of the node is registered already"; break;
    case DOV_ERR_NO_EMCY: text = "no emergency waiting"; break;
    case DOV_ERR_NODE_STOPPED: text = "the node is stopped (it serves no SDO)"; break;
    case DOV_ERR_NO_PDO_NUMBER: text = "no PDO number free on the node"; break;
    case DOV_ERR_PDO_COBID_REFUSED: text = "the COB-ID is taken or the node refused it"; break;
    case DOV_ERR_PDO_MAPPING: text = "the node refused the mapping"; break;
    case DOV_ERR_PDO_DISABLE: text = "the node refused to disable the PDO"; break;
    case DOV_ERR_PDO_NOT_REGISTERED: text = "the COB-ID is not a PDO of a known node"; break;
    case DOV_ERR_NOT_RX_PDO: text = "the COB-ID is not a receive PDO of the node"; break;
    case DOV_ERR_NOT_TX_PDO: text = "the COB-ID is not a transmit PDO of the node"; break;
    case DOV_ERR_PDO_MAP_COUNT: text = "the node refused the number of mapped objects"; break;
    case DOV_ERR_BLOCK_UPLOAD_END: text = "block upload ended where data was due"; break;
    case DOV_ERR_BLOCK_ACK_SEQ: text = "block download: fewer segments acknowledged than sent"; break;
    case DOV_ERR_BLOCK_UPLOAD: text = "block upload aborted or broken"; break;
    case DOV_ERR_BLOCK_DOWNLOAD: text = "block download aborted or broken"; break;
    case DOV_ERR_NOTHING_TO_SEND: text = "nothing to send"; break;
    case DOV_ERR_TIMEOUT: text = "no answer within the time-out"; break;
    case DOV_ERR_NO_DRIVER: text = "the board driver library could not be loaded"; break;
    case DOV_ERR_BAD_PORT: text = "bad port"; break;
    case DOV_ERR_NO_MEMORY: text = "out of memory"; break;
    case DOV_ERR_NULL_POINTER: text = "missing argument"; break;
    case DOV_ERR_ARGUMENT: text = "argument out of range"; break;
    case DOV_ERR_NODE_ABORTED: text = "the node aborted the SDO write"; break;
    case DOV_ERR_WATCHED_OTHERWISE: text = "the node is guarded or watched by its heartbeat already"; break;
    case DOV_LSS_REFUSED: text = "the device refused the layer setting service"; break;
    case DOV_ERR_LSS_SCAN_LOST: text = "the device being scanned stopped answering"; break;
    case DOV_ERR_BOOT_DESCRIPTION: text = "the network description cannot be read"; break;
    case DOV_ERR_BOOT_RUNNING: text = "a boot runs on the port already"; break;
    case DOV_ERR_NO_BOOT: text = "no boot on the port"; break;
    case ZANDREL_ERR_NO_BOARD: text = "no such board"; break;
    case ZANDREL_ERR_NOT_ACTIVE: text = "the board is not active"; break;
    case ZANDREL_ERR_BAD_PORT: text = "no such port"; break;
    case ZANDREL_ERR_PORT_NOT_INIT: text = "the port is not initialised"; break;
    case ZANDREL_ERR_BAUD: text = "bad bit rate"; break;
    case ZANDREL_ERR_NOT_CONFIGURED: text = "the port has no bit rate"; break;
    case ZANDREL_ERR_BAD_FRAME: text = "the driver refused the frame"; break;
    default: break;
    }
    std::string result = text ? text : (code >= 1000 ? "driver error" : "failed");
    return result + " (" + std::to_string(code) + ")";
}

void Check(uint16_t code, const std::string &what) {
    if (code != DOV_OK) Fail(ClassOf(code), what + ": " + CodeText(code));
}

} // namespace cli
