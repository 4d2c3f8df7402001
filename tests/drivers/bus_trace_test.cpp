// Bus trace lines in the candump log format, and the trace file written
// from several threads at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "drivers/links/socketcan/socketcan_link.h"
#include "drivers/links/trace/bus_trace.h"
#include "peer_protocol.h"
#include "scratch_dir.h"

namespace zandrel::test {
namespace {

// Checks how CAN messages look once they leave the driver, as text lines of a bus trace and as
// SocketCAN records. The line format is compared with literal text, then several threads write one
// trace file, which is read back to see that lines are whole, in time order and complete. The last
// test converts messages to kernel-style records and back, including a length too large for a
// frame.
std::string Line(uint64_t time_us, uint8_t board, uint8_t port, const DOV_Msg &msg) {
    char line[trace::kMaxLine];
    // The formatter returns the length, so the string is built from that and does not rely on a
    // terminator.
    return std::string(line, trace::format_line(line, time_us, board, port, msg));
}

TEST(BusTrace, OneCandumpLinePerFrame) {
    struct Case {
        uint64_t time_us;
        uint8_t board, port;
        DOV_Msg frame;
        const char *line;
    };
    // Microseconds split at 1000000 and both parts are zero-padded, so 5 becomes
    // 0000000000.000005. Standard ids take three hex digits and extended ones eight, even for
    // 0x80. A remote frame prints R, followed by its DLC when that is not 0.
    const Case cases[] = {
        {1700000000123456, 0, 1, Record(0x123, false, false, {0x11, 0x22, 0x33, 0x44}, 4),
         "(1700000000.123456) b0p1 123#11223344\n"},
        {1700000000000001, 7, 4, Record(0x000, false, false, {}, 0), "(1700000000.000001) b7p4 000#\n"},
        {5, 1, 2, Record(0x1ABCDEF0, true, false, {0xDE, 0xAD}, 2), "(0000000000.000005) b1p2 1ABCDEF0#DEAD\n"},
        {1700000000500000, 0, 3, Record(0x705, false, true, {}, 0), "(1700000000.500000) b0p3 705#R\n"},
        {1700000000500000, 0, 3, Record(0x80, true, true, {}, 4), "(1700000000.500000) b0p3 00000080#R4\n"},
        {1700000000500000, 2, 1, Record(0x7FF, false, false, {1, 2, 3, 4, 5, 6, 7, 8}, 8),
         "(1700000000.500000) b2p1 7FF#0102030405060708\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(Line(c.time_us, c.board, c.port, c.frame), c.line);
}

TEST(BusTrace, ThreadsWriteWholeLinesInTimeOrder) {
    const tarnvik::test::ScratchDir dir;
    const auto path = dir / "trace.log";
    std::string error;
    auto trace = trace::BusTrace::open(path.string(), error);
    ASSERT_TRUE(trace) << error;
    constexpr int kThreads = 4, kFrames = 5000;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            // The frame number goes out in two bytes, low byte first, because 5000 frames do not
            // fit in one.
            for (int i = 0; i < kFrames; ++i)
                trace->record(0, uint8_t(t + 1), Record(0x100 + t, false, false, {uint8_t(i), uint8_t(i >> 8)}, 2));
        });
    for (auto &writer : writers) writer.join();
    // Has to happen before the file is read, or lines still buffered would be missing.
    trace.reset(); // flushes and closes

    std::ifstream file(path);
    std::string line;
    double last = 0;
    int lines = 0;
    std::vector<int> next(kThreads, 0);
    while (std::getline(file, line) && !line.empty()) {
        ++lines;
        const double time = std::stod(line.substr(1, line.find(')') - 1));
        // Frames may share a microsecond, so equal times are allowed.
        EXPECT_GE(time, last);
        last = time;
        const int port = line[line.find(" b0p") + 4] - '0';
        ASSERT_TRUE(port >= 1 && port <= kThreads) << line;
        const std::string data = line.substr(line.find('#') + 1);
        // Puts the number together again: "8713" is 0x87 | 0x13 << 8 = 0x1387, or 4999, the last
        // frame of a thread.
        const int sequence = std::stoi(data.substr(0, 2), nullptr, 16) | std::stoi(data.substr(2, 2), nullptr, 16) << 8;
        // Each port belongs to one thread, so its numbers have to run without gaps even though the
        // threads' lines interleave.
        EXPECT_EQ(sequence, next[port - 1]++) << line;
    }
    EXPECT_EQ(lines, kThreads * kFrames);
    file.close();
}

TEST(SocketCanRecords, FlagsAndDataMatchTheKernelsForm) {
    struct Case {
        DOV_Msg msg;
        uint32_t id;
    };
    // Bit 31 marks an extended id and bit 30 a remote frame, so 0x1ABCDEF0 becomes 0x9ABCDEF0 and
    // an extended remote 0x80 becomes 0xC0000080.
    const Case cases[] = {
        {Record(0x123, false, false, {1, 2, 3}, 3), 0x123},
        {Record(0x1ABCDEF0, true, false, {9}, 1), 0x9ABCDEF0},
        {Record(0x705, false, true, {}, 0), 0x40000705},
        {Record(0x80, true, true, {}, 4), 0xC0000080},
    };
    for (const Case &c : cases) {
        const platform::CanRecord record = socketcan::to_record(c.msg);
        EXPECT_EQ(record.id, c.id);
        EXPECT_EQ(record.dlc, c.msg.Dlc);
        // Compares all eight bytes whatever the DLC, so the unused ones have to be carried over as
        // well.
        EXPECT_EQ(std::memcmp(record.data, c.msg.Data, 8), 0);
        EXPECT_TRUE(SameRecord(socketcan::to_message(record), c.msg)) << Describe(c.msg);
    }
    platform::CanRecord oversized;
    oversized.id = 0x10;
    // A DLC field can hold up to 15 while a frame has eight data bytes, so the conversion has to
    // limit it to 8.
    oversized.dlc = 15;
    EXPECT_EQ(socketcan::to_message(oversized).Dlc, 8);
}

} // namespace
} // namespace zandrel::test
