// Lines read plainly: Windows consoles edit the line and keep a history
// themselves; elsewhere this is the build without libedit.
#include <cstdio>

#include "platform/console/console.h"

namespace platform {

LineEditor::LineEditor(const std::string &) {}
LineEditor::~LineEditor() = default;

bool LineEditor::editing() { return false; }

bool LineEditor::read_line(const std::string &prompt, std::string &line) {
    std::fputs(prompt.c_str(), stdout);
    std::fflush(stdout);
    line.clear();
    for (;;) {
        const int c = std::fgetc(stdin);
        if (c == EOF) {
            if (std::ferror(stdin)) {
                std::clearerr(stdin);
                return true;  // a signal ended the read: an empty line
            }
            return !line.empty();
        }
        if (c == '\n') break;
        line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

} // namespace platform
