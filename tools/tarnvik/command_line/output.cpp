#include "command_line/output.h"

#include <charconv>
#include <cmath>

#include "command_line/value_types.h"

namespace cli {

JsonObject &JsonObject::Add(const std::string &key, const std::string &json_value) {
    if (!body_.empty()) body_ += ",";
    body_ += JsonString(key) + ":" + json_value;
    return *this;
}

JsonObject &JsonObject::Text(const std::string &key, const std::string &text) { return Add(key, JsonString(text)); }

JsonObject &JsonObject::Number(const std::string &key, uint64_t value) { return Add(key, std::to_string(value)); }

JsonObject &JsonObject::Signed(const std::string &key, int64_t value) { return Add(key, std::to_string(value)); }

JsonObject &JsonObject::Real(const std::string &key, double value) {
    if (!std::isfinite(value)) return Add(key, "null");
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return Add(key, error == std::errc() ? std::string(buffer, end) : "null");
}

JsonObject &JsonObject::Bool(const std::string &key, bool value) { return Add(key, value ? "true" : "false"); }

void Output::Record(const std::string &text, const JsonObject &object) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string line = (json() ? object.str() : text) + "\n";
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

void Output::TextLine(const std::string &text) {
    if (json()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::fputs((text + "\n").c_str(), out_);
    std::fflush(out_);
}

void Output::Note(const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fputs(("tarnvik: " + text + "\n").c_str(), err_);
    std::fflush(err_);
}

void Output::Error(const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fputs(text.c_str(), err_);
    std::fflush(err_);
}

void Output::Flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fflush(out_);
    std::fflush(err_);
}

} // namespace cli
