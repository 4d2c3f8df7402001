// What a command-line program asks of its console: whether a stream is an
// interactive terminal (progress lines and prompts are shown only there).
#pragma once

#include <cstdio>

namespace platform {

// True when `stream` is connected to a terminal (a console on Windows), false
// for files, pipes and null devices.
bool is_terminal(std::FILE *stream);

} // namespace platform
