// A progress line for long operations, on standard error and only when that
// is a terminal; silent otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace cli {

class Output;

class Progress {
public:
    // `total` 0: the amount is unknown.
    Progress(Output &output, bool enabled, std::string label, uint64_t total, std::string unit);
    ~Progress();
    void Update(uint64_t done);
    // Removes the line.
    void Finish();

private:
    Output &output_;
    bool enabled_;
    bool shown_ = false;
    std::string label_;
    uint64_t total_;
    std::string unit_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_{};
};

} // namespace cli
