// The port map parser on any text: it never crashes; every entry is either
// in force or named in exactly one error line; what it keeps prints as text
// that reads back to the same map.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "drivers/ports/port_map.h"

namespace {

// Names the line of a failed expectation, then stops the run.
void check_at(bool condition, int line) {
    if (condition) return;
    std::fprintf(stderr, "%s:%d: expectation failed\n", __FILE__, line);
    std::abort();
}
#define check(condition) check_at((condition), __LINE__)

// Room for a hundred short entries, far more than 32 ports need; the parser
// is linear, and longer texts would only slow the search down.
constexpr std::size_t kLongestMap = 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    using namespace zandrel::ports;
    if (size > kLongestMap) return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const PortMap map = parse_port_map(text);

    // Each error line names one entry of the text.
    const std::string prefix = "Zandrel: ZANDREL_PORTS entry \"";
    for (const std::string &line : map.errors) {
        check(line.rfind(prefix, 0) == 0);
        const std::size_t end = line.find("\": ", prefix.size());
        check(end != std::string::npos);
        check(text.find(line.substr(prefix.size(), end - prefix.size())) != std::string::npos);
    }
    check(map.errors.empty() == (map.bad_boards == 0));

    // Entries in force plus entries refused are all the entries.
    std::size_t named = 0;
    for (uint8_t board = 0; board < kBoards; ++board) {
        for (uint8_t port = 1; port <= kPortsPerBoard; ++port) {
            const PortMapping &mapping = map.at(board, port);
            if (!mapping.named) {
                check(mapping.kind == PortKind::Sim && mapping.channel.empty());
                continue;
            }
            ++named;
            check(((map.named_boards >> board) & 1u) != 0);
            if (mapping.kind == PortKind::Slcan) check(mapping.line_speed >= 1 && mapping.line_speed <= kMaxLineSpeed);
            if (mapping.kind == PortKind::SocketCan) check(!mapping.channel.empty() && mapping.channel.size() <= kMaxInterfaceName);
        }
    }
    const bool blank = text.find_first_not_of(" \t") == std::string::npos;
    const std::size_t entries = blank ? 0 : static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1;
    check(named + map.errors.size() == entries);

    // What is in force prints and reads back unchanged.
    const PortMap again = parse_port_map(format_port_map(map));
    check(again.errors.empty());
    check(again.ports == map.ports);
    check(again.named_boards == map.named_boards);
    return 0;
}
