// The CiA 309-3 ASCII gateway served to its clients: standard input and
// output, and the TCP clients of a listening socket, each with a thread of
// its own that reads a line, has it answered (AsciiClient) and writes the
// answer, ended by CR LF, before it reads the next: each client's answers
// come in the order of its commands, while the commands of all clients run
// one at a time on the shared session.
//
// A client that goes away (mid-command too) ends its thread only: its
// command runs to its end, its answer is dropped. A line longer than
// kMaxLine is answered "ERROR: 101" and skipped to its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "service/shared_session.h"

namespace cli::gateway {

constexpr size_t kMaxLine = 1 << 20;

struct Endpoint {
    std::string address;  // numeric: 127.0.0.1, ::1, 0.0.0.0
    uint16_t port = 0;    // 0: one the system picks
};

// "127.0.0.1:60000", "[::1]:60000", "0.0.0.0:0"; a usage failure otherwise.
Endpoint ParseEndpoint(const std::string &text);

struct GatewayOptions {
    bool console = true;             // standard input and output
    std::optional<Endpoint> listen;  // none: no TCP clients
    size_t max_clients = 32;         // TCP clients at once; more are turned away
};

// Serves until Ctrl-C; without a listener, until standard input ends too.
// Prints where it listens on standard error ("gateway on 127.0.0.1:60000").
// A listener that cannot be opened is a usage failure (the port taken).
// Call from one thread; `service` outlives the call.
void ServeGateway(SharedSession &service, const GatewayOptions &options);

} // namespace cli::gateway
