#include "decoding/candump_format.h"

#include <charconv>
#include <cstdio>

#include "command_line/exit_status.h"
#include "command_line/value_types.h"

namespace cli {
namespace {

bool parse_hex_number(const std::string &text, uint32_t &value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc() && end == text.data() + text.size();
}

// The frame part after the identifier: fills RTR, DLC and data.
bool parse_frame_body(const std::string &body, DOV_Msg &frame) {
    if (!body.empty() && (body[0] == 'R' || body[0] == 'r')) {
        frame.Rtr = 1;
        if (body.size() == 1) return true;
        if (body.size() != 2 || body[1] < '0' || body[1] > '8') return false;
        frame.Dlc = static_cast<uint8_t>(body[1] - '0');
        return true;
    }
    std::string pairs;
    for (char c : body)
        if (c != '.') pairs += c;
    const auto bytes = ParseHex(pairs);
    if (!bytes || bytes->size() > 8) return false;
    frame.Dlc = static_cast<uint8_t>(bytes->size());
    for (size_t i = 0; i < bytes->size(); ++i) frame.Data[i] = (*bytes)[i];
    return true;
}

bool parse_frame(const std::string &text, DOV_Msg &frame) {
    frame = DOV_Msg{};
    const size_t hash = text.find('#');
    if (hash == std::string::npos) return false;
    const std::string id = text.substr(0, hash);
    if (id.size() != 3 && id.size() != 8) return false;
    uint32_t value = 0;
    if (!parse_hex_number(id, value)) return false;
    if (id.size() == 3 && value > 0x7FF) return false;
    if (id.size() == 8 && value > 0x1FFFFFFF) return false;
    frame.Format = id.size() == 8 ? 1 : 0;
    frame.CobId = value;
    const std::string body = text.substr(hash + 1);
    if (!body.empty() && body[0] == '#') return false;  // CAN FD
    return parse_frame_body(body, frame);
}

std::string identifier(const DOV_Msg &frame) {
    char text[16];
    std::snprintf(text, sizeof text, frame.Format ? "%08X" : "%03X", static_cast<unsigned>(frame.CobId));
    return text;
}

} // namespace

DOV_Msg ParseFrameArgument(const std::string &text) {
    DOV_Msg frame{};
    if (!parse_frame(text, frame))
        UsageError("bad frame '" + text +
                   "': write ID#DATA, ID 3 hex digits (11-bit) or 8 (29-bit), DATA up to 8 hex pairs or R for a remote frame");
    return frame;
}

std::string FrameField(const DOV_Msg &frame) {
    std::string text = identifier(frame) + "#";
    if (frame.Rtr) {
        text += "R";
        if (frame.Dlc > 0 && frame.Dlc <= 8) text += static_cast<char>('0' + frame.Dlc);
        return text;
    }
    return text + HexString(frame.Data, frame.Dlc > 8 ? 8 : frame.Dlc);
}

std::string LogLine(const SeenFrame &frame, const std::string &interface) {
    const double time = frame.wall_seconds < 0 ? 0 : frame.wall_seconds;
    unsigned long long seconds = static_cast<unsigned long long>(time);
    unsigned long long micros = static_cast<unsigned long long>((time - static_cast<double>(seconds)) * 1e6 + 0.5);
    if (micros >= 1000000) {
        ++seconds;
        micros -= 1000000;
    }
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "(%llu.%06llu) ", seconds, micros);
    return stamp + interface + " " + FrameField(frame.msg);
}

std::optional<SeenFrame> ParseLogLine(const std::string &line, std::string *interface) {
    if (line.size() < 4 || line[0] != '(') return std::nullopt;
    const size_t close = line.find(')');
    if (close == std::string::npos) return std::nullopt;
    const std::string stamp = line.substr(1, close - 1);
    double time = 0;
    const auto [end, error] = std::from_chars(stamp.data(), stamp.data() + stamp.size(), time);
    if (error != std::errc() || end != stamp.data() + stamp.size()) return std::nullopt;
    size_t pos = line.find_first_not_of(' ', close + 1);
    if (pos == std::string::npos) return std::nullopt;
    const size_t space = line.find(' ', pos);
    if (space == std::string::npos) return std::nullopt;
    const std::string name = line.substr(pos, space - pos);
    pos = line.find_first_not_of(' ', space);
    if (pos == std::string::npos) return std::nullopt;
    size_t frame_end = line.find_first_of(" \r\n", pos);
    if (frame_end == std::string::npos) frame_end = line.size();
    SeenFrame seen{};
    if (!parse_frame(line.substr(pos, frame_end - pos), seen.msg)) return std::nullopt;
    seen.wall_seconds = time;
    if (interface) *interface = name;
    return seen;
}

std::string ScreenLine(const SeenFrame &frame, const std::string &interface) {
    const DOV_Msg &msg = frame.msg;
    char head[64];
    const double t = frame.since_start < 0 ? 0 : frame.since_start;
    std::snprintf(head, sizeof head, "(%10.6f)  %s  %-8s [%u] ", t, interface.c_str(), identifier(msg).c_str(), msg.Dlc);
    std::string text = head;
    std::string data;
    if (msg.Rtr) {
        data = " remote request";
    } else {
        for (unsigned i = 0; i < msg.Dlc && i < 8; ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, " %02X", msg.Data[i]);
            data += byte;
        }
    }
    data.resize(25, ' ');
    return text + data;
}

} // namespace cli
