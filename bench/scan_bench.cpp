// The tool's scan on a simulated bus timed at 1 Mbit/s: the whole command
// (simulated nodes created, every id asked, identities and names read) for
// 0, 1, 8 and 64 nodes, against the goal of under 2 s for any count.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "run.h"

namespace {

double scan_seconds(unsigned nodes, std::FILE *sink, int &status) {
    std::vector<std::string> words = {"--baud", "1M"};
    if (nodes > 0) words.insert(words.end(), {"--sim-nodes", "1-" + std::to_string(nodes)});
    words.push_back("scan");
    const auto start = std::chrono::steady_clock::now();
    status = cli::Run(words, sink, stderr, stdin);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main() {
    std::FILE *sink = std::fopen("/dev/null", "w");
    if (!sink) return 1;
    constexpr int kRuns = 5;
    constexpr double kGoal = 2.0;
    std::printf("tarnvik scan, ids 1..127 asked, SDO time-out 500 ms, bus timed at 1 Mbit/s (%d runs each)\n", kRuns);
    std::printf("  nodes   median      worst     goal\n");
    bool met = true;
    for (unsigned nodes : {0u, 1u, 8u, 64u, 127u}) {
        std::vector<double> times;
        for (int run = 0; run < kRuns; ++run) {
            int status = 0;
            times.push_back(scan_seconds(nodes, sink, status));
            if (status != 0) {
                std::printf("  scan of %u nodes failed with status %d\n", nodes, status);
                return 1;
            }
        }
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2], worst = times.back();
        met = met && worst < kGoal;
        std::printf("  %5u   %6.3f s   %6.3f s   < %.0f s %s\n", nodes, median, worst, kGoal,
                    worst < kGoal ? "met" : "MISSED");
    }
    std::fclose(sink);
    return met ? 0 : 1;
}
