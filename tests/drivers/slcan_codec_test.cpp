// The SLCAN text protocol: exact lines written, lines read (and refused),
// and the stream reader's resynchronisation after noise, however the bytes
// are cut into reads.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "drivers/links/slcan/slcan_codec.h"
#include "peer_protocol.h"

namespace zandrel::test {
namespace {

using slcan::decode;

DOV_Msg Std(uint32_t id, std::vector<uint8_t> data) { return Record(id, false, false, data, uint8_t(data.size())); }
DOV_Msg Ext(uint32_t id, std::vector<uint8_t> data) { return Record(id, true, false, data, uint8_t(data.size())); }
DOV_Msg Remote(uint32_t id, bool extended, uint8_t dlc) { return Record(id, extended, true, {}, dlc); }

std::string Encoded(const DOV_Msg &msg) {
    char line[slcan::kMaxEncoded];
    return std::string(line, slcan::encode(msg, line));
}

TEST(SlcanCodec, WritesEachKindOfFrameAsItsExactLine) {
    struct Case {
        DOV_Msg frame;
        const char *line;
    };
    DOV_Msg junk_beyond_dlc = Std(0x181, {0x12});
    std::memset(junk_beyond_dlc.Data + 1, 0xEE, 7);
    DOV_Msg remote_with_data = Remote(0x701, false, 2);
    remote_with_data.Data[0] = 0x99;
    remote_with_data.Rtr = 0x55; // any non-zero RTR byte is a remote frame
    const Case cases[] = {
        {Std(0x000, {}), "t0000\r"},
        {Std(0x7FF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "t7FF8FFFFFFFFFFFFFFFF\r"},
        {Std(0x60A, {0x40, 0x18, 0x10, 0x01}), "t60A440181001\r"},
        {junk_beyond_dlc, "t181112\r"},
        {Ext(0x00000000, {}), "T000000000\r"},
        {Ext(0x1FFFFFFF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}), "T1FFFFFFF80123456789ABCDEF\r"},
        {Remote(0x123, false, 8), "r1238\r"},
        {remote_with_data, "r7012\r"},
        {Remote(0x1ABCDEF0, true, 0), "R1ABCDEF00\r"},
    };
    for (const Case &c : cases) EXPECT_EQ(Encoded(c.frame), c.line) << Describe(c.frame);
}

TEST(SlcanCodec, ReadsFrameLinesInEitherCaseWithOrWithoutTimeStamp) {
    struct Case {
        const char *line;
        DOV_Msg frame;
    };
    const Case cases[] = {
        {"t0000", Std(0x000, {})},
        {"t7ff8fFfFfFfFfFfFfFfF", Std(0x7FF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"t1232DEAD", Std(0x123, {0xDE, 0xAD})},
        {"t1232DEAD1A2B", Std(0x123, {0xDE, 0xAD})},  // time stamp dropped
        {"t1231000012", Std(0x123, {0x00})},         // DLC 1, 00, stamp 0012
        {"T1fffffff3aabbcc", Ext(0x1FFFFFFF, {0xAA, 0xBB, 0xCC})},
        {"T000008002123400FF", Ext(0x800, {0x12, 0x34})},
        {"r7055", Remote(0x705, false, 5)},
        {"r70550000", Remote(0x705, false, 5)},
        {"R1ABCDEF08", Remote(0x1ABCDEF0, true, 8)},
    };
    for (const Case &c : cases) {
        const std::optional<DOV_Msg> frame = decode(c.line);
        ASSERT_TRUE(frame) << c.line;
        EXPECT_TRUE(SameRecord(*frame, c.frame)) << c.line << " -> " << Describe(*frame);
    }
}

TEST(SlcanCodec, RefusesEveryLineThatIsNotAFrame) {
    for (const char *line : {"", "z", "Z", "V1013", "N0042", "F00", "O", "C", "S8", "garbage",
                             "t", "t12", "t123", "t1239", "t123A", "t12G0", "t8000", "t1232AA", "t1232AABBC",
                             "t1230AA", "t1231AABBC", "t12310012", "r1230AA", "r12390000", "T1234", "T200000000", "T1FFFFFFF9",
                             "R1FFFFFFF", "t 1230", "t1230 ", "d1230", "b1230"})
        EXPECT_FALSE(decode(line)) << '"' << line << '"';
}

TEST(SlcanCodec, EveryTableFrameSurvivesTheRoundTrip) {
    for (const DOV_Msg &frame : FrameTable()) {
        std::string line = Encoded(frame);
        ASSERT_EQ(line.back(), '\r');
        line.pop_back();
        const std::optional<DOV_Msg> back = decode(line);
        ASSERT_TRUE(back) << line;
        EXPECT_TRUE(SameRecord(*back, frame)) << line;
    }
}

TEST(SlcanCodec, BitRateCommandsFollowTheBaudIndex) {
    const char *expected[] = {nullptr, "S0\r", "S1\r", "S2\r", "S4\r", "S5\r", "S6\r", "S7\r", "S8\r", nullptr};
    for (uint8_t index = 0; index < 10; ++index) {
        const auto command = slcan::bit_rate_command(index);
        if (expected[index]) EXPECT_EQ(command, std::optional<std::string_view>(expected[index])) << int(index);
        else EXPECT_FALSE(command) << int(index);
    }
}

// A stream with every kind of noise between frames.
const std::string kNoisyStream = std::string("\rz\rZ\r\aV1013\rt0000\r") + "t12" + "t1232DEAD\r" + "garbage\r" +
                                 "T1234" + "R1ABCDEF08\r" + std::string(100, 'A') + "\r" + "t12G0\r" +
                                 std::string("\x00\xff\r", 3) + "\n" + "t7FF1AA\n" + "T000008002123400FF\a" +
                                 "r7055\r" + "t1230";
const std::vector<DOV_Msg> kNoisyStreamFrames = {Std(0x000, {}),         Std(0x123, {0xDE, 0xAD}),
                                                 Remote(0x1ABCDEF0, true, 8), Std(0x7FF, {0xAA}),
                                                 Ext(0x800, {0x12, 0x34}), Remote(0x705, false, 5)};

std::vector<DOV_Msg> Read(slcan::LineReader &reader, const std::string &bytes) {
    std::vector<DOV_Msg> frames;
    reader.feed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                [&](const DOV_Msg &msg) { frames.push_back(msg); });
    return frames;
}

TEST(SlcanLineReader, SkipsNoiseAndHalfLinesAndKeepsTheFramesAfterThem) {
    slcan::LineReader reader;
    const std::vector<DOV_Msg> frames = Read(reader, kNoisyStream);
    ASSERT_EQ(frames.size(), kNoisyStreamFrames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(SameRecord(frames[i], kNoisyStreamFrames[i])) << i << ": " << Describe(frames[i]);
    // The unterminated last line completes with the next read.
    const std::vector<DOV_Msg> last = Read(reader, "\r");
    ASSERT_EQ(last.size(), 1u);
    EXPECT_TRUE(SameRecord(last[0], Std(0x123, {})));
}

TEST(SlcanLineReader, GivesTheSameFramesHoweverTheStreamIsCut) {
    const std::string stream = kNoisyStream + "\r";
    for (std::size_t first = 0; first <= stream.size(); ++first) {
        for (std::size_t second = first; second <= stream.size(); second += 7) {
            slcan::LineReader reader;
            std::vector<DOV_Msg> frames = Read(reader, stream.substr(0, first));
            for (const std::string &part : {stream.substr(first, second - first), stream.substr(second)}) {
                const std::vector<DOV_Msg> more = Read(reader, part);
                frames.insert(frames.end(), more.begin(), more.end());
            }
            ASSERT_EQ(frames.size(), kNoisyStreamFrames.size() + 1) << "cut at " << first << ", " << second;
            for (std::size_t i = 0; i < kNoisyStreamFrames.size(); ++i)
                ASSERT_TRUE(SameRecord(frames[i], kNoisyStreamFrames[i])) << "cut at " << first << ", " << second;
        }
    }
}

} // namespace
} // namespace zandrel::test
