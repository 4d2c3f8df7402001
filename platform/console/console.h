// What a command-line program asks of its console: whether a stream is an
// interactive terminal (progress lines and prompts are shown only there),
// standard input read with a wait that another thread can end, and lines
// read with editing and history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/io_result.h"

namespace platform {

// True when `stream` is connected to a terminal (a console on Windows), false
// for files, pipes and null devices.
bool is_terminal(std::FILE *stream);

// Writes to `stream` go out byte for byte from now on (Windows otherwise
// turns each "\n" of a text stream into "\r\n"; elsewhere nothing changes).
void set_binary(std::FILE *stream);

// Standard input, taken as it comes (not through stdio's buffer: a program
// uses either this or std::fgets on stdin, not both).
// Threads: one thread reads; interrupt() may be called from any thread.
class StandardInput {
public:
    StandardInput();
    ~StandardInput();
    StandardInput(const StandardInput &) = delete;
    StandardInput &operator=(const StandardInput &) = delete;

    // Waits for input, then takes what is there, at most `capacity` bytes:
    // Done (count >= 1), Lost at the end of input (or when it cannot be
    // read), Interrupted once interrupt() was called.
    IoResult read(uint8_t *buffer, std::size_t capacity);
    // Ends the read in progress and every later one.
    void interrupt();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Lines typed at a terminal, with editing and a history of the lines of
// this run (Up and Down recall them) where the build has a line-editing
// library (libedit); elsewhere (Windows, whose console edits lines and
// keeps a history itself; builds without libedit) lines are read plainly.
// Only for a terminal on standard input and output.
// Threads: one thread, one editor at a time.
class LineEditor {
public:
    explicit LineEditor(const std::string &program);
    ~LineEditor();
    LineEditor(const LineEditor &) = delete;
    LineEditor &operator=(const LineEditor &) = delete;

    // Shows `prompt` and reads one line (without its end). False at the end
    // of input (Ctrl-D). A line typed is added to the history when not blank.
    // Signals are left to the program (a Ctrl-C at the prompt reaches its
    // handler; the line then ends with Enter).
    bool read_line(const std::string &prompt, std::string &line);
    // Whether lines are edited here (false: read plainly).
    static bool editing();
};

} // namespace platform
