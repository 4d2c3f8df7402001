// The type an object is read and written as: a type token of the command
// line (u16, vs, ...) or the basic data type a data sheet gives the object.
// Values of a data sheet's type are written in the data sheet's forms
// (decimal, 0x hex, leading-0 octal, $NODEID+...; booleans also true and
// false) and shown as the type token's values are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "eds/data_types.h"
#include "command_line/value_types.h"

namespace cli {

class EntryType {
public:
    explicit EntryType(const ValueType &token);
    explicit EntryType(const eds::BasicType &sheet_type);

    // The token, or the data sheet's type name where no token matches
    // ("INTEGER24").
    const std::string &name() const { return name_; }
    // Bytes of a fixed-size type; 0 for strings and domains.
    unsigned size() const;
    bool domain() const;
    // Visible strings, octet strings and domains: values from and to files.
    bool takes_files() const;
    bool fits(size_t bytes) const { return size() == 0 || bytes == size(); }

    // The bytes of `text` as a value of the type ($NODEID takes `node`); a
    // usage failure when it is none.
    std::vector<uint8_t> Parse(const std::string &text, uint8_t node) const;
    std::string Format(const std::vector<uint8_t> &data) const;
    std::string Json(const std::vector<uint8_t> &data) const;

private:
    std::optional<ValueType> token_;
    const eds::BasicType *sheet_ = nullptr;
    std::string name_;
};

} // namespace cli
