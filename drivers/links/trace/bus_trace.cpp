#include "drivers/links/trace/bus_trace.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "canopen/frame.h"

namespace zandrel::trace {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::size_t kFlushAt = 64 * 1024;

char *put_hex(char *out, uint32_t value, std::size_t digits) {
    for (std::size_t i = digits; i > 0; --i) {
        out[i - 1] = kHexDigits[value & 0xF];
        value >>= 4;
    }
    return out + digits;
}

char *put_decimal(char *out, uint64_t value, std::size_t min_digits) {
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 || count < min_digits);
    while (count > 0) *out++ = digits[--count];
    return out;
}

int64_t steady_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

uint64_t wall_us() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

// Flushes the environment's trace when the process exits.
struct ExitFlush {
    ExitFlush() = default;
    ExitFlush(const ExitFlush &) = delete;
    ExitFlush &operator=(const ExitFlush &) = delete;
    ~ExitFlush() {
        if (BusTrace *trace = BusTrace::from_environment()) trace->flush_if_free();
    }
};

} // namespace

std::size_t format_line(char *out, uint64_t time_us, uint8_t board, uint8_t port, const DOV_Msg &msg) {
    char *at = out;
    *at++ = '(';
    at = put_decimal(at, time_us / 1000000, 10);
    *at++ = '.';
    at = put_decimal(at, time_us % 1000000, 6);
    *at++ = ')';
    *at++ = ' ';
    *at++ = 'b';
    at = put_decimal(at, board, 1);
    *at++ = 'p';
    at = put_decimal(at, port, 1);
    *at++ = ' ';
    const bool extended = msg.Format == 1;
    at = put_hex(at, msg.CobId & (extended ? canopen::kMaxExtendedId : canopen::kMaxStandardId), extended ? 8 : 3);
    *at++ = '#';
    const uint8_t dlc = msg.Dlc <= 8 ? msg.Dlc : 8;
    if (msg.Rtr) {
        *at++ = 'R';
        if (dlc > 0) *at++ = static_cast<char>('0' + dlc);
    } else {
        for (uint8_t i = 0; i < dlc; ++i) at = put_hex(at, msg.Data[i], 2);
    }
    *at++ = '\n';
    return static_cast<std::size_t>(at - out);
}

BusTrace::BusTrace(std::FILE *file) : file_(file), start_wall_us_(wall_us()), start_steady_ns_(steady_ns()) {
    buffer_.reserve(kFlushAt + kMaxLine);
}

BusTrace::~BusTrace() {
    flush();
    std::fclose(file_);
}

std::unique_ptr<BusTrace> BusTrace::open(const std::string &path, std::string &error) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<BusTrace>(new BusTrace(file));
}

BusTrace *BusTrace::from_environment() {
    static BusTrace *const trace = []() -> BusTrace * {
        const char *path = std::getenv("ZANDREL_TRACE");
        if (!path || !*path) return nullptr;
        std::string error;
        std::unique_ptr<BusTrace> opened = open(path, error);
        if (!opened) {
            std::fprintf(stderr, "Zandrel: ZANDREL_TRACE: cannot write %s: %s; no trace\n", path, error.c_str());
            return nullptr;
        }
        static ExitFlush exit_flush;
        return opened.release();
    }();
    return trace;
}

void BusTrace::record(uint8_t board, uint8_t port, const DOV_Msg &msg) {
    std::lock_guard lock(mutex_);
    // Times follow the steady clock from the start, so that they never go
    // backwards when the wall clock is set.
    const int64_t elapsed_ns = steady_ns() - start_steady_ns_;
    uint64_t now = start_wall_us_ + static_cast<uint64_t>(elapsed_ns > 0 ? elapsed_ns / 1000 : 0);
    if (now < last_us_) now = last_us_;
    last_us_ = now;
    char line[kMaxLine];
    buffer_.append(line, format_line(line, now, board, port, msg));
    if (buffer_.size() >= kFlushAt) write_out_locked();
}

void BusTrace::flush() {
    std::lock_guard lock(mutex_);
    write_out_locked();
}

void BusTrace::flush_if_free() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) write_out_locked();
}

void BusTrace::write_out_locked() {
    if (!buffer_.empty()) std::fwrite(buffer_.data(), 1, buffer_.size(), file_);
    buffer_.clear();
    std::fflush(file_);
}

} // namespace zandrel::trace
