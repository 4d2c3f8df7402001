#include "master/registry/pdo_change.h"

#include "canopen/objects.h"
#include "master/registry/pdo_parameters.h"
#include "master/sdo/sdo_exchange.h"

namespace tarnvik {
namespace {
constexpr uint8_t kCobIdSub = canopen::object::kPdoCobIdSub;

// The value an expedited upload answer holds, cut to the bytes it carries,
// and the download command that writes as many bytes back.
struct HeldValue {
    uint8_t Command;
    uint32_t Value;
};

HeldValue held_value(const DOV_Msg &answer, uint8_t fallback_command) {
    const uint8_t command = answer.Data[0];
    const bool size_indicated = (command & 0x01) != 0;
    const uint32_t value = ResponseValue(answer);
    if (!size_indicated) return {fallback_command, value};
    const uint32_t bytes = 4 - ExpeditedUnused(command);
    const uint32_t mask = bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
    return {ExpeditedDownloadCommand(bytes), value & mask};
}
} // namespace

PdoChange::PdoChange(Port &port, uint8_t node_id, uint16_t communication)
    : port_(port), node_id_(node_id), communication_(communication) {}

uint16_t PdoChange::write(uint8_t command, uint16_t index, uint8_t sub, uint32_t value, bool &refused) {
    refused = false;
    bool aborted = false;
    if (uint16_t code = WriteParameter(port_, node_id_, ExpeditedWrite(command, index, sub, value), aborted))
        return code;
    refused = aborted;
    return DOV_OK;
}

uint16_t PdoChange::Disable(bool &refused) {
    refused = false;
    DOV_Msg answer;
    if (uint16_t code = UploadObject(port_, node_id_, communication_, kCobIdSub, answer)) return code;
    if (answer.Data[0] == kSdoAbort) {
        refused = true;
        return DOV_OK;
    }
    entry_before_ = entry_now_ = ResponseValue(answer);
    if (entry_before_ & kPdoNotValid) return DOV_OK;  // not valid already
    if (uint16_t code = write(kDownloadExpedited4, communication_, kCobIdSub, entry_before_ | kPdoNotValid, refused))
        return code;
    if (refused) return DOV_OK;
    replaced_.push_back({kDownloadExpedited4, communication_, kCobIdSub, entry_before_});
    entry_now_ = entry_before_ | kPdoNotValid;
    return DOV_OK;
}

uint16_t PdoChange::Write(uint8_t command, uint16_t index, uint8_t sub, uint32_t value, bool &refused) {
    refused = false;
    DOV_Msg answer;
    if (uint16_t code = UploadObject(port_, node_id_, index, sub, answer)) return code;
    const bool readable = answer.Data[0] != kSdoAbort;
    const HeldValue held = readable ? held_value(answer, command) : HeldValue{command, 0};
    if (uint16_t code = write(command, index, sub, value, refused)) return code;
    if (!refused && readable) replaced_.push_back({held.Command, index, sub, held.Value});
    return DOV_OK;
}

uint16_t PdoChange::Enable(uint32_t entry, bool &refused) {
    if (uint16_t code = write(kDownloadExpedited4, communication_, kCobIdSub, entry, refused)) return code;
    if (!refused) {
        replaced_.push_back({kDownloadExpedited4, communication_, kCobIdSub, entry_now_});
        entry_now_ = entry;
    }
    return DOV_OK;
}

void PdoChange::Undo() {
    while (!replaced_.empty()) {
        const Replaced step = replaced_.back();
        replaced_.pop_back();
        bool refused = false;
        if (write(step.Command, step.Index, step.Sub, step.Value, refused) != DOV_OK) break;
    }
    replaced_.clear();
}

} // namespace tarnvik
