// Where the network page listens: --listen HOST:PORT, an IPv4 address (or
// "localhost") and a port; the loopback interface unless told otherwise.
#pragma once

#include <cstdint>
#include <string>

namespace cli::serve {

struct ListenAddress {
    std::string host;   // dotted IPv4 address
    uint16_t port = 0;  // 0: any free port (the server tells which)
    bool loopback() const;
};

constexpr const char *kDefaultListen = "127.0.0.1:8080";

// A usage failure for anything but HOST:PORT with an IPv4 address or
// "localhost" and a port 0..65535.
ListenAddress ParseListenAddress(const std::string &text);

} // namespace cli::serve
