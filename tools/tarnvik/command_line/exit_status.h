// Exit statuses of the tool, one per class of failure, and the failure that
// carries a status and its one-line message up to the command loop.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace cli {

enum class Exit : int {
    Ok = 0,
    Failed = 1,      // the master or the node refused the request; an output file could not be written
    Usage = 2,       // bad command line: unknown command or option, bad value, unreadable file
    NoAnswer = 3,    // a node does not answer, a time-out
    Abort = 4,       // the node aborted the SDO transfer
    Driver = 5,      // the board or port cannot be used, or the driver refused a frame
    Interrupted = 130 // Ctrl-C ended a command before it was done
};

class Failure : public std::runtime_error {
public:
    Failure(Exit status, const std::string &message, bool usage_hint = true)
        : std::runtime_error(message), status_(status), usage_hint_(usage_hint) {}
    Exit status() const { return status_; }
    // Whether a usage failure is followed by the pointer to --help.
    bool usage_hint() const { return usage_hint_ && status_ == Exit::Usage; }
    // The SDO abort code, when a node aborted (Exit::Abort).
    std::optional<uint32_t> abort_code() const { return abort_code_; }
    Failure &with_abort_code(uint32_t code) {
        abort_code_ = code;
        return *this;
    }
    // The master's or the driver's code, when one failed (see Check).
    std::optional<uint16_t> code() const { return code_; }
    Failure &with_code(uint16_t code) {
        code_ = code;
        return *this;
    }

private:
    Exit status_;
    bool usage_hint_;
    std::optional<uint32_t> abort_code_;
    std::optional<uint16_t> code_;
};

[[noreturn]] void Fail(Exit status, const std::string &message);
[[noreturn]] void UsageError(const std::string &message);
// A usage failure that the help text does not mend: a malformed data sheet,
// a name it does not know.
[[noreturn]] void DataSheetError(const std::string &message);

// The class of a code returned by a DOV_* function or a driver entry point.
Exit ClassOf(uint16_t code);

// A short text for such a code: "the node does not answer (52)".
std::string CodeText(uint16_t code);

// Fails with `what: CodeText(code)` unless code is 0 (the failure carries
// the code).
void Check(uint16_t code, const std::string &what);

} // namespace cli
