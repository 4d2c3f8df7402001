// The SLCAN line reader against an independent reading of the same rules,
// on any byte stream cut into reads of any size: the frames out are the
// frames in, a frame after any bad line comes through, and every frame
// written reads back as itself.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/links/slcan/slcan_codec.h"

namespace {

// Names the line of a failed expectation, then stops the run.
void check_at(bool condition, int line) {
    if (condition) return;
    std::fprintf(stderr, "%s:%d: expectation failed\n", __FILE__, line);
    std::abort();
}
#define check(condition) check_at((condition), __LINE__)

bool same(const DOV_Msg &a, const DOV_Msg &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The protocol read afresh: a line ends at CR, LF or BEL; a frame letter
// begins a new one; a frame line is the letter, 3 or 8 hex digits (at most
// 0x7FF / 0x1FFFFFFF), a DLC digit 0..8, 2 hex digits per data byte (none
// for remote frames) and maybe 4 more hex digits.
struct Reference {
    std::vector<DOV_Msg> frames;

    static bool all_hex(std::string_view s) {
        for (char c : s)
            if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        return true;
    }

    static unsigned long hex(std::string_view s) {
        char digits[9] = {};
        s.copy(digits, 8);
        return std::strtoul(digits, nullptr, 16);
    }

    void line(std::string_view l) {
        if (l.size() < 2) return;
        const char kind = l[0];
        if (kind != 't' && kind != 'T' && kind != 'r' && kind != 'R') return;
        const bool extended = kind == 'T' || kind == 'R';
        const bool remote = kind == 'r' || kind == 'R';
        const std::size_t id_length = extended ? 8 : 3;
        if (l.size() < 2 + id_length) return;
        const std::string_view id = l.substr(1, id_length);
        if (!all_hex(id)) return;
        const unsigned long value = hex(id);
        if (value > (extended ? 0x1FFFFFFFul : 0x7FFul)) return;
        const char dlc = l[1 + id_length];
        if (dlc < '0' || dlc > '8') return;
        const std::string_view rest = l.substr(2 + id_length);
        const std::size_t data_length = remote ? 0 : 2u * static_cast<unsigned>(dlc - '0');
        if ((rest.size() != data_length && rest.size() != data_length + 4) || !all_hex(rest)) return;
        DOV_Msg msg{};
        msg.Format = extended ? 1 : 0;
        msg.CobId = static_cast<uint32_t>(value);
        msg.Rtr = remote ? 1 : 0;
        msg.Dlc = static_cast<uint8_t>(dlc - '0');
        for (std::size_t i = 0; i < data_length / 2; ++i) msg.Data[i] = static_cast<uint8_t>(hex(rest.substr(2 * i, 2)));
        frames.push_back(msg);
    }

    void read(std::string_view bytes) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == '\r' || c == '\n' || c == '\a') {
                line(bytes.substr(start, i - start));
                start = i + 1;
            } else if (c == 't' || c == 'T' || c == 'r' || c == 'R') {
                start = i;
            }
        }
    }
};

// About forty frame lines: more than any state of the reader needs, and the
// cost of a run grows with its length.
constexpr std::size_t kLongestStream = 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0 || size > kLongestStream) return 0;
    // The first byte cuts the stream into reads; the rest is the stream.
    const unsigned cut = data[0] % 32 + 1;
    std::string stream(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string good_line = "t7E18A1B2C3D4E5F60718\r";
    const std::string tail = "\r" + good_line;

    zandrel::slcan::LineReader reader;
    std::vector<DOV_Msg> frames;
    const auto take = [&](const DOV_Msg &msg) { frames.push_back(msg); };
    const std::string whole = stream + tail;
    for (std::size_t at = 0; at < whole.size(); at += cut) {
        const std::size_t length = std::min<std::size_t>(cut, whole.size() - at);
        reader.feed(reinterpret_cast<const uint8_t *>(whole.data() + at), length, take);
    }

    Reference reference;
    reference.read(whole);
    check(frames.size() == reference.frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) check(same(frames[i], reference.frames[i]));

    // Whatever came before, the good line after a line end comes through.
    check(!frames.empty());
    const auto last = zandrel::slcan::decode(good_line.substr(0, good_line.size() - 1));
    check(last && same(frames.back(), *last));

    // The first bytes, taken as a frame, are written and read back as it.
    if (size >= 12) {
        DOV_Msg msg{};
        msg.Format = data[1] & 1;
        std::memcpy(&msg.CobId, data + 2, 4);
        msg.CobId &= msg.Format ? 0x1FFFFFFF : 0x7FF;
        msg.Rtr = data[6] & 1;
        msg.Dlc = data[7] % 9;
        if (!msg.Rtr) std::memcpy(msg.Data, data + 8, std::min<std::size_t>(msg.Dlc, size - 8));
        char line[zandrel::slcan::kMaxEncoded];
        const std::size_t length = zandrel::slcan::encode(msg, line);
        check(length <= zandrel::slcan::kMaxEncoded && line[length - 1] == '\r');
        std::vector<DOV_Msg> back;
        zandrel::slcan::LineReader fresh;
        fresh.feed(reinterpret_cast<const uint8_t *>(line), length, [&](const DOV_Msg &m) { back.push_back(m); });
        check(back.size() == 1 && same(back[0], msg));
    }
    return 0;
}
