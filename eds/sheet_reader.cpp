// From the sections and keys of a data sheet to its objects: object lists,
// object and sub-object sections, compact sub-objects, dummy usage and the
// commissioning section of a DCF, with every check that names file and line.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "eds/data_sheet.h"
#include "eds/ini_text.h"
#include "eds/text_util.h"

namespace eds {

namespace {

// Ends reading with a diagnostic (caught in read_text).
struct Failure {
    unsigned line;
    std::string problem;
};

[[noreturn]] void fail(unsigned line, std::string problem) { throw Failure{line, std::move(problem)}; }

constexpr std::array<std::string_view, 3> object_lists = {"MandatoryObjects", "OptionalObjects",
                                                          "ManufacturerObjects"};
// Sections the reader reads itself; a second one with the same name is an error.
constexpr std::string_view known_sections[] = {"fileinfo",         "deviceinfo",      "devicecomissioning",
                                               "dummyusage",       "comments",        "mandatoryobjects",
                                               "optionalobjects", "manufacturerobjects"};

// The numbers in section names are hexadecimal without a prefix.
std::optional<unsigned> hex_number(std::string_view text, std::size_t max_digits) {
    if (text.empty() || text.size() > max_digits) return std::nullopt;
    unsigned v = 0;
    for (char c : text) {
        const char l = ascii_lower(c);
        if (c >= '0' && c <= '9') v = v * 16 + static_cast<unsigned>(c - '0');
        else if (l >= 'a' && l <= 'f') v = v * 16 + static_cast<unsigned>(l - 'a' + 10);
        else return std::nullopt;
    }
    return v;
}

// What a section name says it describes.
struct SectionRole {
    enum Kind { other, object, sub_object, names, values, denotations } kind = other;
    uint16_t index = 0;
    unsigned sub = 0;
};

SectionRole role_of(std::string_view name) {
    const std::string l = lower(name);
    auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    const std::size_t run = static_cast<std::size_t>(std::find_if_not(l.begin(), l.end(), is_hex) - l.begin());
    if (run == l.size()) {
        if (run > 4) return {};
        return {SectionRole::object, static_cast<uint16_t>(*hex_number(l, 4)), 0};
    }
    // The index may end in letters that are hex digits too ("[100Adenotation]").
    for (std::size_t digits = std::min<std::size_t>(run, 4); digits >= 1; --digits) {
        const auto index = static_cast<uint16_t>(*hex_number(std::string_view(l).substr(0, digits), 4));
        const std::string_view rest = std::string_view(l).substr(digits);
        if (rest.starts_with("sub") && rest.size() > 3 && std::all_of(rest.begin() + 3, rest.end(), is_hex)) {
            std::string_view sub = rest.substr(3);
            while (sub.size() > 1 && sub.front() == '0') sub.remove_prefix(1);
            const auto value = hex_number(sub, 3);
            return {SectionRole::sub_object, index, value ? *value : 0x1000};
        }
        if (rest == "name") return {SectionRole::names, index, 0};
        if (rest == "value") return {SectionRole::values, index, 0};
        if (rest == "denotation") return {SectionRole::denotations, index, 0};
    }
    return {};
}

std::optional<Access> access_from(std::string_view text) {
    static constexpr std::pair<std::string_view, Access> names[] = {
        {"ro", Access::ro},   {"wo", Access::wo},   {"rw", Access::rw},
        {"rwr", Access::rwr}, {"rww", Access::rww}, {"const", Access::constant}};
    for (auto [name, access] : names)
        if (iequals(text, name)) return access;
    return std::nullopt;
}

bool known_object_type(uint64_t v) { return v == 0x0 || v == 0x2 || (v >= 0x5 && v <= 0x9); }

} // namespace

class SheetBuilder {
public:
    SheetBuilder(const IniDocument &doc, std::string file) : doc_(doc) { sheet_.file_ = std::move(file); }

