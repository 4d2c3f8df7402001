#include "platform/platform.h"

#include <windows.h>

#include <cstdio>

namespace platform {

// The line on standard error lets tests (and a console host) see what was
// shown; a desktop shows the box as well.
void message_box(const char *caption, const char *text, MessageIcon icon) {
    const char *shown_caption = caption ? caption : "";
    const char *shown_text = text ? text : "";
    std::fprintf(stderr, "[%s] %s\n", shown_caption, shown_text);
    std::fflush(stderr);
    MessageBoxA(nullptr, shown_text, shown_caption, MB_OK | (icon == MessageIcon::Stop ? MB_ICONSTOP : 0));
}

} // namespace platform
