// The bus trace: every frame sent and received on every port, written to a
// file in the candump log format
//
//   (1700000000.123456) b0p1 123#11223344
//   (1700000000.123789) b0p2 1ABCDEF0#R
//
// one line per frame: wall-clock seconds and microseconds, the interface
// ("b<board>p<port>"), the identifier (3 hex digits, 8 for a 29-bit one),
// '#', then the data bytes in hex, or R (and the DLC when it is not 0) for a
// remote frame. can-utils (canplayer, log2asc) and python-can's LogReader
// read it. Lines are buffered; the file is flushed when a board is closed,
// when the buffer grows large, and when the process exits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <zandrel/message_record.h>

namespace zandrel::trace {

// Room for the longest line, newline included: "(" 20 "." 6 ") b255p255 "
// 8 "#" 16 "\n".
inline constexpr std::size_t kMaxLine = 72;

// Writes the line for one frame into `out` (room for kMaxLine) and returns
// its length. `time_us` is microseconds since 1970.
std::size_t format_line(char *out, uint64_t time_us, uint8_t board, uint8_t port, const DOV_Msg &msg);

class BusTrace {
public:
    // Creates (or empties) the file. Null, with `error` set, when it cannot.
    static std::unique_ptr<BusTrace> open(const std::string &path, std::string &error);

    // The trace named by ZANDREL_TRACE, opened once when first asked for;
    // null when the variable is unset or empty, or the file cannot be made
    // (one line on standard error says so). Never destroyed; flushed at exit.
    static BusTrace *from_environment();

    ~BusTrace();
    BusTrace(const BusTrace &) = delete;
    BusTrace &operator=(const BusTrace &) = delete;

    // Any thread. Lines come out in the order of these calls, with times
    // that never go backwards.
    void record(uint8_t board, uint8_t port, const DOV_Msg &msg);

    // Writes the buffered lines to the file. Any thread.
    void flush();

    // As flush(), but gives up at once when another thread holds the trace
    // (at process exit, when that thread may no longer run).
    void flush_if_free();

private:
    explicit BusTrace(std::FILE *file);
    void write_out_locked();

    std::mutex mutex_;
    std::FILE *file_;
    std::string buffer_;
    uint64_t start_wall_us_;   // wall clock when the trace began
    int64_t start_steady_ns_;  // steady clock then: later times follow it
    uint64_t last_us_ = 0;
};

} // namespace zandrel::trace
