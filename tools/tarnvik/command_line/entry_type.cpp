#include "command_line/entry_type.h"

#include "command_line/exit_status.h"

namespace cli {
namespace {

// The token of a data sheet's basic type, where the command line has one.
const char *token_of(uint16_t code) {
    switch (code) {
    case 0x01: return "b";
    case 0x02: return "i8";
    case 0x03: return "i16";
    case 0x04: return "i32";
    case 0x05: return "u8";
    case 0x06: return "u16";
    case 0x07: return "u32";
    case 0x08: return "r32";
    case 0x09: return "vs";
    case 0x0A: return "os";
    case 0x0F: return "d";
    case 0x11: return "r64";
    case 0x15: return "i64";
    case 0x1B: return "u64";
    default: return nullptr;
    }
}

} // namespace

EntryType::EntryType(const ValueType &token) : token_(token), name_(token.token) {}

EntryType::EntryType(const eds::BasicType &sheet_type) : sheet_(&sheet_type) {
    if (const char *token = token_of(sheet_type.code)) token_ = FindType(token);
    name_ = token_ ? std::string(token_->token) : std::string(sheet_type.name);
}

unsigned EntryType::size() const { return sheet_ ? sheet_->size : token_->size; }

bool EntryType::domain() const {
    return sheet_ ? sheet_->kind == eds::TypeKind::domain : token_->kind == TypeKind::Domain;
}

bool EntryType::takes_files() const {
    if (sheet_) return sheet_->kind >= eds::TypeKind::visible_string;
    return token_->kind == TypeKind::VisibleString || token_->kind == TypeKind::OctetString ||
           token_->kind == TypeKind::Domain;
}

std::vector<uint8_t> EntryType::Parse(const std::string &text, uint8_t node) const {
    if (!sheet_) return ParseValue(*token_, text);
    if (sheet_->kind == eds::TypeKind::boolean && (text == "true" || text == "false")) return {text == "true" ? uint8_t{1} : uint8_t{0}};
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
