// Standard input on Windows: a read blocks in ReadFile (consoles, pipes and
// files alike); interrupt() cancels it with CancelSynchronousIo, again until
// the reading thread has seen the interruption (a cancel that comes just
// before ReadFile starts would be missed once).
#include <atomic>

#include <windows.h>

#include "platform/console/console.h"

namespace platform {

struct StandardInput::State {
    std::atomic<bool> interrupted{false};
    std::atomic<bool> reading{false};
    std::atomic<HANDLE> reader{nullptr};
};

StandardInput::StandardInput() : state_(std::make_unique<State>()) {}

StandardInput::~StandardInput() {
    if (HANDLE reader = state_->reader.load()) CloseHandle(reader);
}

IoResult StandardInput::read(uint8_t *buffer, std::size_t capacity) {
    if (!state_->reader.load()) {
        HANDLE self = nullptr;
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        state_->reader.store(self);
    }
    state_->reading.store(true);
    IoResult result{IoStatus::Lost, 0};
    if (state_->interrupted.load()) {
        result = {IoStatus::Interrupted, 0};
    } else {
        DWORD got = 0;
        const DWORD wanted = static_cast<DWORD>(capacity > 65536 ? 65536 : capacity);
        const BOOL done = ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, wanted, &got, nullptr);
        if (state_->interrupted.load()) result = {IoStatus::Interrupted, 0};
        else if (done && got > 0) result = {IoStatus::Done, got};
    }
    state_->reading.store(false);
    return result;
}

void StandardInput::interrupt() {
    state_->interrupted.store(true);
    for (int attempt = 0; attempt < 200 && state_->reading.load(); ++attempt) {
        if (HANDLE reader = state_->reader.load()) CancelSynchronousIo(reader);
        Sleep(5);
    }
}

} // namespace platform
