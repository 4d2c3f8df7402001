// COM ports with overlapped I/O. A read takes what is queued in one call;
// when nothing is, it waits for one byte and then takes what came with it,
// so that it returns as soon as bytes arrive (a blocking read with a fixed
// time-out would cost that time per frame; under Wine an overlapped read
// ignores the "return on the first byte" time-outs and waits for a full
// buffer). Closing cancels a read or write in progress.
#include "platform/serial_port.h"

#include <algorithm>

#include <windows.h>

namespace platform {
namespace {

std::string system_message(DWORD code) {
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "system error " + std::to_string(code) : message;
}

// "COM5" -> "\\.\COM5", so that ports above COM9 open too.
std::string device_path(const std::string &name) {
    if (name.rfind("\\\\.\\", 0) == 0) return name;
    return "\\\\.\\" + name;
}

class Win32SerialPort final : public SerialPort {
public:
    Win32SerialPort(HANDLE handle, HANDLE cancel, HANDLE read_done, HANDLE write_done)
        : handle_(handle), cancel_(cancel), read_done_(read_done), write_done_(write_done) {}

    ~Win32SerialPort() override {
        CloseHandle(handle_);
        CloseHandle(cancel_);
        CloseHandle(read_done_);
        CloseHandle(write_done_);
    }

    IoResult read(uint8_t *buffer, std::size_t capacity, uint32_t timeout_ms) override {
        if (capacity == 0) return {IoStatus::Done, 0};
        DWORD queued = 0;
        if (!bytes_queued(queued)) return {IoStatus::Lost, 0};
        if (queued > 0) return transfer(false, buffer, static_cast<DWORD>(std::min<std::size_t>(queued, capacity)), INFINITE);
        const IoResult first = transfer(false, buffer, 1, timeout_ms == kWaitForever ? INFINITE : timeout_ms);
        if (first.status != IoStatus::Done || first.count == 0 || capacity == 1) return first;
        if (!bytes_queued(queued)) return {IoStatus::Lost, 0};
        if (queued == 0) return first;
        const IoResult rest =
            transfer(false, buffer + 1, static_cast<DWORD>(std::min<std::size_t>(queued, capacity - 1)), INFINITE);
        return {rest.status, 1 + rest.count};
    }

    IoResult write(const uint8_t *data, std::size_t size, uint32_t timeout_ms) override {
        std::size_t written = 0;
        while (written < size) {
            const IoResult part = transfer(true, const_cast<uint8_t *>(data + written),
                                           static_cast<DWORD>(size - written),
                                           timeout_ms == kWaitForever ? INFINITE : timeout_ms);
            written += part.count;
            if (part.status != IoStatus::Done) return {part.status, written};
        }
        return {IoStatus::Done, written};
    }

    void interrupt() override { SetEvent(cancel_); }

private:
    // Bytes received and not yet read; false when the port is gone.
    bool bytes_queued(DWORD &queued) {
        DWORD errors = 0;
        COMSTAT state{};
        if (!ClearCommError(handle_, &errors, &state)) return false;
        queued = state.cbInQue;
        return true;
    }

    // One overlapped ReadFile or WriteFile, waited for up to wait_ms.
    IoResult transfer(bool writing, uint8_t *bytes, DWORD size, DWORD wait_ms) {
        if (WaitForSingleObject(cancel_, 0) == WAIT_OBJECT_0) return {IoStatus::Interrupted, 0};
        OVERLAPPED overlapped{};
        overlapped.hEvent = writing ? write_done_ : read_done_;
        ResetEvent(overlapped.hEvent);
        DWORD moved = 0;
        const BOOL finished = writing ? WriteFile(handle_, bytes, size, &moved, &overlapped)
                                      : ReadFile(handle_, bytes, size, &moved, &overlapped);
        if (!finished && GetLastError() != ERROR_IO_PENDING) return {IoStatus::Lost, 0};
        IoStatus outcome = IoStatus::Done;
        if (!finished) {
            const HANDLE events[2] = {overlapped.hEvent, cancel_};
            const DWORD woke = WaitForMultipleObjects(2, events, FALSE, wait_ms);
            if (woke != WAIT_OBJECT_0) {
                outcome = woke == WAIT_OBJECT_0 + 1 ? IoStatus::Interrupted : IoStatus::TimedOut;
                CancelIoEx(handle_, &overlapped);
            }
        }
        // Waits for the operation to end (it has, or was cancelled): bytes
        // that it moved before a cancel still count.
        if (!GetOverlappedResult(handle_, &overlapped, &moved, TRUE)) {
            if (GetLastError() != ERROR_OPERATION_ABORTED) return {IoStatus::Lost, 0};
            if (outcome == IoStatus::Done) return {IoStatus::Lost, 0}; // cancelled by someone else: gone
        }
        if (moved > 0 && outcome != IoStatus::Interrupted) outcome = IoStatus::Done;
        return {outcome, moved};
    }

    HANDLE handle_;
    HANDLE cancel_;
    HANDLE read_done_;
    HANDLE write_done_;
};

} // namespace

std::unique_ptr<SerialPort> SerialPort::open(const std::string &name, uint32_t bits_per_second, std::string &error) {
    const HANDLE handle = CreateFileA(device_path(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = system_message(GetLastError());
        return nullptr;
    }
    const auto fail = [&] {
        error = system_message(GetLastError());
        CloseHandle(handle);
        return nullptr;
    };
    SetupComm(handle, 65536, 65536);
    DCB line{};
    line.DCBlength = sizeof line;
    if (!GetCommState(handle, &line)) return fail();
    line.BaudRate = bits_per_second;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    line.fBinary = TRUE;
    line.fParity = FALSE;
    line.fOutxCtsFlow = FALSE;
    line.fOutxDsrFlow = FALSE;
    line.fDtrControl = DTR_CONTROL_ENABLE;
    line.fDsrSensitivity = FALSE;
    line.fOutX = FALSE;
    line.fInX = FALSE;
    line.fNull = FALSE;
    line.fRtsControl = RTS_CONTROL_ENABLE;
    line.fAbortOnError = FALSE;
    if (!SetCommState(handle, &line)) return fail();
    // No time-outs of the port's own: a read asks only for bytes that are
    // there, or for the one it waits for (read above).
    COMMTIMEOUTS timeouts{};
    if (!SetCommTimeouts(handle, &timeouts)) return fail();
    PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);

    const HANDLE cancel = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HANDLE read_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HANDLE write_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!cancel || !read_done || !write_done) {
        for (HANDLE event : {cancel, read_done, write_done})
            if (event) CloseHandle(event);
        return fail();
    }
    return std::make_unique<Win32SerialPort>(handle, cancel, read_done, write_done);
}

} // namespace platform