    DataSheet build() {
        classify_sections();
        read_object_lists();
        for (const Listed &l : listed_) build_object(l);
        std::sort(sheet_.objects_.begin(), sheet_.objects_.end(),
                  [](const Object &a, const Object &b) { return a.line < b.line; });
        for (std::size_t i = 0; i < sheet_.objects_.size(); ++i) sheet_.by_index_[sheet_.objects_[i].index] = i;
        warn_about_unlisted();
        read_dummy_usage();
        read_commissioning();
        for (uint16_t mandatory : {0x1000, 0x1001, 0x1018})
            if (!sheet_.by_index_.count(mandatory)) warn(0, "mandatory object " + hex4(mandatory) + " is not described");
        if (!section_named("fileinfo")) warn(0, "no [FileInfo] section");
        if (!section_named("deviceinfo")) warn(0, "no [DeviceInfo] section");
        return std::move(sheet_);
    }

private:
    struct Listed {
        uint16_t index;
        std::string_view list;
        unsigned line;
    };

    void warn(unsigned line, std::string problem) {
        sheet_.warnings_.push_back({sheet_.file_, line, std::move(problem)});
    }

    static std::string where(const IniSection &s) {
        std::string text = "[";
        text += s.name;
        text += ']';
        return text;
    }

    // ---- Sections and keys ------------------------------------------------

    const IniSection *section_named(std::string_view lower_name) const {
        auto it = doc_.by_name.find(std::string(lower_name));
        return it == doc_.by_name.end() ? nullptr : &doc_.sections[it->second.front()];
    }

    // The key, or null; a key given twice is an error.
    static const IniKey *key(const IniSection &s, std::string_view name) {
        const IniKey *found = nullptr;
        for (const IniKey &k : s.keys) {
            if (!iequals(k.name, name)) continue;
            if (found) fail(k.line, name_of(k) + " appears twice in " + where(s) + " (first at line " +
                                        std::to_string(found->line) + ")");
            found = &k;
        }
        return found;
    }
    static std::string name_of(const IniKey &k) { return excerpt(k.name); }
    // An optional key whose empty value ("PDOMapping=") means not given.
    static const IniKey *given(const IniSection &s, std::string_view name) {
        const IniKey *k = key(s, name);
        return k && !k->value.empty() ? k : nullptr;
    }

    static const IniKey &required(const IniSection &s, std::string_view name) {
        const IniKey *k = key(s, name);
        if (!k) fail(s.line, where(s) + " has no " + std::string(name));
        return *k;
    }

    // A whole number without $NODEID in min..max.
    static uint64_t number(const IniKey &k, uint64_t min, uint64_t max) {
        std::string problem;
        auto v = parse_integer(k.value, false, problem);
        if (!v) fail(k.line, std::string(k.name) + ": " + problem);
        if (v->constant.negative || v->constant.magnitude < min || v->constant.magnitude > max)
            fail(k.line, std::string(k.name) + ": " + excerpt(k.value) + " is outside " + std::to_string(min) + ".." +
                             std::to_string(max));
        return v->constant.magnitude;
    }

    void classify_sections() {
        // A repeated section that the reader reads: the first repetition in
        // the file is reported.
        for (std::size_t i = 0; i < doc_.sections.size(); ++i) {
            const IniSection &again = doc_.sections[i];
            const std::string name = lower(again.name);
            const std::vector<std::size_t> &positions = doc_.by_name.at(name);
            if (positions.size() < 2 || positions[1] != i) continue;
            const bool known = std::find(std::begin(known_sections), std::end(known_sections), name) !=
                               std::end(known_sections);
            if (known || role_of(name).kind != SectionRole::other)
                fail(again.line, where(again) + " appears again (first at line " +
                                     std::to_string(doc_.sections[positions[0]].line) + ")");
        }
        for (const IniSection &s : doc_.sections) {
            const SectionRole role = role_of(s.name);
            auto keep = [&](std::map<uint16_t, const IniSection *> &into) {
                auto [it, fresh] = into.emplace(role.index, &s);
                if (!fresh)
                    fail(s.line, where(s) + " describes " + hex4(role.index) + " again (first " + where(*it->second) +
                                     " at line " + std::to_string(it->second->line) + ")");
            };
            switch (role.kind) {
            case SectionRole::object:
                keep(object_sections_);
                break;
            case SectionRole::sub_object: {
                if (role.sub > 0xFF) fail(s.line, where(s) + ": sub-index above 0xFF");
                auto &subs = sub_sections_[role.index];
                const auto sub = static_cast<uint8_t>(role.sub);
                auto same = std::find_if(subs.begin(), subs.end(), [&](auto &p) { return p.first == sub; });
                if (same != subs.end())
                    fail(s.line, where(s) + " describes sub-index " + std::to_string(sub) + " of " + hex4(role.index) +
                                     " again (first " + where(*same->second) + " at line " +
                                     std::to_string(same->second->line) + ")");
                subs.emplace_back(sub, &s);
                break;
            }
            case SectionRole::names:
                keep(name_sections_);
                break;
            case SectionRole::values:
                keep(value_sections_);
                break;
            case SectionRole::denotations:
                keep(denotation_sections_);
                break;
            case SectionRole::other: {
                auto &keys = sheet_.info_[lower(s.name)];
                for (const IniKey &k : s.keys) keys.push_back({std::string(k.name), std::string(k.value)});
                break;
            }
            }
        }
    }

