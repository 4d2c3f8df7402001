// Real ports through the driver's entry points, without a peer: the port
// map as the driver applies it, devices that cannot be opened, and a
// SocketCAN interface where the kernel has one.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <zandrel/sim.h>

#include "peer_protocol.h"
#include "platform/can_socket.h"

namespace zandrel::test {
namespace {

const uint8_t kConfig[9] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, DOV_BAUD_1M};

class RealPorts : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ZSim_SetPortMap(""), ZANDREL_OK); }
    void TearDown() override { ZSim_SetPortMap(nullptr); }

    // Puts `map` in force and returns what it wrote to standard error.
    static std::string Map(const char *map, uint16_t expected_code) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(ZSim_SetPortMap(map), expected_code) << map;
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(RealPorts, AMalformedEntryRefusesItsBoardOnlyAndIsNamedOnce) {
    struct Case {
        const char *map;
        uint8_t refused_boards; // CAN_ActiveBoard gives ZANDREL_ERR_PORT_MAP
        const char *line;
    };
    const Case cases[] = {
        {"1.1=slcan", 0x02, "Zandrel: ZANDREL_PORTS entry \"1.1=slcan\": slcan needs a serial device"},
        {"0.2=sim,1.7=sim", 0x02, "entry \"1.7=sim\": port must be 1..4; board 1 cannot be activated"},
        {"9.1=sim", 0xFF, "entry \"9.1=sim\": board must be 0..7; no board can be activated"},
        {"0.1=socketcan:can0@250000", 0x01, "socketcan takes no speed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.map);
        const std::string written = Map(c.map, ZANDREL_ERR_PORT_MAP);
        EXPECT_NE(written.find(c.line), std::string::npos) << written;
        EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
        for (uint8_t board : {0, 1}) {
            const bool refused = (c.refused_boards >> board) & 1u;
            EXPECT_EQ(CAN_ActiveBoard(board), refused ? ZANDREL_ERR_PORT_MAP : ZANDREL_OK) << int(board);
            EXPECT_EQ(CAN_BoardIsActive(board), refused ? 0 : 1);
        }
    }
}

TEST_F(RealPorts, PortsTheMapDoesNotNameStaySimulated) {
    for (const char *map : {"", "0.3=sim,0.4=sim", "1.1=slcan:/dev/zandrel-no-such-tty"}) {
        SCOPED_TRACE(map);
        EXPECT_EQ(Map(map, ZANDREL_OK), "");
        ASSERT_EQ(CAN_ActiveBoard(0), ZANDREL_OK);
        for (uint8_t port : {1, 2}) {
            ASSERT_EQ(CAN_Init(0, port), ZANDREL_OK);
            ASSERT_EQ(CAN_Config(0, port, kConfig), ZANDREL_OK);
        }
        ASSERT_EQ(ZSim_AttachPort(0, 2, ZSim_PortBus(0, 1)), ZANDREL_OK);
        const DOV_Msg frame = Record(0x181, false, false, {1, 2}, 2);
        ASSERT_EQ(CAN_SendMsg(0, 1, &frame), ZANDREL_OK);
        DOV_Msg received{};
        ASSERT_EQ(CAN_ReceiveMsg(0, 2, &received), ZANDREL_OK);
        EXPECT_TRUE(SameRecord(received, frame));
        EXPECT_EQ(CAN_CloseBoard(0), ZANDREL_OK);
    }
}

TEST_F(RealPorts, ABoardTheMapNamesIsFitted) {
    EXPECT_EQ(CAN_TotalBoard(), 2);
    EXPECT_EQ(CAN_ActiveBoard(5), ZANDREL_ERR_NO_BOARD);
    Map("5.2=sim", ZANDREL_OK);
    EXPECT_EQ(CAN_TotalBoard(), 3);
    EXPECT_EQ(CAN_ActiveBoard(5), ZANDREL_OK);
    ZSim_Reset(); // keeps the map in force
    EXPECT_EQ(CAN_TotalBoard(), 3);
}

TEST_F(RealPorts, ADeviceThatCannotBeOpenedFailsInitWithOneLine) {
    struct Case {
        const char *map;
        uint8_t port;
        const char *line;
    };
    const Case cases[] = {
        {"0.1=slcan:/dev/zandrel-no-such-tty", 1,
         "Zandrel: board 0 port 1: cannot open SLCAN device /dev/zandrel-no-such-tty: "},
        {"0.2=slcan:COM250", 2, "Zandrel: board 0 port 2: cannot open SLCAN device COM250: "},
#ifndef _WIN32
        {"0.3=slcan:/dev/null", 3, "Zandrel: board 0 port 3: cannot open SLCAN device /dev/null: "}, // not a tty
        {"0.2=slcan:/dev/zandrel-no-such-tty@1234", 2, "line speed 1234 not supported"},
#endif
        {"0.4=socketcan:zandrelcan9", 4, "Zandrel: board 0 port 4: cannot open SocketCAN interface zandrelcan9: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.map);
        Map(c.map, ZANDREL_OK);
        ASSERT_EQ(CAN_ActiveBoard(0), ZANDREL_OK);
        testing::internal::CaptureStderr();
        EXPECT_EQ(CAN_Init(0, c.port), ZANDREL_ERR_DEVICE);
        const std::string written = testing::internal::GetCapturedStderr();
        EXPECT_NE(written.find(c.line), std::string::npos) << written;
        EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
        EXPECT_EQ(CAN_Config(0, c.port, kConfig), ZANDREL_ERR_PORT_NOT_INIT);
        const DOV_Msg frame = Record(0x100, false, false, {}, 0);
        EXPECT_EQ(CAN_SendMsg(0, c.port, &frame), ZANDREL_ERR_PORT_NOT_INIT);
    }
}

TEST_F(RealPorts, MappingOnePortLeavesTheOthersAndTheWorldAsTheyAre) {
    ASSERT_EQ(ZSim_AttachPort(0, 3, 7), ZANDREL_OK);
    ASSERT_EQ(ZSim_MapPort(0, 2, "slcan:/dev/zandrel-no-such-tty@57600"), ZANDREL_OK);
    EXPECT_EQ(ZSim_PortBus(0, 3), 7) << "the world is not reset";
    ASSERT_EQ(CAN_ActiveBoard(0), ZANDREL_OK);
    EXPECT_EQ(CAN_Init(0, 1), ZANDREL_OK);
    testing::internal::CaptureStderr();
    EXPECT_EQ(CAN_Init(0, 2), ZANDREL_ERR_DEVICE);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_NE(written.find("cannot open SLCAN device /dev/zandrel-no-such-tty"), std::string::npos) << written;
    // An initialised port keeps what it has until its board is closed.
    EXPECT_EQ(ZSim_MapPort(0, 1, "socketcan:can0"), ZANDREL_ERR_PORT_OPEN);
    EXPECT_EQ(ZSim_MapPort(0, 2, nullptr), ZANDREL_OK) << "port 2 never opened";
    EXPECT_EQ(CAN_Init(0, 2), ZANDREL_OK) << "simulated again, as the map at load has it";
    EXPECT_EQ(CAN_CloseBoard(0), ZANDREL_OK);
    EXPECT_EQ(ZSim_MapPort(0, 1, "sim"), ZANDREL_OK);
}

TEST_F(RealPorts, AMappingInCodeIsCheckedAsAnEntryOfTheMap) {
    struct Case {
        uint8_t board, port;
        const char *mapping;
        uint16_t code;
        const char *line; // on standard error, or "" for none
    };
    const Case cases[] = {
        {0, 1, "slcan", ZANDREL_ERR_PORT_MAP,
         "Zandrel: port mapping \"0.1=slcan\": slcan needs a serial device (slcan:/dev/ttyACM0); the port keeps "
         "its mapping\n"},
        {0, 1, "sim,0.2=slcan:/dev/ttyS0", ZANDREL_ERR_PORT_MAP, "one entry, without \",\"; the port keeps its mapping"},
        {0, 1, "", ZANDREL_ERR_PORT_MAP, "the port keeps its mapping"},
        {0, 4, "socketcan:can0@250000", ZANDREL_ERR_PORT_MAP, "socketcan takes no speed"},
        {8, 1, "sim", ZANDREL_ERR_NO_BOARD, ""},
        {0, 0, "sim", ZANDREL_ERR_BAD_PORT, ""},
        {0, 5, nullptr, ZANDREL_ERR_BAD_PORT, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mapping ? c.mapping : "null");
        testing::internal::CaptureStderr();
        EXPECT_EQ(ZSim_MapPort(c.board, c.port, c.mapping), c.code);
        const std::string written = testing::internal::GetCapturedStderr();
        if (*c.line == 0) EXPECT_EQ(written, "");
        else EXPECT_NE(written.find(c.line), std::string::npos) << written;
    }
    EXPECT_EQ(CAN_ActiveBoard(0), ZANDREL_OK) << "a refused mapping spoils no board";
    EXPECT_EQ(CAN_Init(0, 1), ZANDREL_OK);
    EXPECT_EQ(CAN_CloseBoard(0), ZANDREL_OK);
}

TEST_F(RealPorts, ABoardAMappingNamesIsFittedUntilTheWorldIsReset) {
    EXPECT_EQ(CAN_TotalBoard(), 2);
    ASSERT_EQ(ZSim_MapPort(5, 3, "socketcan:zandrelcan9"), ZANDREL_OK);
    EXPECT_EQ(CAN_TotalBoard(), 3);
    EXPECT_EQ(CAN_ActiveBoard(5), ZANDREL_OK);
    EXPECT_EQ(CAN_CloseBoard(5), ZANDREL_OK);
    ZSim_Reset(); // keeps the map in force, the mapping with it
    EXPECT_EQ(CAN_TotalBoard(), 3);
    ASSERT_EQ(ZSim_MapPort(5, 3, nullptr), ZANDREL_OK);
    ZSim_Reset();
    EXPECT_EQ(CAN_TotalBoard(), 2);
}

TEST_F(RealPorts, AttachingASocketChecksItsArguments) {
    EXPECT_EQ(ZSim_AttachCanSocket(8, 1, 3), ZANDREL_ERR_NO_BOARD);
    EXPECT_EQ(ZSim_AttachCanSocket(0, 0, 3), ZANDREL_ERR_BAD_PORT);
    EXPECT_EQ(ZSim_AttachCanSocket(0, 5, 3), ZANDREL_ERR_BAD_PORT);
    EXPECT_EQ(ZSim_AttachCanSocket(0, 1, -1), ZANDREL_ERR_DEVICE);
}

// Two ports on one virtual CAN interface: what one sends, the other
// receives. Needs a kernel with CAN and a vcan0 interface
// (ip link add dev vcan0 type vcan && ip link set vcan0 up).
TEST_F(RealPorts, TwoPortsOnVcan0ExchangeEveryKindOfFrame) {
    std::string error;
    if (!platform::CanSocket::open("vcan0", error)) {
        GTEST_SKIP() << "no SocketCAN interface vcan0 here: " << error;
    }
    Map("0.1=socketcan:vcan0,0.2=socketcan:vcan0", ZANDREL_OK);
    ASSERT_EQ(CAN_ActiveBoard(0), ZANDREL_OK);
    for (uint8_t port : {1, 2}) {
        ASSERT_EQ(CAN_Init(0, port), ZANDREL_OK);
        ASSERT_EQ(CAN_Config(0, port, kConfig), ZANDREL_OK);
    }
    const std::vector<DOV_Msg> table = FrameTable();
    for (const DOV_Msg &frame : table) ASSERT_EQ(CAN_SendMsg(0, 1, &frame), ZANDREL_OK);
    std::vector<DOV_Msg> received;
    DOV_Msg msg{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.size() < table.size() && std::chrono::steady_clock::now() < deadline) {
        ZDR_WaitRx(0, 2, 100);
        while (CAN_ReceiveMsg(0, 2, &msg) == ZANDREL_OK) received.push_back(msg);
    }
    ASSERT_EQ(received.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) EXPECT_TRUE(SameRecord(received[i], table[i])) << i;
    EXPECT_EQ(CAN_RxMsgCount(0, 1), 0) << "a port does not hear itself";
    EXPECT_EQ(CAN_CloseBoard(0), ZANDREL_OK);
}

} // namespace
} // namespace zandrel::test
