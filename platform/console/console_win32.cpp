#include "platform/console/console.h"

#include <io.h>

namespace platform {

bool is_terminal(std::FILE *stream) { return stream != nullptr && _isatty(_fileno(stream)) != 0; }

} // namespace platform