    // ---- Object lists -------------------------------------------------------

    void read_object_lists() {
        bool any = false;
        std::map<uint16_t, Listed> seen;
        for (std::string_view list : object_lists) {
            const IniSection *s = section_named(lower(list));
            if (!s) continue;
            any = true;
            const auto count = static_cast<unsigned>(number(required(*s, "SupportedObjects"), 0, 0x10000));
            std::map<unsigned, const IniKey *> entries; // only those present: the count may be large
            for (const IniKey &k : s->keys) {
                if (iequals(k.name, "SupportedObjects")) continue;
                if (k.name.empty() || !std::all_of(k.name.begin(), k.name.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; }))
                    continue; // not an entry of the list
                std::string problem;
                auto n = parse_integer(k.name, false, problem);
                if (!n || n->constant.magnitude == 0 || n->constant.magnitude > count)
                    fail(k.line, where(*s) + ": entry " + excerpt(k.name) + " beyond SupportedObjects=" +
                                     std::to_string(count));
                auto [it, fresh] = entries.emplace(static_cast<unsigned>(n->constant.magnitude), &k);
                if (!fresh)
                    fail(k.line, where(*s) + ": entry " + std::to_string(it->first) + " appears twice (first at line " +
                                     std::to_string(it->second->line) + ")");
            }
            if (entries.size() != count) {
                unsigned missing = 1;
                for (const auto &entry : entries) {
                    if (entry.first != missing) break;
                    ++missing;
                }
                fail(s->line, where(*s) + " has SupportedObjects=" + std::to_string(count) + " but no entry " +
                                  std::to_string(missing));
            }
            for (const auto &[n, key_of_entry] : entries) {
                const IniKey &k = *key_of_entry;
                const auto index = static_cast<uint16_t>(number(k, 0, 0xFFFF));
                auto [it, fresh] = seen.emplace(index, Listed{index, list, k.line});
                if (!fresh)
                    fail(k.line, "object " + hex4(index) + " is listed again (first in [" + std::string(it->second.list) +
                                     "] at line " + std::to_string(it->second.line) + ")");
                if (!object_sections_.count(index))
                    fail(k.line, "object " + hex4(index) + " is listed in [" + std::string(list) +
                                     "] but has no section [" + section_index_text(index) + "]");
                listed_.push_back(it->second);
            }
        }
        if (!any) fail(0, "not a data sheet: no [MandatoryObjects], [OptionalObjects] or [ManufacturerObjects] section");
    }

    static std::string section_index_text(uint16_t index) { return hex4(index).substr(2); }

    void warn_about_unlisted() {
        for (const auto &[index, s] : object_sections_)
            if (!sheet_.by_index_.count(index))
                warn(s->line, where(*s) + " describes an object that no object list names; ignored");
        for (const auto &[index, subs] : sub_sections_)
            if (!sheet_.by_index_.count(index) && !object_sections_.count(index))
                warn(subs.front().second->line, where(*subs.front().second) + " belongs to no object; ignored");
    }

