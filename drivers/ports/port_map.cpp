#include "drivers/ports/port_map.h"

#include <optional>

namespace zandrel::ports {
namespace {

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<uint32_t> decimal(std::string_view digits, uint32_t largest) {
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > largest) return std::nullopt;
    return static_cast<uint32_t>(value);
}

struct Entry {
    uint8_t board = 0;
    uint8_t port = 0;
    PortMapping mapping;
};

// Why an entry is malformed, and the board it spoils (none read: every board).
struct Fault {
    std::string reason;
    std::optional<uint8_t> board;
};

// B.P=KIND[:CHANNEL][@SPEED]
std::optional<Fault> read_entry(std::string_view text, Entry &entry) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return Fault{"expected B.P=KIND", std::nullopt};
    const std::string_view address = trim(text.substr(0, equals));
    const std::size_t dot = address.find('.');
    const auto board = decimal(address.substr(0, dot), kBoards - 1);
    if (dot == std::string_view::npos || !board) return Fault{"board must be 0..7", std::nullopt};
    const uint8_t spoiled = static_cast<uint8_t>(*board);
    const auto port = decimal(address.substr(dot + 1), kPortsPerBoard);
    if (!port || *port == 0) return Fault{"port must be 1..4", spoiled};
    entry.board = static_cast<uint8_t>(*board);
    entry.port = static_cast<uint8_t>(*port);

    std::string_view rest = trim(text.substr(equals + 1));
    const std::size_t colon = rest.find(':');
    const std::string_view kind = rest.substr(0, colon);
    std::string_view channel;
    std::optional<std::string_view> speed;
    if (colon != std::string_view::npos) {
        channel = rest.substr(colon + 1);
        // The speed follows the last '@': a channel may hold one when the
        // speed is given.
        if (const std::size_t at = channel.rfind('@'); at != std::string_view::npos) {
            speed = channel.substr(at + 1);
            channel = channel.substr(0, at);
        }
        if (channel.empty()) return Fault{"empty channel", spoiled};
    } else if (const std::size_t at = rest.find('@'); at != std::string_view::npos) {
        return Fault{kind.substr(0, at) == "slcan" ? "slcan needs a serial device before @SPEED"
                                                    : "unexpected @SPEED",
                     spoiled};
    }

    PortMapping &mapping = entry.mapping;
    mapping.named = true;
    mapping.channel = std::string(channel);
    if (kind == "sim") {
        if (colon != std::string_view::npos) return Fault{"sim takes no channel", spoiled};
        mapping.kind = PortKind::Sim;
    } else if (kind == "slcan") {
        if (colon == std::string_view::npos) return Fault{"slcan needs a serial device (slcan:/dev/ttyACM0)", spoiled};
        mapping.kind = PortKind::Slcan;
        mapping.line_speed = kDefaultLineSpeed;
        if (speed) {
            const auto value = decimal(*speed, kMaxLineSpeed);
            if (!value || *value == 0) return Fault{"speed must be 1..4000000 bit/s", spoiled};
            mapping.line_speed = *value;
        }
    } else if (kind == "socketcan") {
        if (colon == std::string_view::npos) return Fault{"socketcan needs an interface (socketcan:can0)", spoiled};
        if (speed) return Fault{"socketcan takes no speed (set the bit rate with ip link)", spoiled};
        if (channel.size() > kMaxInterfaceName) return Fault{"interface name longer than 15 characters", spoiled};
        mapping.kind = PortKind::SocketCan;
    } else {
        return Fault{"kind must be sim, slcan or socketcan", spoiled};
    }
    return std::nullopt;
}

} // namespace

PortMap parse_port_map(std::string_view text) {
    PortMap map;
    if (trim(text).empty()) return map;
    std::array<std::array<bool, kPortsPerBoard>, kBoards> seen{};
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view raw = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
        const std::string_view item = trim(raw);
        Entry entry;
        std::optional<Fault> fault = item.empty() ? Fault{"empty entry", std::nullopt} : read_entry(item, entry);
        if (!fault && seen[entry.board][entry.port - 1]) fault = Fault{"port named twice", entry.board};
        if (fault) {
            map.bad_boards |= fault->board ? static_cast<uint8_t>(1u << *fault->board) : 0xFF;
            map.errors.push_back("Zandrel: ZANDREL_PORTS entry \"" + std::string(item) + "\": " + fault->reason +
                                 (fault->board ? "; board " + std::to_string(*fault->board) + " cannot be activated"
                                               : "; no board can be activated"));
        } else {
            seen[entry.board][entry.port - 1] = true;
            map.named_boards |= static_cast<uint8_t>(1u << entry.board);
            map.ports[entry.board][entry.port - 1] = std::move(entry.mapping);
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return map;
}

std::string format_port_map(const PortMap &map) {
    std::string text;
    for (uint8_t board = 0; board < kBoards; ++board) {
        for (uint8_t port = 1; port <= kPortsPerBoard; ++port) {
            const PortMapping &mapping = map.at(board, port);
            if (!mapping.named) continue;
            if (!text.empty()) text += ',';
            text += std::to_string(board) + '.' + std::to_string(port) + '=';
            switch (mapping.kind) {
            case PortKind::Sim: text += "sim"; break;
            case PortKind::Slcan: text += "slcan:" + mapping.channel + '@' + std::to_string(mapping.line_speed); break;
            case PortKind::SocketCan: text += "socketcan:" + mapping.channel; break;
            }
        }
    }
    return text;
}

} // namespace zandrel::ports
