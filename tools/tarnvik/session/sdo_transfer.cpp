#include "session/sdo_transfer.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "canopen/sdo.h"
#include "canopen/sdo_aborts.h"
#include "command_line/exit_status.h"
#include "command_line/interrupt.h"
#include "command_line/progress.h"
#include "session/session.h"
#include "tarnvik/tarnvik.h"

namespace cli {
namespace {

std::string object_name(uint8_t node, uint16_t index, uint8_t sub, const std::string &name = "") {
    char text[48];
    std::snprintf(text, sizeof text, "node %u %04X.%02X", node, index, sub);
    return name.empty() ? std::string(text) : text + (" " + name);
}

[[noreturn]] void fail_abort(const std::string &what, uint32_t code) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X ", code);
    throw Failure(Exit::Abort, what + ": SDO abort " + text + canopen::AbortText(code)).with_abort_code(code);
}

// The transfer with the progress line (once the node told the size) and
// Ctrl-C between its steps.
template <class Carry>
transfer::Result carry(Session &session, const char *label, BlockUse block, bool large, Carry &&run) {
    std::unique_ptr<Progress> shown;
    transfer::Options options;
    options.block = block;
    options.large = large;
    options.progress = [&](uint32_t done, uint32_t size) {
        if (!shown) shown = std::make_unique<Progress>(session.out(), session.show_progress(), label, size, "bytes");
        shown->Update(done);
        session.ReportProgress(done, size);
    };
    options.cancelled = [] { return Interrupted(); };
    return run(options);
}

// A result that is not Done as the failure it is.
void check(const transfer::Result &result, const std::string &what) {
    switch (result.outcome) {
    case transfer::Outcome::Done: return;
    case transfer::Outcome::Aborted: fail_abort(what, result.abort_code);
    case transfer::Outcome::Failed:
        Check(result.code, what);  // carries the code (the gateway answers by it)
        Fail(Exit::Failed, what + ": failed");
    case transfer::Outcome::Broken: Fail(Exit::Failed, what + ": " + result.problem);
    case transfer::Outcome::Cancelled: Fail(Exit::Interrupted, what + ": interrupted, transfer aborted");
    }
}

} // namespace

std::vector<uint8_t> UploadObject(Session &session, uint8_t node, uint16_t index, uint8_t sub, BlockUse block,
                                  bool domain, const std::string &name) {
    const std::string what = object_name(node, index, sub, name);
    transfer::Result result = carry(session, "reading", block, domain, [&](const transfer::Options &options) {
        return transfer::Upload(session.pa(), node, index, sub, options);
    });
    check(result, what);
    return std::move(result.data);
}

void DownloadObject(Session &session, uint8_t node, uint16_t index, uint8_t sub, const std::vector<uint8_t> &data,
                    BlockUse block, const std::string &name) {
    const std::string what = object_name(node, index, sub, name);
    if (data.empty()) UsageError(what + ": nothing to write (the value is empty)");
    const uint64_t length = data.size();  // 32 bits carry an SDO size
    if (length > 0xFFFFFFFFull) UsageError(what + ": the value is too long");
    const transfer::Result result = carry(session, "writing", block, false, [&](const transfer::Options &options) {
        return transfer::Download(session.pa(), node, index, sub, data, options);
    });
    check(result, what);
}

uint32_t ReadNumber(Session &session, uint8_t node, uint16_t index, uint8_t sub, uint32_t *abort_code) {
    const std::string what = object_name(node, index, sub);
    DOV_Msg response{};
    uint32_t size = 0;
    const uint16_t code = DOV_SDOReadData(session.pa(), node, index, sub, &response, &size, 0);
    if (code == DOV_SEG_UPLOAD_OPEN) {
        DOV_SDOAbortTransmission(session.pa(), node);
        Fail(Exit::Failed, what + ": a number was expected, the node opened a segmented upload");
    }
    Check(code, what);
    if (response.Data[0] == canopen::sdo::kAbort) {
        const uint32_t aborted = canopen::sdo::ValueOf(response.Data);
        if (!abort_code) fail_abort(what, aborted);
        *abort_code = aborted;
        return 0;
    }
    if (abort_code) *abort_code = 0;
    return static_cast<uint32_t>(canopen::ReadLe(response.Data + 4, std::min<uint32_t>(size, 4)));
}

} // namespace cli