    // ---- Objects ------------------------------------------------------------

    void build_object(const Listed &l) {
        const IniSection &s = *object_sections_.at(l.index);
        Object o;
        o.index = l.index;
        o.list = std::string(l.list);
        o.line = s.line;
        o.name = std::string(required(s, "ParameterName").value);
        if (const IniKey *k = given(s, "ObjectType")) {
            const uint64_t type = number(*k, 0, 0xFF);
            if (!known_object_type(type))
                fail(k->line, "ObjectType " + excerpt(k->value) +
                                  " is not one of NULL 0x0, DOMAIN 0x2, DEFTYPE 0x5, DEFSTRUCT 0x6, VAR 0x7, ARRAY 0x8, "
                                  "RECORD 0x9");
            o.type = static_cast<ObjectType>(type);
        }
        if (const IniKey *k = given(s, "DataType")) o.data_type = static_cast<uint16_t>(number(*k, 0, 0xFFFF));
        if (const IniKey *k = given(s, "ObjFlags")) o.obj_flags = static_cast<uint32_t>(number(*k, 0, 0xFFFFFFFF));
        const IniKey *compact = given(s, "CompactSubObj");
        const unsigned compact_count = compact ? static_cast<unsigned>(number(*compact, 0, 255)) : 0;
        const IniKey *sub_number = given(s, "SubNumber");
        auto subs = sub_sections_.find(l.index);
        const bool has_sub_sections = subs != sub_sections_.end();

        if (o.single_entry() || o.type == ObjectType::null_object) {
            if (has_sub_sections)
                fail(subs->second.front().second->line,
                     where(*subs->second.front().second) + " belongs to " + std::string(object_type_name(o.type)) +
                         " object " + hex4(o.index) + ", which has no sub-objects");
            if (sub_number && number(*sub_number, 0, 256) != 0)
                fail(sub_number->line, "SubNumber of " + std::string(object_type_name(o.type)) + " object " +
                                           hex4(o.index) + " must be 0");
            if (compact_count != 0)
                fail(compact->line, "CompactSubObj is only for ARRAY objects");
            if (o.single_entry()) o.subs.push_back(entry(s, o.index, 0, o.type == ObjectType::domain));
        } else if (compact_count != 0) {
            if (o.type != ObjectType::array) fail(compact->line, "CompactSubObj is only for ARRAY objects");
            if (has_sub_sections)
                fail(subs->second.front().second->line, where(*subs->second.front().second) +
                                                             ": object " + hex4(o.index) +
                                                             " describes its sub-objects with CompactSubObj");
            o.compact_sub_obj = static_cast<uint8_t>(compact_count);
            build_compact(o, s);
        } else {
            if (!sub_number)
                fail(s.line, std::string(object_type_name(o.type)) + " object " + hex4(o.index) +
                                 " has neither SubNumber nor CompactSubObj");
            const auto count = static_cast<std::size_t>(number(*sub_number, 0, 256));
            const std::size_t found = has_sub_sections ? subs->second.size() : 0;
            if (found != count)
                fail(sub_number->line, "SubNumber=" + std::to_string(count) + " but " + std::to_string(found) +
                                           " sub-object sections [" + section_index_text(o.index) + "subN] describe " +
                                           hex4(o.index));
            if (has_sub_sections)
                for (const auto &[sub, section] : subs->second) {
                    o.subs.push_back(entry(*section, o.index, sub, false));
                    if (const IniKey *k = given(*section, "ObjectType"); k && number(*k, 0, 0xFF) != 0x7)
                        fail(k->line, "ObjectType of a sub-object must be VAR 0x7");
                }
        }
        sheet_.objects_.push_back(std::move(o));
    }

