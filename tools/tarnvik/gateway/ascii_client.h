// One client of the CiA 309-3 ASCII gateway: its lines parsed, run as jobs
// on the shared session, and answered as the standard gives it:
//
//   [seq] [[net] node] r[ead] INDEX SUB [TYPE]          -> [seq] VALUE
//   [seq] [[net] node] w[rite] INDEX SUB TYPE VALUE     -> [seq] OK
//   [seq] [[net] node] start|stop|preop[erational]|reset node|reset comm[unication]
//   [seq] [net] set network NET|node NODE|sdo_timeout MS|sdo_block 0|1
//   [seq] [net] info version, [seq] help [datatype]
//   failures: [seq] ERROR: 0x<SDO abort code> #text | [seq] ERROR: <code> #text
//
// The sequence number may be left out (the answer then has none). Node 0 of
// an NMT command is every node. A net is a port of the tool, numbered as the
// master's port slots (board x 4 + port: 0.1 is net 1); the gateway serves
// the session's port. Types are the tool's tokens (CiA 309-3), plus x8 x16
// x32 x64 (shown in hex) and hex (bytes); os, us and d values are base64, vs
// values a word or "double quoted" ("" for a quote inside); a read without
// TYPE shows the type that the node's data sheet (--eds) gives the entry,
// else its bytes in hex. '#' starts a comment.
//
// Threads: one client object per connection, used by one thread; many
// clients share one service.
#pragma once

#include <cstdint>
#include <string>

#include "service/shared_session.h"
#include "session/sdo_transfer.h"

namespace cli::gateway {

// The net number of a port: board x 4 + port.
uint16_t NetOfPort(uint8_t board, uint8_t port);

class AsciiClient {
public:
    explicit AsciiClient(SharedSession &service);

    // The answer to one line, without its line end (the lines of a long
    // answer are separated by "\n"); empty for a blank line or a comment.
    // Never throws for bad input: that is answered with its error code.
    std::string Answer(const std::string &line);

private:
    SharedSession &service_;
    const uint16_t net_;   // the session's port
    uint16_t default_net_;
    int default_node_ = -1;  // none until "set node"
    BlockUse block_ = BlockUse::Auto;
};

// The text of "help" and of "help datatype", lines separated by "\n".
std::string HelpText(bool datatypes);

} // namespace cli::gateway
