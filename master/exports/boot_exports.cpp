// Network boot: a port's nodes checked, configured, started and watched from
// a description file.
#include <cstring>

#include "master/boot/network_boot.h"
#include "master/boot/network_description.h"
#include "master/exports/export_guard.h"

using namespace tarnvik;

namespace {
// Copies `text` into a caller's buffer of `size` bytes, cut at a character
// boundary and terminated.
void copy_text(const std::string &text, char *out, std::size_t size) {
    if (out == nullptr || size == 0) return;
    std::size_t length = text.size() < size - 1 ? text.size() : size - 1;
    // Not in the middle of a UTF-8 sequence.
    while (length > 0 && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}
} // namespace

extern "C" {

DOV_EXPORT uint16_t DOV_CALL DOV_BootStart(uint8_t *pa, const char *Path, uint32_t Flags) {
    return RunPortExport(pa, [&](Port &port) -> uint16_t {
        if (Path == nullptr) return DOV_ERR_NULL_POINTER;
        if (Flags != 0) return DOV_ERR_ARGUMENT;
        return RunProcessData(port, EnterPort, [&]() -> uint16_t {
            boot::DescriptionResult read = boot::ReadNetworkDescription(Path);
            if (!read.Description) {
                boot::RecordBootError(port, read.Error);
                return DOV_ERR_BOOT_DESCRIPTION;
            }
            return boot::StartBoot(port, std::move(*read.Description), std::move(read.Warnings));
        });
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_BootStop(uint8_t *pa) {
    return RunPortExport(pa, [&](Port &port) { return boot::StopBoot(port, "stopped by the application"); });
}

DOV_EXPORT uint16_t DOV_CALL DOV_BootNodeState(uint8_t *pa, uint8_t NodeID, uint8_t *State, char *Error,
                                               uint16_t ErrorSize) {
    return RunPortExport(pa, [&](Port &port) -> uint16_t {
        if (State == nullptr) return DOV_ERR_NULL_POINTER;
        uint8_t state = 0;
        std::string error;
        if (!boot::BootNodeState(port, NodeID, state, error)) return DOV_ERR_NO_BOOT;
        *State = state;
        copy_text(error, Error, ErrorSize);
        return DOV_OK;
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_BootReadEvent(uint8_t *pa, uint32_t Timeout, DOV_BootEvent *Event) {
    return RunPortExport(pa, [&](Port &port) -> uint16_t {
        if (Event == nullptr) return DOV_ERR_NULL_POINTER;
        boot::BootEvent event;
        if (uint16_t code = boot::NextBootEvent(port, Timeout, event)) return code;
        Event->NodeID = event.Node;
        Event->State = event.State;
        Event->Reserved[0] = Event->Reserved[1] = 0;
        Event->Tick = event.Tick;
        copy_text(event.Text, Event->Text, sizeof Event->Text);
        return DOV_OK;
    });
}

} // extern "C"
