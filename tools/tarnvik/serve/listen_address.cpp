#include "serve/listen_address.h"

#include "command_line/arguments.h"
#include "command_line/exit_status.h"

namespace cli::serve {
namespace {

bool ipv4_literal(const std::string &text) {
    int parts = 0;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('.', start);
        const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) return false;
        if (std::stoi(part) > 255 || (part.size() > 1 && part[0] == '0')) return false;
        ++parts;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts == 4;
}

} // namespace

bool ListenAddress::loopback() const { return host.rfind("127.", 0) == 0; }

ListenAddress ParseListenAddress(const std::string &text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        UsageError("bad --listen '" + text + "': HOST:PORT, e.g. 127.0.0.1:8080");
    ListenAddress address;
    address.host = text.substr(0, colon);
    if (address.host == "localhost") address.host = "127.0.0.1";
    if (!ipv4_literal(address.host))
        UsageError("bad --listen '" + text + "': the host must be an IPv4 address such as 127.0.0.1 or 0.0.0.0");
    address.port = static_cast<uint16_t>(ParseUnsigned(text.substr(colon + 1), 65535, "--listen port"));
    return address;
}

} // namespace cli::serve
