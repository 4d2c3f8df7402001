// Reading the port map: what each well-formed entry means, and which boards
// a malformed one spoils, with the line that names it.
#include <gtest/gtest.h>

#include "drivers/ports/port_map.h"

namespace zandrel::test {
namespace {

using ports::parse_port_map;
using ports::PortKind;

// The parser is fed map texts, and the resulting map is checked: kind, channel and speed per port,
// plus two bit sets that tell which boards were named and which were spoiled. Well-formed maps
// must also survive being formatted and parsed again. Malformed entries must each yield one error
// line and mark the right boards. A map that mixes both shows that good entries keep their meaning
// beside bad ones.
TEST(PortMapParse, WellFormedMaps) {
    struct Case {
        const char *text;
        uint8_t board, port;
        PortKind kind;
        const char *channel;
        uint32_t speed;
        // One bit per board: naming boards 1 and 2 gives 0x02 | 0x04 = 0x06.
        uint8_t named_boards;
    };
    // The first '=' ends the port and the last '@' starts the speed, so "usb-a@b@500000" is
    // channel usb-a@b at 500000. A serial line without a speed gets 115200, and kinds that have
    // none report 0. Fifteen characters is the longest interface name accepted.
    const Case cases[] = {
        {"0.1=slcan:/dev/ttyACM0", 0, 1, PortKind::Slcan, "/dev/ttyACM0", 115200, 0x01},
        {"0.1=slcan:/dev/ttyACM0@115200,0.2=socketcan:can1", 0, 2, PortKind::SocketCan, "can1", 0, 0x01},
        {"3.4=slcan:COM5@921600", 3, 4, PortKind::Slcan, "COM5", 921600, 0x08},
        {"7.2=slcan:\\\\.\\COM12@9600", 7, 2, PortKind::Slcan, "\\\\.\\COM12", 9600, 0x80},
        {" 1.1 = socketcan:vcan0 , 2.3=sim ", 1, 1, PortKind::SocketCan, "vcan0", 0, 0x06},
        {"1.3=sim", 1, 3, PortKind::Sim, "", 0, 0x02},
        {"0.1=slcan:/dev/serial/by-id/usb-a@b@500000", 0, 1, PortKind::Slcan, "/dev/serial/by-id/usb-a@b", 500000, 0x01},
        {"0.1=slcan:/dev/a=b", 0, 1, PortKind::Slcan, "/dev/a=b", 115200, 0x01},
        {"0.4=socketcan:abcdefghijklmno", 0, 4, PortKind::SocketCan, "abcdefghijklmno", 0, 0x01},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const ports::PortMap map = parse_port_map(c.text);
        // The message is evaluated only when the check fails, and then the list has a first
        // element.
        EXPECT_TRUE(map.errors.empty()) << map.errors.front();
        EXPECT_EQ(map.bad_boards, 0);
        EXPECT_EQ(map.named_boards, c.named_boards);
        const ports::PortMapping &mapping = map.at(c.board, c.port);
        EXPECT_TRUE(mapping.named);
        EXPECT_EQ(mapping.kind, c.kind);
        EXPECT_EQ(mapping.channel, c.channel);
        EXPECT_EQ(mapping.line_speed, c.speed);
        // The canonical text reads back to the same map.
        EXPECT_EQ(parse_port_map(ports::format_port_map(map)).ports, map.ports);
    }
}

TEST(PortMapParse, NoMapAtAll) {
    // Blank text means no map and is no error, unlike an empty entry between two commas.
    for (const char *text : {"", "   ", "\t"}) {
        const ports::PortMap map = parse_port_map(text);
        EXPECT_TRUE(map.empty());
        EXPECT_TRUE(map.errors.empty());
        // Boards count from 0 and ports from 1. A port that no entry names is simulated.
        for (uint8_t b = 0; b < ports::kBoards; ++b)
            for (uint8_t p = 1; p <= ports::kPortsPerBoard; ++p) EXPECT_EQ(map.at(b, p).kind, PortKind::Sim);
    }
}

TEST(PortMapParse, MalformedEntriesSpoilTheirBoardAndAreNamed) {
    struct Case {
        const char *text;
        uint8_t bad_boards;
        const char *line; // the one error line
    };
    // When the board number can be read, the entry spoils that board alone: "4.0=sim" sets bit 4,
    // 0x10. When it cannot be read or is out of range, as in "4=sim" or "8.1=sim", the entry could
    // have meant any board, so the result is 0xFF.
    const Case cases[] = {
        {"0.1=slcan", 0x01, "entry \"0.1=slcan\": slcan needs a serial device (slcan:/dev/ttyACM0); board 0 cannot"},
        {"0.1=slcan:", 0x01, "entry \"0.1=slcan:\": empty channel; board 0"},
        {"1.2=slcan:/dev/x@fast", 0x02, "\"1.2=slcan:/dev/x@fast\": speed must be 1..4000000 bit/s; board 1"},
        {"1.2=slcan:/dev/x@0", 0x02, "speed must be"},
        {"1.2=slcan:/dev/x@4000001", 0x02, "speed must be"},
        {"1.2=slcan@9600", 0x02, "slcan needs a serial device before @SPEED"},
        {"2.1=socketcan", 0x04, "socketcan needs an interface"},
        {"2.1=socketcan:can0@500000", 0x04, "socketcan takes no speed"},
        {"2.1=socketcan:abcdefghijklmnop", 0x04, "longer than 15 characters"},
        {"3.1=sim:x", 0x08, "sim takes no channel"},
        {"3.1=SLCAN:/dev/x", 0x08, "kind must be sim, slcan or socketcan"},
        {"3.1=can:/dev/x", 0x08, "kind must be"},
        {"4.0=sim", 0x10, "port must be 1..4; board 4"},
        {"4.5=sim", 0x10, "port must be 1..4"},
        {"4=sim", 0xFF, "board must be 0..7; no board can be activated"},
        {"8.1=sim", 0xFF, "\"8.1=sim\": board must be 0..7; no board"},
        {"x.1=sim", 0xFF, "board must be"},
        {"0.1 slcan:/dev/x", 0xFF, "expected B.P=KIND"},
        {"5.1=sim,,5.2=sim", 0xFF, "\"\": empty entry"},
        {"6.1=sim,6.1=slcan:/dev/x", 0x40, "\"6.1=slcan:/dev/x\": port named twice; board 6"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const ports::PortMap map = parse_port_map(c.text);
        EXPECT_EQ(map.bad_boards, c.bad_boards);
        // The checks below read errors[0], so a wrong count must end the test here.
        ASSERT_EQ(map.errors.size(), 1u);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(map.errors[0].rfind("Zandrel: ZANDREL_PORTS ", 0), 0u) << map.errors[0];
        EXPECT_NE(map.errors[0].find(c.line), std::string::npos) << map.errors[0];
    }
}

TEST(PortMapParse, GoodEntriesBesideABadOneStayInForce) {
    const ports::PortMap map = parse_port_map("0.1=slcan:/dev/ttyACM0,1.1=slcan,0.2=socketcan:can0,9.9=x");
    EXPECT_EQ(map.bad_boards, 0xFF); // 9.9 names no board that exists
    // Both bad entries are reported, though the bit for board 1 can no longer be told apart within
    // 0xFF.
    EXPECT_EQ(map.errors.size(), 2u);
    // The malformed 1.1 entry does not count as naming its board.
    EXPECT_EQ(map.named_boards, 0x01);
    EXPECT_EQ(map.at(0, 1).kind, PortKind::Slcan);
    EXPECT_EQ(map.at(0, 2).kind, PortKind::SocketCan);
    // A spoiled entry leaves its port at the default kind. The kind alone does not tell it from a
    // port nobody named; bad_boards does.
    EXPECT_EQ(map.at(1, 1).kind, PortKind::Sim);
}

} // namespace
} // namespace zandrel::test
