// The serial-line CAN (SLCAN) text protocol: frames as lines of hex text
// ended by a carriage return.
//
//   t iii L dd..   standard data frame: 3 hex digits of identifier, the DLC
//                  (one digit 0..8), then DLC bytes as 2 hex digits each
//   T iiiiiiii L dd..  the same with a 29-bit identifier in 8 hex digits
//   r iii L / R iiiiiiii L   remote frames (no data bytes)
//
// We write upper-case hex; we read either case, and a 4-digit time stamp
// after the data (adapters with time stamps switched on) is accepted and
// dropped. Lines end with '\r'; '\n' and '\a' (an adapter's error
// answer) end a line too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <zandrel/message_record.h>

namespace zandrel::slcan {

// Longest frame line without its terminator: T, 8 + 1 + 16 digits, time stamp.
inline constexpr std::size_t kMaxLine = 30;
// Longest line we write, terminator included.
inline constexpr std::size_t kMaxEncoded = 27;

// The adapter commands, terminator included.
inline constexpr std::string_view kOpenCommand = "O\r";
inline constexpr std::string_view kCloseCommand = "C\r";

// The bit-rate command ("S0".."S8", terminator included) for baud index
// 1..8 of the configuration record; nothing for other indices.
//   1: 10 kbit/s S0    2: 20 kbit/s S1    3: 50 kbit/s S2   4: 125 kbit/s S4
//   5: 250 kbit/s S5   6: 500 kbit/s S6   7: 800 kbit/s S7  8: 1 Mbit/s S8
std::optional<std::string_view> bit_rate_command(uint8_t baud_index);

// Writes the frame's line, terminator included, into `out` (room for
// kMaxEncoded) and returns its length. The record must be well formed
// (format 0 or 1, identifier fitting, DLC 0..8); a non-zero RTR byte makes a
// remote frame.
std::size_t encode(const DOV_Msg &msg, char *out);

// Reads one line (without its terminator). Nothing for a line that is not
// a frame (acknowledgements, answers, garbage). Data bytes beyond the DLC,
// and the record's unused bytes, are zero.
std::optional<DOV_Msg> decode(std::string_view line);

// Cuts a byte stream into lines and decodes them. A frame letter (t, T, r,
// R) cannot occur inside a frame line, so one always starts a new line: a
// partial line cut off by it is dropped and the frame that follows is kept.
class LineReader {
public:
    // Calls on_frame(const DOV_Msg &) for every frame completed by `bytes`.
    template <class OnFrame>
    void feed(const uint8_t *bytes, std::size_t size, OnFrame &&on_frame) {
        for (std::size_t i = 0; i < size; ++i) {
            const char c = static_cast<char>(bytes[i]);
            if (c == '\r' || c == '\n' || c == '\a') {
                if (!overlong_ && length_ > 0) {
                    if (const auto frame = decode(std::string_view(line_, length_))) on_frame(*frame);
                }
                length_ = 0;
                overlong_ = false;
            } else if (c == 't' || c == 'T' || c == 'r' || c == 'R') {
                line_[0] = c;
                length_ = 1;
                overlong_ = false;
            } else if (length_ < kMaxLine) {
                line_[length_++] = c;
            } else {
                overlong_ = true;
            }
        }
    }

private:
    char line_[kMaxLine] = {};
    std::size_t length_ = 0;
    bool overlong_ = false; // the line outgrew every frame: dropped at its end
};

} // namespace zandrel::slcan
