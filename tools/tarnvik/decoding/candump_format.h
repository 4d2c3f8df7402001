// Frames as text the way can-utils writes them: the cansend argument
// ("123#DEADBEEF", "123#R", "12345678#00"), candump's screen lines and its
// log format ("(1700000000.123456) b0p1 123#DEADBEEF").
#pragma once

#include <optional>
#include <string>

#include "decoding/seen_frame.h"
#include "tarnvik/tarnvik.h"

namespace cli {

// "ID#DATA" of cansend: 3 hex digits for an 11-bit identifier, 8 for a
// 29-bit one; data as hex pairs, '.' allowed between them; "R" (and an
// optional DLC digit) for a remote frame. Usage error when malformed.
DOV_Msg ParseFrameArgument(const std::string &text);

// "123#DEADBEEF" (the log's frame field).
std::string FrameField(const DOV_Msg &frame);

// One line of a candump log: "(seconds.micros) interface frame".
std::string LogLine(const SeenFrame &frame, const std::string &interface);

// A log line read back; nothing for a line that is not one. The interface
// name goes to *interface when given.
std::optional<SeenFrame> ParseLogLine(const std::string &line, std::string *interface = nullptr);

// A screen line: " (  0.001234)  b0p1  123   [4]  DE AD BE EF", padded so
// that a decoded column after it lines up.
std::string ScreenLine(const SeenFrame &frame, const std::string &interface);

} // namespace cli
