#include "eds/data_sheet.h"

#include "eds/text_util.h"

namespace eds {

std::string_view object_type_name(ObjectType type) {
    switch (type) {
    case ObjectType::null_object:
        return "NULL";
    case ObjectType::domain:
        return "DOMAIN";
    case ObjectType::deftype:
        return "DEFTYPE";
    case ObjectType::defstruct:
        return "DEFSTRUCT";
    case ObjectType::var:
        return "VAR";
    case ObjectType::array:
        return "ARRAY";
    case ObjectType::record:
        return "RECORD";
    }
    return "?";
}

std::string_view access_name(Access access) {
    switch (access) {
    case Access::ro:
        return "ro";
    case Access::wo:
        return "wo";
    case Access::rw:
        return "rw";
    case Access::rwr:
        return "rwr";
    case Access::rww:
        return "rww";
    case Access::constant:
        return "const";
    }
    return "?";
}

std::string Diagnostic::text() const {
    return line == 0 ? file + ": " + problem : file + ":" + std::to_string(line) + ": " + problem;
}

const Value *SubObject::configured() const {
    if (parameter_value) return &*parameter_value;
    if (default_value) return &*default_value;
    return nullptr;
}

std::vector<uint8_t> SubObject::initial_bytes(uint8_t node_id) const {
    if (const Value *v = configured()) return v->bytes(node_id);
    return std::vector<uint8_t>(type ? type->size : 0, 0);
}

std::optional<std::string_view> SubObject::other_key(std::string_view name) const {
    for (const auto &[key, value] : other_keys)
        if (iequals(key, name)) return std::string_view(value);
    return std::nullopt;
}

const SubObject *Object::sub(uint8_t sub_index) const {
    for (const SubObject &s : subs)
        if (s.sub == sub_index) return &s;
    return nullptr;
}

const Object *DataSheet::object(uint16_t index) const {
    auto it = by_index_.find(index);
    return it == by_index_.end() ? nullptr : &objects_[it->second];
}

const SubObject *DataSheet::entry(uint16_t index, uint8_t sub) const {
    const Object *o = object(index);
    return o ? o->sub(sub) : nullptr;
}

std::vector<EntryReference> DataSheet::find_by_name(std::string_view name) const {
    name = trim(name);
    std::vector<EntryReference> found;
    for (const Object &o : objects_) {
        if (o.single_entry()) {
            if (iequals(trim(o.name), name)) found.push_back({&o, &o.subs.front()});
            continue;
        }
        if (iequals(trim(o.name), name)) found.push_back({&o, nullptr});
        for (const SubObject &s : o.subs)
            if (iequals(trim(s.name), name)) found.push_back({&o, &s});
    }
    return found;
}

namespace {

std::string entry_text(const EntryReference &r) {
    std::string text = hex4(r.object->index);
    if (r.entry && !r.object->single_entry()) {
        text += "sub";
        text += std::to_string(r.entry->sub);
    }
    return text;
}

// "0x1018", "0x1018sub4", "0x1018.4", "0x1018:4": index and sub-index (-1:
// none), or nothing when the text is not of that form.
struct NumericReference {
    uint16_t index = 0;
    int sub = -1;
};

std::optional<NumericReference> numeric_reference(std::string_view text) {
    std::string_view index_text = text, sub_text;
    const std::string l = lower(text);
    std::size_t split = l.find_first_of(".:");
    std::size_t skip = 1;
    if (split == std::string::npos && (split = l.find("sub")) != std::string::npos) skip = 3;
    if (split != std::string::npos) {
        index_text = text.substr(0, split);
        sub_text = text.substr(split + skip);
    }
    std::string problem;
    const auto index = parse_integer(trim(index_text), false, problem);
    if (!index || index->constant.negative || index->constant.magnitude > 0xFFFF) return std::nullopt;
    NumericReference r;
    r.index = static_cast<uint16_t>(index->constant.magnitude);
    if (split == std::string::npos) return r;
    const auto sub = parse_integer(trim(sub_text), false, problem);
    if (!sub || sub->constant.negative || sub->constant.magnitude > 0xFF) return std::nullopt;
    r.sub = static_cast<int>(sub->constant.magnitude);
    return r;
}

} // namespace

std::optional<EntryReference> DataSheet::lookup(std::string_view reference, std::string &problem) const {
    reference = trim(reference);
    if (auto number = numeric_reference(reference)) {
        const Object *o = object(number->index);
        if (!o) {
            problem = "no object " + hex4(number->index) + " in " + file_;
            return std::nullopt;
        }
        if (number->sub < 0) return EntryReference{o, o->single_entry() ? &o->subs.front() : nullptr};
        if (const SubObject *s = o->sub(static_cast<uint8_t>(number->sub))) return EntryReference{o, s};
        problem = "object " + hex4(number->index) + " has no sub-index " + std::to_string(number->sub) + " in " + file_;
        return std::nullopt;
    }
    const auto found = find_by_name(reference);
    if (found.size() == 1) return found.front();
    if (found.empty()) {
        problem = "nothing is named \"" + std::string(reference) + "\" in " + file_;
        return std::nullopt;
    }
    // Appended piece by piece: GCC 12 at -O3 warns wrongly (-Wrestrict) about
    // a short literal + a temporary string.
    problem = "\"";
    problem += reference;
    problem += "\" names " + std::to_string(found.size()) + " entries in " + file_ + ":";
    for (std::size_t i = 0; i < found.size() && i < 8; ++i) {
        problem += i ? ", " : " ";
        problem += entry_text(found[i]);
    }
    if (found.size() > 8) problem += ", ...";
    return std::nullopt;
}

std::optional<std::string_view> DataSheet::info(std::string_view section, std::string_view key) const {
    auto it = info_.find(lower(section));
    if (it == info_.end()) return std::nullopt;
    for (const InfoKey &k : it->second)
        if (iequals(k.name, key)) return std::string_view(k.value);
    return std::nullopt;
}

std::optional<uint64_t> DataSheet::info_number(std::string_view section, std::string_view key) const {
    const auto text = info(section, key);
    if (!text) return std::nullopt;
    std::string problem;
    const auto v = parse_integer(without_comment(*text), false, problem);
    if (!v || v->constant.negative) return std::nullopt;
    return v->constant.magnitude;
}

} // namespace eds
