// Writes python/tarnvik/_tables.py, the Python package's copy of the tables
// in canopen/ and codes/ (and the transfer driver's sizes), to standard output. The build runs it to check the
// committed file (python.tables_current); the target python_tables_write writes it.
#include <cstdio>
#include <string>

#include "canopen/emergency.h"
#include "canopen/frame.h"
#include "canopen/nmt.h"
#include "canopen/objects.h"
#include "canopen/sdo.h"
#include "canopen/sdo_aborts.h"
#include "codes/boot_states.h"
#include "codes/return_codes.h"
#include "tarnvik/tarnvik.h"
#include "transfer/sdo_transfer.h"

namespace {

std::string quoted(const char *text) {
    std::string out = "\"";
    for (const char *c = text; *c; ++c) {
        if (*c == '"' || *c == '\\') out += '\\';
        out += *c;
    }
    return out + "\"";
}

// "PreOperational" -> "PRE_OPERATIONAL"
std::string upper_snake(const char *camel) {
    std::string out;
    for (const char *c = camel; *c; ++c) {
        if (*c >= 'A' && *c <= 'Z' && c != camel) out += '_';
        out += static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
    }
    return out;
}

void constant(const char *name, unsigned long value, bool hex = true) {
    std::printf(hex ? "%s = 0x%lX\n" : "%s = %lu\n", name, value);
}

void code_table(const char *name, std::span<const codes::CodeEntry> entries) {
    std::printf("%s = {\n", name);
    for (const codes::CodeEntry &entry : entries)
        std::printf("    %u: (%s, %s),\n", entry.value, quoted(entry.name).c_str(), quoted(entry.text).c_str());
    std::printf("}\n");
}

} // namespace

