// What commands print: in text, lines for people; in JSON, one object per
// line (JSON Lines), the same records for programs. Safe from every thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace cli {

enum class Format { Text, Json };

// One JSON object, built field by field.
class JsonObject {
public:
    JsonObject &Add(const std::string &key, const std::string &json_value);  // a value already in JSON
    JsonObject &Text(const std::string &key, const std::string &text);       // a string
    JsonObject &Number(const std::string &key, uint64_t value);
    JsonObject &Signed(const std::string &key, int64_t value);
    JsonObject &Real(const std::string &key, double value);
    JsonObject &Bool(const std::string &key, bool value);
    std::string str() const { return "{" + body_ + "}"; }
    bool empty() const { return body_.empty(); }

private:
    std::string body_;
};

class Output {
public:
    Output(std::FILE *out, std::FILE *err, Format format) : out_(out), err_(err), format_(format) {}

    Format format() const { return format_; }
    bool json() const { return format_ == Format::Json; }

    // A result: `text` (without newline) in text, `object` in JSON.
    void Record(const std::string &text, const JsonObject &object);
    // A line in text only (headings, notes that belong to the result).
    void TextLine(const std::string &text);
    // A warning or note on standard error ("tarnvik: ...").
    void Note(const std::string &text);
    // Writes `text` as is to standard error (progress, frames shown beside a command).
    void Error(const std::string &text);
    void Flush();

    std::FILE *out() const { return out_; }
    std::FILE *err() const { return err_; }

private:
    std::FILE *out_;
    std::FILE *err_;
    Format format_;
    std::mutex mutex_;
};

} // namespace cli
