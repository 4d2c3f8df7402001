#include "command_line/exit_status.h"

#include "codes/return_codes.h"
#include "tarnvik/tarnvik.h"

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

std::string CodeText(uint16_t code) { return std::string(codes::CodeText(code)) + " (" + std::to_string(code) + ")"; }

void Check(uint16_t code, const std::string &what) {
    if (code != DOV_OK) throw Failure(ClassOf(code), what + ": " + CodeText(code)).with_code(code);
}

} // namespace cli