int main() {
    std::printf("# Generated from canopen/ and codes/ by python/tables/python_tables.cpp: do\n"
                "# not edit. After a change there, write it again with\n"
                "#   cmake --build build --target python_tables_write\n"
                "# (the test python.tables_current fails until then).\n"
                "\"\"\"CiA 301 tables and the library's return codes, as the C++ code has them.\"\"\"\n\n");

    std::printf("# Return codes of the master library and the board driver: code -> (name, text).\n");
    code_table("CODES", codes::ReturnCodes());
    std::printf("DRIVER_CODE_TEXT = %s  # a code of no table\n\n", quoted(codes::kDriverCodeText).c_str());
    std::printf("# Results of the simulated devices' control calls.\n");
    code_table("DEVICE_CONTROL_CODES", codes::DeviceControlCodes());

    std::printf("\n# SDO abort codes: code -> (name, text).\nABORT_CODES = {\n");
#define ABORT_ROW(value, name, text) std::printf("    0x%08X: (%s, %s),\n", value, quoted(#name).c_str(), quoted(text).c_str());
    CANOPEN_SDO_ABORT_CODES(ABORT_ROW)
#undef ABORT_ROW
    std::printf("}\nUNKNOWN_ABORT_TEXT = %s\n", quoted(canopen::AbortText(0)).c_str());

    std::printf("\n# Emergency error code classes, most specific first: (code, mask, text).\nEMERGENCY_CLASSES = (\n");
#define CLASS_ROW(code, mask, text) std::printf("    (0x%04X, 0x%04X, %s),\n", code, mask, quoted(text).c_str());
    CANOPEN_EMERGENCY_CLASSES(CLASS_ROW)
#undef CLASS_ROW
    std::printf(")\n# The bits of the error register, bit 0 first.\nERROR_REGISTER_BITS = (\n");
#define BIT_ROW(bit, name, text) std::printf("    %s,\n", quoted(text).c_str());
    CANOPEN_ERROR_REGISTER_BITS(BIT_ROW)
#undef BIT_ROW
    std::printf(")\n");
    constant("LIFE_GUARD_ERROR", canopen::emergency::kLifeGuardError);
    constant("ERROR_REGISTER_GENERIC", canopen::emergency::kRegisterGeneric);
    constant("ERROR_REGISTER_COMMUNICATION", canopen::emergency::kRegisterCommunication);

    std::printf("\n# NMT: value -> (name, text).\nNMT_STATES = {\n");
#define NMT_ROW(value, name, text) std::printf("    0x%02X: (%s, %s),\n", value, quoted(#name).c_str(), quoted(text).c_str());
    CANOPEN_NMT_STATES(NMT_ROW)
    std::printf("}\nNMT_COMMANDS = {\n");
    CANOPEN_NMT_COMMANDS(NMT_ROW)
#undef NMT_ROW
    std::printf("}\n");
#define NMT_CONSTANT(value, name, text) constant((prefix + upper_snake(#name)).c_str(), value);
    std::string prefix = "NMT_STATE_";
    CANOPEN_NMT_STATES(NMT_CONSTANT)
    prefix = "NMT_COMMAND_";
    CANOPEN_NMT_COMMANDS(NMT_CONSTANT)
#undef NMT_CONSTANT

    std::printf("\n# Identifiers.\n");
    constant("MAX_STANDARD_ID", canopen::kMaxStandardId);
    constant("MAX_EXTENDED_ID", canopen::kMaxExtendedId);
    constant("EMCY_BASE", canopen::kEmcyBase);
    constant("NODE_GUARD_BASE", canopen::kNodeGuardBase);
    constant("MAX_NODE_ID", canopen::kMaxNodeId, false);
    constant("SDO_REQUEST_BASE", canopen::kSdoRequestBase);
    constant("SDO_RESPONSE_BASE", canopen::kSdoResponseBase);
    constant("COB_ID_INVALID", canopen::kCobIdInvalid);
    constant("COB_ID_NO_RTR", canopen::kCobIdBit30);
    constant("COB_ID_EXTENDED", canopen::kCobIdExtended);

    std::printf("\n# SDO.\n");
    constant("SDO_ABORT", canopen::sdo::kAbort);
    constant("SEGMENT_BYTES", canopen::sdo::kSegmentBytes, false);
    constant("EXPEDITED_BYTES", canopen::sdo::kExpeditedBytes, false);
    constant("BLOCK_UPLOAD_BYTES", canopen::sdo::kBlockUploadBytes, false);
    constant("DOWNLOAD_RESPONSE", canopen::sdo::kDownloadResponse);
    constant("DOWNLOAD_SEGMENT_RESPONSE", canopen::sdo::kDownloadSegmentResponse);
    constant("UPLOAD_INITIATE", canopen::sdo::kUploadInitiate);
    constant("EXPEDITED_BIT", canopen::sdo::kExpeditedBit);
    constant("SIZE_INDICATED_BIT", canopen::sdo::kSizeIndicatedBit);
    constant("LAST_SEGMENT_BIT", canopen::sdo::kLastSegmentBit);
    constant("BLOCK_SIZE_BIT", canopen::sdo::kBlockSizeBit);
    // The transfer driver's (transfer/sdo_transfer.h).
    constant("BLOCK_DOWNLOAD_THRESHOLD", transfer::kBlockDownloadThreshold, false);
    constant("STALLED_SUB_BLOCKS", transfer::kStalledSubBlocks, false);

    std::printf("\n# Objects.\n");
    constant("DEVICE_TYPE", canopen::object::kDeviceType);
    constant("GUARD_TIME", canopen::object::kGuardTime);
    constant("LIFE_TIME_FACTOR", canopen::object::kLifeTimeFactor);
    constant("PRODUCER_HEARTBEAT_TIME", canopen::object::kProducerHeartbeatTime);
    constant("DIGITAL_INPUTS_8", canopen::object::kDigitalInputs8);
    constant("DIGITAL_OUTPUTS_8", canopen::object::kDigitalOutputs8);
    constant("ANALOGUE_INPUTS_16", canopen::object::kAnalogueInputs16);
    constant("ANALOGUE_OUTPUTS_16", canopen::object::kAnalogueOutputs16);
    constant("RX_PDO_COMMUNICATION", canopen::object::kRxPdoCommunication);
    constant("RX_PDO_MAPPING", canopen::object::kRxPdoMapping);
    constant("TX_PDO_COMMUNICATION", canopen::object::kTxPdoCommunication);
    constant("TX_PDO_MAPPING", canopen::object::kTxPdoMapping);

    std::printf("\n# The master library's node scan (tarnvik.h).\n");
    constant("SCAN_SDO", DOV_SCAN_SDO);
    constant("SCAN_SDO_ABORT", DOV_SCAN_SDO_ABORT);
    constant("SCAN_ERROR_CONTROL", DOV_SCAN_ERROR_CONTROL);
    constant("SCAN_RECORDS", DOV_SCAN_RECORDS, false);
    constant("SCAN_RECORD_SIZE", DOV_SCAN_RECORD_SIZE, false);

    std::printf("\n# The network boot's states in words: a node's, and the boot's own (node 0).\n"
                "BOOT_NODE_STATES = {\n");
#define STATE_ROW(value, word) std::printf("    %d: %s,\n", value, quoted(word).c_str());
    TARNVIK_BOOT_NODE_STATES(STATE_ROW)
    std::printf("}\nBOOT_STATES = {\n");
    TARNVIK_BOOT_STATES(STATE_ROW)
#undef STATE_ROW
    std::printf("}\n");
    return 0;
}
