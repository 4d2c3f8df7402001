// Files PDO frames through the receive dispatcher of a port that knows 1 or
// 64 nodes (each with its SYNC, EMCY and four transmit PDOs registered), so
// that an instruction counter can tell what one filed frame costs and
// whether the cost grows with the node count. Usage: tarnvik_dispatch_bench
// NODES FRAMES; bench/dispatch_instructions.sh runs it under callgrind.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "master/runtime/port.h"
#include "master/runtime/port_records.h"
#include "master/runtime/receive_loop.h"

using namespace tarnvik;

int main(int argc, char **argv) {
    const unsigned nodes = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 1;
    const unsigned frames = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 100000;
    if (nodes < 1 || nodes > 64) return 2;
    Port port{PortAddress{0, 1}};
    if (!port.create_buffers()) return 1;
    {
        std::lock_guard lock(port.lists_mutex());
        port.nodes().insert_sentinel();
        port.registry().add(0, kKindSentinel, 0);
        for (unsigned id = 1; id <= nodes; ++id) {
            port.nodes().insert(static_cast<uint8_t>(id), 0x05);
            port.nodes().bitmap().set(static_cast<uint8_t>(id));
        }
    }
    for (unsigned id = 1; id <= nodes; ++id) {
        const auto node = static_cast<uint8_t>(id);
        RegisterCobId(port, node, kKindSync, 0x80);
        RegisterCobId(port, node, kKindEmcy, 0x80 + id);
        for (uint16_t pdo = 0; pdo < 4; ++pdo)
            RegisterCobId(port, node, kKindTxPdo + pdo, 0x180u + 0x100u * pdo + id);
    }
    // The last node's fourth transmit PDO: the far end of the ordered list.
    DOV_Msg frame{};
    frame.CobId = 0x480u + nodes;
    frame.Dlc = 8;
    unsigned filed = 0;
    for (unsigned i = 0; i < frames; ++i) {
        frame.Data[0] = static_cast<uint8_t>(i);
        filed += DispatchFrame(port, *port.buffers(), frame) ? 1 : 0;
    }
    std::printf("%u frames filed with %u node(s)\n", filed, nodes);
    return filed == frames ? 0 : 1;
}
