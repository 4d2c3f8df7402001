#include "command_line/entry_type.h"

#include "command_line/exit_status.h"

namespace cli {
namespace {

// The token of a data sheet's basic type, where the command line has one.
// TIME_OF_DAY and TIME_DIFFERENCE keep the data sheet's form (48-bit
// numbers), as a data sheet writes their values.
std::optional<ValueType> token_of(uint16_t code) {
    if (code == 0x0C || code == 0x0D) return std::nullopt;
    return TypeOfCode(code);
}

} // namespace

EntryType::EntryType(const ValueType &token) : token_(token), name_(token.token) {}

EntryType::EntryType(const eds::BasicType &sheet_type) : sheet_(&sheet_type) {
    token_ = token_of(sheet_type.code);
    name_ = token_ ? std::string(token_->token) : std::string(sheet_type.name);
}

unsigned EntryType::size() const { return sheet_ ? sheet_->size : token_->size; }

bool EntryType::domain() const {
    return sheet_ ? sheet_->kind == eds::TypeKind::domain : token_->kind == TypeKind::Domain;
}

bool EntryType::takes_files() const {
    if (sheet_) return sheet_->kind >= eds::TypeKind::visible_string;
    return token_->kind == TypeKind::VisibleString || token_->kind == TypeKind::OctetString ||
           token_->kind == TypeKind::UnicodeString || token_->kind == TypeKind::Domain;
}

std::vector<uint8_t> EntryType::Parse(const std::string &text, uint8_t node) const {
    if (token_) return ParseValue(*token_, text, node, sheet_ ? std::string(sheet_->name) : std::string());
    // Whole numbers by the tool's one rule, named by the data sheet's type.
    if (sheet_->kind == eds::TypeKind::boolean) {
        if (text == "true" || text == "false" || text == "0" || text == "1") return ParseValue(*FindType("b"), text, node);
        UsageError("bad value for " + name_ + " '" + text + "': 0, 1, true or false");
    }
    if (sheet_->kind == eds::TypeKind::signed_integer || sheet_->kind == eds::TypeKind::unsigned_integer)
        return ParseInteger(text, sheet_->size, sheet_->kind == eds::TypeKind::signed_integer, std::string(sheet_->name),
                            node);
    std::string problem;
    auto bytes = eds::encode_value(*sheet_, text, node, problem);
    if (!bytes) UsageError("bad value for " + std::string(sheet_->name) + " '" + text + "': " + problem);
    return *bytes;
}

std::string EntryType::Format(const std::vector<uint8_t> &data) const {
    if (token_) return FormatValue(token_, data);
    return eds::format_value(*sheet_, data);
}

std::string EntryType::Json(const std::vector<uint8_t> &data) const {
    if (token_) return JsonValue(token_, data);
    const bool integer =
        sheet_->kind == eds::TypeKind::signed_integer || sheet_->kind == eds::TypeKind::unsigned_integer;
    return integer ? eds::format_value(*sheet_, data) : JsonString(eds::format_value(*sheet_, data));
}

} // namespace cli
