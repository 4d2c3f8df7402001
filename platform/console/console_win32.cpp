#include "platform/console/console.h"

#include <fcntl.h>
#include <io.h>

namespace platform {

bool is_terminal(std::FILE *stream) { return stream != nullptr && _isatty(_fileno(stream)) != 0; }

void set_binary(std::FILE *stream) {
    std::fflush(stream);
    _setmode(_fileno(stream), _O_BINARY);
}

} // namespace platform
