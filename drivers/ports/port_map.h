// The port map: which board/port is which back end, from the text of
// ZANDREL_PORTS (grammar in zandrel.h). Parsing only; no device is touched.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::ports {

inline constexpr uint8_t kBoards = 8;
inline constexpr uint8_t kPortsPerBoard = 4;
inline constexpr uint32_t kDefaultLineSpeed = 115200;
inline constexpr uint32_t kMaxLineSpeed = 4000000;
inline constexpr std::size_t kMaxInterfaceName = 15;

enum class PortKind { Sim, Slcan, SocketCan };

struct PortMapping {
    PortKind kind = PortKind::Sim;
    bool named = false;      // an entry of the map names the port
    std::string channel;     // serial device, COM port or interface name
    uint32_t line_speed = 0; // slcan: serial line speed in bit/s
    bool operator==(const PortMapping &) const = default;
};

struct PortMap {
    // [board][port - 1]; no "{}" here: Clang 14 crashes on it (the elements
    // initialise themselves).
    std::array<std::array<PortMapping, kPortsPerBoard>, kBoards> ports;
    uint8_t named_boards = 0; // bit b: an entry names board b (it is fitted)
    uint8_t bad_boards = 0;   // bit b: an entry for board b is malformed; the board refuses activation
    std::vector<std::string> errors; // one line per malformed entry, for standard error

    const PortMapping &at(uint8_t board, uint8_t port) const { return ports[board][port - 1]; }
    bool empty() const { return named_boards == 0 && bad_boards == 0; }
};

// Reads a map. Well-formed entries take effect even beside malformed ones;
// a malformed entry spoils its board, or every board when its board number
// cannot be read.
PortMap parse_port_map(std::string_view text);

// The map as text that parse_port_map reads back to the same map, leaving
// out what was malformed (entries in board and port order, speeds always
// given).
std::string format_port_map(const PortMap &map);

} // namespace zandrel::ports
