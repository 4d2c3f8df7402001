#include "platform/platform.h"

#include <cstdio>

namespace platform {

// There is no desktop to show a box on: the message goes to standard error,
// where an operator (or a test) sees it.
void message_box(const char *caption, const char *text, MessageIcon) {
    std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
    std::fflush(stderr);
}

} // namespace platform
