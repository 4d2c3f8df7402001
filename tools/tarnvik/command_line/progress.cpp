#include "command_line/progress.h"

#include "command_line/output.h"

namespace cli {

Progress::Progress(Output &output, bool enabled, std::string label, uint64_t total, std::string unit)
    : output_(output), enabled_(enabled), label_(std::move(label)), total_(total), unit_(std::move(unit)),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() { Finish(); }

void Progress::Update(uint64_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // Quick operations show nothing.
    if (!shown_ && now - start_ < std::chrono::milliseconds(300)) return;
    if (shown_ && now - last_ < std::chrono::milliseconds(100) && done != total_) return;
    last_ = now;
    std::string line = "\r" + label_ + " " + std::to_string(done);
    if (total_) line += " / " + std::to_string(total_) + " " + unit_ + " (" + std::to_string(done * 100 / total_) + " %)";
    else line += " " + unit_;
    output_.Error(line + "   ");
    shown_ = true;
}

void Progress::Finish() {
    if (!shown_) return;
    output_.Error("\r" + std::string(label_.size() + 48, ' ') + "\r");
    shown_ = false;
}

} // namespace cli
