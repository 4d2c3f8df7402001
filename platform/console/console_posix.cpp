#include "platform/console/console.h"

#include <unistd.h>

namespace platform {

bool is_terminal(std::FILE *stream) { return stream != nullptr && isatty(fileno(stream)) == 1; }

void set_binary(std::FILE *) {}

} // namespace platform
