// Lines edited with libedit (BSD-licensed, Debian's libedit2) through its
// readline interface: Emacs-style keys, Up and Down through the lines of
// this run. Only this file includes libedit's header.
#include <cstdlib>

#include <editline/readline.h>

#include "platform/console/console.h"

namespace platform {

LineEditor::LineEditor(const std::string &program) {
    static std::string name;
    name = program;
    rl_readline_name = name.c_str();
    // Signals stay the program's: Ctrl-C at the prompt raises its flag as
    // anywhere else (libedit's own handling would leave the terminal cooked).
    rl_catch_signals = 0;
    using_history();
}

LineEditor::~LineEditor() { clear_history(); }

bool LineEditor::editing() { return true; }

bool LineEditor::read_line(const std::string &prompt, std::string &line) {
    char *text = readline(prompt.c_str());
    if (!text) return false;
    line = text;
    std::free(text);
    if (line.find_first_not_of(" \t") != std::string::npos) add_history(line.c_str());
    return true;
}

} // namespace platform