    // ARRAY with CompactSubObj=n: sub-index 0 holds n; 1..n share the
    // object section's description.
    void build_compact(Object &o, const IniSection &s) {
        const unsigned n = o.compact_sub_obj;
        SubObject count;
        count.index = o.index;
        count.sub = 0;
        count.name = "Number of entries";
        count.type = basic_type(0x0005);
        count.access = Access::ro;
        count.line = s.line;
        std::string problem;
        count.default_value = Value::parse(*count.type, std::to_string(n), s.line, problem);
        o.subs.push_back(std::move(count));

        const auto names = numbered(name_sections_, o.index, n);
        const auto values = numbered(value_sections_, o.index, n);
        const auto denotations = numbered(denotation_sections_, o.index, n);
        const SubObject shared = entry(s, o.index, 1, false);
        for (unsigned sub = 1; sub <= n; ++sub) {
            SubObject e = shared;
            e.sub = static_cast<uint8_t>(sub);
            e.name = names[sub] ? std::string(names[sub]->value) : o.name + " " + std::to_string(sub);
            if (values[sub]) e.parameter_value = value(*values[sub], *e.type, "ParameterValue");
            if (denotations[sub]) e.denotation = std::string(denotations[sub]->value);
            o.subs.push_back(std::move(e));
        }
    }

