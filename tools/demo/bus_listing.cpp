#include "bus_listing.h"

#include <map>

namespace demo {
namespace {
void print_frame(std::FILE *out, const char *port_name, const ZSimFrame &frame, uint64_t origin_us) {
    const DOV_Msg &msg = frame.msg;
    const uint64_t t = frame.time_us - origin_us;
    std::fprintf(out, " (%3llu.%06llu)  %s  ", static_cast<unsigned long long>(t / 1000000),
                 static_cast<unsigned long long>(t % 1000000), port_name);
    std::fprintf(out, msg.Format ? "%08X" : "%03X", static_cast<unsigned>(msg.CobId));
    std::fprintf(out, "   [%u] ", msg.Dlc);
    if (msg.Rtr) std::fprintf(out, " remote request");
    for (unsigned i = 0; i < msg.Dlc && i < 8 && !msg.Rtr; ++i) std::fprintf(out, " %02X", msg.Data[i]);
    std::fprintf(out, "\n");
}
} // namespace

void PrintFrames(std::FILE *out, const char *port_name, const std::vector<ZSimFrame> &frames, size_t head,
                 size_t tail) {
    if (frames.empty()) return;
    const uint64_t origin = frames.front().time_us;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i == head && frames.size() > head + tail) {
            std::fprintf(out, "  ... %zu more frames ...\n", frames.size() - head - tail);
            i = frames.size() - tail;
        }
        print_frame(out, port_name, frames[i], origin);
    }
}

void PrintSummary(std::FILE *out, const std::vector<ZSimFrame> &frames) {
    struct Stats {
        size_t count = 0;
        uint64_t first_us = 0, last_us = 0;
    };
    std::map<uint32_t, Stats> by_id;
    for (const ZSimFrame &frame : frames) {
        Stats &stats = by_id[frame.msg.CobId];
        if (stats.count++ == 0) stats.first_us = frame.time_us;
        stats.last_us = frame.time_us;
    }
    std::fprintf(out, "  COB-ID   frames   mean period\n");
    for (const auto &[cob_id, stats] : by_id) {
        std::fprintf(out, "  0x%03X  %7zu", static_cast<unsigned>(cob_id), stats.count);
        if (stats.count > 1)
            std::fprintf(out, "   %8.2f ms", (stats.last_us - stats.first_us) / 1000.0 / (stats.count - 1));
        std::fprintf(out, "\n");
    }
}

} // namespace demo