    // Keys 1..n of a [xxxxName], [xxxxValue] or [xxxxDenotation] section
    // (NrOfEntries gives how many there are).
    std::vector<const IniKey *> numbered(const std::map<uint16_t, const IniSection *> &sections, uint16_t index,
                                         unsigned n) const {
        std::vector<const IniKey *> keys(n + 1, nullptr);
        auto it = sections.find(index);
        if (it == sections.end()) return keys;
        const IniSection &s = *it->second;
        unsigned present = 0;
        for (const IniKey &k : s.keys) {
            if (k.name.empty() || !std::all_of(k.name.begin(), k.name.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            std::string problem;
            auto sub = parse_integer(k.name, false, problem);
            if (!sub || sub->constant.magnitude < 1 || sub->constant.magnitude > n)
                fail(k.line, where(s) + ": sub-index " + excerpt(k.name) + " beyond CompactSubObj=" + std::to_string(n));
            const IniKey *&slot = keys[sub->constant.magnitude];
            if (slot) fail(k.line, where(s) + ": sub-index " + std::to_string(sub->constant.magnitude) +
                                       " appears twice (first at line " + std::to_string(slot->line) + ")");
            slot = &k;
            ++present;
        }
        if (const IniKey *k = given(s, "NrOfEntries"); k && number(*k, 0, 255) != present)
            fail(k->line, "NrOfEntries=" + excerpt(k->value) + " but " + where(s) + " has " + std::to_string(present) +
                              " entries");
        return keys;
    }

    std::optional<Value> value(const IniKey &k, const BasicType &type, std::string_view what) const {
        if (k.value.empty() && type.numeric()) return std::nullopt; // empty: not given
        std::string problem;
        auto v = Value::parse(type, k.value, k.line, problem);
        if (!v) fail(k.line, std::string(what) + ": " + problem);
        return v;
    }

    // One entry from the keys of a section.
    SubObject entry(const IniSection &s, uint16_t index, uint8_t sub, bool domain_object) {
        SubObject e;
        e.index = index;
        e.sub = sub;
        e.line = s.line;
        if (const IniKey *k = key(s, "ParameterName")) e.name = std::string(k->value);
        else fail(s.line, where(s) + " has no ParameterName");

        const IniKey *type_key = given(s, "DataType");
        if (!type_key && !domain_object) fail(s.line, where(s) + " has no DataType");
        const uint16_t code = type_key ? static_cast<uint16_t>(number(*type_key, 0, 0xFFFF)) : 0x000F;
        e.type = basic_type(code);
        if (!e.type)
            fail(type_key->line, "DataType " + hex4(code) + " is not a basic data type (BOOLEAN 0x0001 .. UNSIGNED64 "
                                                            "0x001B)");
        const IniKey &access = required(s, "AccessType");
        const auto a = access_from(access.value);
        if (!a) fail(access.line, "AccessType " + excerpt(access.value) + " is not one of ro, wo, rw, rwr, rww, const");
        e.access = *a;
        if (const IniKey *k = given(s, "PDOMapping")) e.pdo_mapping = number(*k, 0, 1) != 0;
        if (const IniKey *k = given(s, "ObjFlags")) e.obj_flags = static_cast<uint32_t>(number(*k, 0, 0xFFFFFFFF));
        if (const IniKey *k = key(s, "Denotation")) e.denotation = std::string(k->value);
        if (const IniKey *k = key(s, "DefaultValue")) e.default_value = value(*k, *e.type, "DefaultValue");
        if (const IniKey *k = key(s, "ParameterValue")) e.parameter_value = value(*k, *e.type, "ParameterValue");
        for (auto [name, limit] : {std::pair{"LowLimit", &e.low_limit}, std::pair{"HighLimit", &e.high_limit}}) {
            const IniKey *k = key(s, name);
            if (!k || k->value.empty()) continue;
            if (!e.type->numeric()) {
                warn(k->line, std::string(name) + " ignored: " + std::string(e.type->name) + " has no order");
                continue;
            }
            *limit = value(*k, *e.type, name);
        }
        check_limits(e);
        return e;
    }

    // Values outside the limits are kept (a device may hold them); they are
    // worth a warning.
    void check_limits(const SubObject &e) {
        constexpr uint8_t node = 1;
        auto order = [&](const Value &a, const Value &b) {
            return compare_values(*e.type, a.bytes(node), b.bytes(node)).value_or(0);
        };
        if (e.low_limit && e.high_limit && order(*e.low_limit, *e.high_limit) > 0)
            warn(e.high_limit->line(), "HighLimit " + e.high_limit->text() + " is below LowLimit " + e.low_limit->text());
        for (const auto *v : {&e.default_value, &e.parameter_value}) {
            if (!*v) continue;
            if (e.low_limit && order(**v, *e.low_limit) < 0)
                warn((*v)->line(), (*v)->text() + " is below LowLimit " + e.low_limit->text());
            if (e.high_limit && order(**v, *e.high_limit) > 0)
                warn((*v)->line(), (*v)->text() + " is above HighLimit " + e.high_limit->text());
        }
    }

    // ---- Other sections -----------------------------------------------------

    void read_dummy_usage() {
        const IniSection *s = section_named("dummyusage");
        if (!s) return;
        for (uint16_t type = 1; type < 8; ++type) {
            char name[16];
            std::snprintf(name, sizeof name, "Dummy%04X", type);
            if (const IniKey *k = given(*s, name)) sheet_.dummies_[type] = number(*k, 0, 1) != 0;
        }
    }

    void read_commissioning() {
        const IniSection *s = section_named("devicecomissioning");
        if (!s) return;
        if (const IniKey *k = given(*s, "NodeID"))
            sheet_.node_id_ = static_cast<uint8_t>(number(*k, 1, 127));
    }

    const IniDocument &doc_;
    DataSheet sheet_;
    std::map<uint16_t, const IniSection *> object_sections_;
    std::map<uint16_t, std::vector<std::pair<uint8_t, const IniSection *>>> sub_sections_;
    std::map<uint16_t, const IniSection *> name_sections_, value_sections_, denotation_sections_;
    std::vector<Listed> listed_;
};

ReadResult read_text(std::string_view text, std::string file) {
    ReadResult result;
    IniProblem problem;
    auto doc = parse_ini(text, problem);
    if (!doc) {
        result.error = {std::move(file), problem.line, std::move(problem.problem)};
        return result;
    }
    try {
        result.sheet = SheetBuilder(*doc, file).build();
    } catch (const Failure &f) {
        result.error = {std::move(file), f.line, f.problem};
    }
    return result;
}

ReadResult read_file(const std::string &path) {
    constexpr long max_size = 64L << 20;
    ReadResult result;
    auto file_error = [&](std::string problem) {
        result.error = {path, 0, std::move(problem)};
        return result;
    };
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return file_error("cannot be opened: " + std::generic_category().message(errno));
    std::string text;
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        text.append(buffer, got);
        if (text.size() > static_cast<std::size_t>(max_size)) {
            std::fclose(f);
            return file_error("larger than 64 MiB: not a data sheet");
        }
    }
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) return file_error("cannot be read");
    return read_text(text, path);
}

} // namespace eds
