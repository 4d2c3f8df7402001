// From the sections and keys of a data sheet to its objects: object lists,
// object and sub-object sections, compact sub-objects, dummy usage, the
// commissioning section of a DCF, device information and comments. Every
// problem is kept with its line; reading goes on after each.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>

#include "eds/data_sheet.h"
#include "eds/ini_text.h"
#include "eds/text_encoding.h"
#include "eds/text_util.h"

namespace eds {

namespace {

constexpr std::array<std::string_view, 3> object_lists = {"MandatoryObjects", "OptionalObjects",
                                                          "ManufacturerObjects"};
// Sections whose repetition has no reading (two lists, two dummy usages).
constexpr std::string_view single_sections[] = {"dummyusage", "mandatoryobjects", "optionalobjects",
                                                "manufacturerobjects"};
// Sections of keys alone: a repetition adds its keys.
constexpr std::string_view info_sections[] = {"fileinfo", "deviceinfo", "devicecomissioning", "comments"};
// The numbers of [DeviceInfo].
constexpr std::string_view device_info_numbers[] = {
    "VendorNumber", "ProductNumber", "RevisionNumber", "BaudRate_10", "BaudRate_20", "BaudRate_50",
    "BaudRate_125", "BaudRate_250", "BaudRate_500", "BaudRate_800", "BaudRate_1000", "SimpleBootUpMaster",
    "SimpleBootUpSlave", "Granularity", "DynamicChannelsSupported", "GroupMessaging", "NrOfRXPDO", "NrOfTXPDO",
    "LSS_Supported", "CompactPDO"};
// Keys of an object or sub-object section that the reader interprets.
constexpr std::string_view entry_keys[] = {"ParameterName", "ObjectType",    "DataType",  "AccessType",
                                           "DefaultValue",  "ParameterValue", "LowLimit",  "HighLimit",
                                           "PDOMapping",    "ObjFlags",       "Denotation", "SubNumber",
                                           "CompactSubObj"};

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

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <std::size_t N> bool one_of(const std::string_view (&names)[N], std::string_view name) {
    return std::any_of(std::begin(names), std::end(names), [&](std::string_view n) { return iequals(n, name); });
}

// The list that an object no list names belongs to, by its index.
std::string_view list_of_index(uint16_t index) {
    if (index == 0x1000 || index == 0x1001 || index == 0x1018) return "MandatoryObjects";
    if (index >= 0x2000 && index < 0x6000) return "ManufacturerObjects";
    return "OptionalObjects";
}

// A zero written with an odd number of digits ("0", "0x0", "000"): what
// some editors write for an empty DOMAIN.
bool odd_zero(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    return text.size() % 2 == 1 && std::all_of(text.begin(), text.end(), [](char c) { return c == '0'; });
}

unsigned line_of(std::string_view text, std::size_t position) {
    return 1 + static_cast<unsigned>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(position), '\n'));
}

} // namespace

class SheetBuilder {
public:
    SheetBuilder(const IniDocument &doc, std::string file, std::string_view text) : doc_(doc), text_(text) {
        sheet_.file_ = std::move(file);
    }

    void take(const IniProblems &problems) {
        for (const IniProblem &p : problems.errors) error(p.line, p.problem);
        for (const IniProblem &p : problems.warnings) warn(p.line, p.problem);
    }

    ReadResult build() {
        read_encoding();
        classify_sections();
        read_object_lists();
        for (std::size_t i = 0; i < doc_.sections.size(); ++i) {
            const IniSection &s = doc_.sections[i];
            const SectionRole role = role_of(s.name);
            if (role.kind != SectionRole::object) continue;
            auto it = object_sections_.find(role.index);
            if (it == object_sections_.end() || it->second != &s) continue; // a repetition (an error)
            auto listed = listed_.find(role.index);
            build_object(role.index, s, listed == listed_.end() ? nullptr : &listed->second);
        }
        for (std::size_t i = 0; i < sheet_.objects_.size(); ++i) sheet_.by_index_[sheet_.objects_[i].index] = i;
        warn_about_orphans();
        read_dummy_usage();
        read_commissioning();
        read_device_info();
        read_comments();
        if (sheet_.objects_.empty() && errors_.empty()) {
            if (listed_.empty() && object_sections_.empty())
                error(0, "not a data sheet: no [MandatoryObjects], [OptionalObjects] or [ManufacturerObjects] section "
                         "and no object section");
            else
                error(0, "no object: no section describes one that can be read");
        }
        for (uint16_t mandatory : {0x1000, 0x1001, 0x1018})
            if (!sheet_.by_index_.count(mandatory) && !object_sections_.count(mandatory))
                warn(0, "mandatory object " + hex4(mandatory) + " is not described");
        if (!section_named("fileinfo")) warn(0, "no [FileInfo] section");
        if (!section_named("deviceinfo")) warn(0, "no [DeviceInfo] section");
        return finish();
    }

private:
    struct Listed {
        uint16_t index;
        std::string_view list;
        unsigned line;
    };

    // ---- Diagnostics ------------------------------------------------------

    void error(unsigned line, std::string problem) { add(errors_, dropped_errors_, line, std::move(problem)); }
    void warn(unsigned line, std::string problem) {
        add(sheet_.warnings_, dropped_warnings_, line, std::move(problem));
    }
    void add(std::vector<Diagnostic> &into, std::size_t &dropped, unsigned line, std::string problem) {
        if (into.size() >= max_diagnostics) {
            ++dropped;
            return;
        }
        into.push_back({sheet_.file_, line, std::move(problem)});
    }

    // In line order, those of the whole file (line 0) last; then how many
    // were left out.
    void order(std::vector<Diagnostic> &list, std::size_t dropped, std::string_view what) {
        std::stable_sort(list.begin(), list.end(), [](const Diagnostic &a, const Diagnostic &b) {
            return (a.line == 0 ? UINT32_MAX : a.line) < (b.line == 0 ? UINT32_MAX : b.line);
        });
        if (dropped)
            list.push_back({sheet_.file_, 0, std::to_string(dropped) + " more " + std::string(what) + " not shown"});
    }

    ReadResult finish() {
        ReadResult result;
        order(errors_, dropped_errors_, "errors");
        order(sheet_.warnings_, dropped_warnings_, "warnings");
        result.warnings = sheet_.warnings_;
        if (!errors_.empty()) {
            result.error = errors_.front();
            result.errors = std::move(errors_);
            return result;
        }
        result.sheet = std::move(sheet_);
        return result;
    }

    static std::string where(const IniSection &s) {
        std::string text = "[";
        text += s.name;
        text += ']';
        return text;
    }

    // ---- Text -------------------------------------------------------------

    void read_encoding() {
        std::string_view body = text_;
        if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
        const std::size_t bad = first_invalid_utf8(body);
        if (bad == std::string_view::npos) return;
        windows1252_ = true;
        warn(line_of(body, bad), "not UTF-8 text (" + shown(body[bad]) + "); the file is read as Windows-1252");
    }

    // Names and texts as UTF-8.
    std::string text(std::string_view raw) const {
        return windows1252_ ? utf8_from_windows1252(raw) : std::string(raw);
    }

    // ---- Sections and keys ------------------------------------------------

    const IniSection *section_named(std::string_view lower_name) const {
        auto it = doc_.by_name.find(std::string(lower_name));
        return it == doc_.by_name.end() ? nullptr : &doc_.sections[it->second.front()];
    }

    // The key, or null. A key given twice with the same value is a warning;
    // with another value an error (the first is given back).
    const IniKey *key(const IniSection &s, std::string_view name) {
        const IniKey *found = nullptr;
        for (const IniKey &k : s.keys) {
            if (!iequals(k.name, name)) continue;
            if (!found) {
                found = &k;
                continue;
            }
            if (!reported_twice_.insert(&k).second) continue; // asked for again
            const std::string text = excerpt(k.name) + " appears twice in " + where(s) + " (first at line " +
                                     std::to_string(found->line) + ")";
            if (k.value == found->value) warn(k.line, text + " with the same value");
            else error(k.line, text + " with another value");
        }
        return found;
    }
    // An optional key whose empty value ("PDOMapping=", or only a comment)
    // means not given.
    const IniKey *given(const IniSection &s, std::string_view name) {
        const IniKey *k = key(s, name);
        return k && !without_comment(k->value).empty() ? k : nullptr;
    }
    const IniKey *required(const IniSection &s, std::string_view name) {
        const IniKey *k = key(s, name);
        if (!k) error(s.line, where(s) + " has no " + std::string(name));
        return k;
    }

    // A whole number without $NODEID in min..max: nothing and `problem`
    // otherwise.
    static std::optional<uint64_t> parse_number(const IniKey &k, uint64_t min, uint64_t max, std::string &problem) {
        const std::string_view token = without_comment(k.value);
        auto v = parse_integer(token, false, problem);
        if (!v) {
            problem = std::string(k.name) + ": " + problem;
            return std::nullopt;
        }
        if (v->constant.negative || v->constant.magnitude < min || v->constant.magnitude > max) {
            problem = std::string(k.name) + ": " + excerpt(token) + " is outside " + std::to_string(min) + ".." +
                      std::to_string(max);
            return std::nullopt;
        }
        return v->constant.magnitude;
    }
    // The same, an error when it is not such a number.
    std::optional<uint64_t> number(const IniKey &k, uint64_t min, uint64_t max) {
        std::string problem;
        auto v = parse_number(k, min, max, problem);
        if (!v) error(k.line, problem);
        return v;
    }

    void classify_sections() {
        // A repeated section: the first repetition in the file is reported.
        for (std::size_t i = 0; i < doc_.sections.size(); ++i) {
            const IniSection &again = doc_.sections[i];
            const std::string name = lower(again.name);
            const std::vector<std::size_t> &positions = doc_.by_name.at(name);
            if (positions.size() < 2 || positions[1] != i) continue;
            const std::string text = where(again) + " appears again (first at line " +
                                     std::to_string(doc_.sections[positions[0]].line) + ")";
            if (one_of(info_sections, name)) warn(again.line, text + "; its keys are added to the first");
            else if (one_of(single_sections, name) || role_of(name).kind != SectionRole::other) error(again.line, text);
        }
        for (std::size_t i = 0; i < doc_.sections.size(); ++i) {
            const IniSection &s = doc_.sections[i];
            const std::string name = lower(s.name);
            const SectionRole role = role_of(s.name);
            const bool repeated = doc_.by_name.at(name).front() != i;
            if (repeated && (role.kind != SectionRole::other || one_of(single_sections, name))) continue; // an error
            auto keep = [&](std::map<uint16_t, const IniSection *> &into) {
                auto [it, fresh] = into.emplace(role.index, &s);
                if (!fresh)
                    error(s.line, where(s) + " describes " + hex4(role.index) + " again (first " + where(*it->second) +
                                      " at line " + std::to_string(it->second->line) + ")");
            };
            switch (role.kind) {
            case SectionRole::object:
                keep(object_sections_);
                break;
            case SectionRole::sub_object: {
                if (role.sub > 0xFF) {
                    error(s.line, where(s) + ": sub-index above 0xFF");
                    break;
                }
                auto &subs = sub_sections_[role.index];
                const auto sub = static_cast<uint8_t>(role.sub);
                auto same = std::find_if(subs.begin(), subs.end(), [&](auto &p) { return p.first == sub; });
                if (same != subs.end()) {
                    error(s.line, where(s) + " describes sub-index " + std::to_string(sub) + " of " + hex4(role.index) +
                                      " again (first " + where(*same->second) + " at line " +
                                      std::to_string(same->second->line) + ")");
                    break;
                }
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
                auto &keys = sheet_.info_[name];
                for (const IniKey &k : s.keys) keys.push_back({text(k.name), text(k.value)});
                break;
            }
            }
        }
    }

    // ---- Object lists -------------------------------------------------------

    // The lists only say which list an object is in: every problem of theirs
    // is a warning, and the sections decide what the dictionary holds.
    void read_object_lists() {
        for (std::string_view list : object_lists) {
            const IniSection *s = section_named(lower(list));
            if (!s) continue;
            const IniKey *supported = given(*s, "SupportedObjects");
            std::optional<uint64_t> count;
            if (supported) {
                std::string problem;
                count = parse_number(*supported, 0, 0x10000, problem);
                if (!count) warn(supported->line, problem + "; the entries present are taken");
            } else {
                warn(s->line, where(*s) + " has no SupportedObjects; the entries present are taken");
            }
            std::map<uint64_t, const IniKey *> entries;
            unsigned present = 0;
            for (const IniKey &k : s->keys) {
                if (!all_digits(k.name)) continue; // not an entry of the list
                ++present;
                std::string problem;
                auto n = parse_integer(k.name, false, problem);
                if (!n) continue; // more digits than 64 bits: counted, nothing to name
                auto [it, fresh] = entries.emplace(n->constant.magnitude, &k);
                if (!fresh)
                    warn(k.line, where(*s) + ": entry " + std::to_string(it->first) + " appears twice (first at line " +
                                     std::to_string(it->second->line) + "); both are taken");
                const auto index = parse_number(k, 0, 0xFFFF, problem);
                if (!index) {
                    warn(k.line, where(*s) + ": " + problem + "; the entry is ignored");
                    continue;
                }
                const auto object = static_cast<uint16_t>(*index);
                auto [first, new_object] = listed_.emplace(object, Listed{object, list, k.line});
                if (!new_object)
                    warn(k.line, "object " + hex4(object) + " is listed again (first in [" +
                                     std::string(first->second.list) + "] at line " +
                                     std::to_string(first->second.line) + "); the first is taken");
                if (!object_sections_.count(object))
                    warn(k.line, "object " + hex4(object) + " is listed in [" + std::string(list) +
                                     "] but has no section [" + section_index_text(object) + "]; left out");
            }
            if (count && *count != present) {
                const bool beyond = !entries.empty() && entries.rbegin()->first > *count;
                std::string text = where(*s) + " has SupportedObjects=" + std::to_string(*count) + " but " +
                                   std::to_string(present) + (present == 1 ? " entry" : " entries");
                if (beyond && present > *count)
                    text = where(*s) + ": entry " + std::to_string(entries.rbegin()->first) +
                           " beyond SupportedObjects=" + std::to_string(*count) + " (" + std::to_string(present) +
                           (present == 1 ? " entry" : " entries") + ")";
                warn(supported->line, text + "; the entries present are taken");
            }
        }
    }

    static std::string section_index_text(uint16_t index) { return hex4(index).substr(2); }

    void warn_about_orphans() {
        for (const auto &[index, subs] : sub_sections_)
            if (!object_sections_.count(index))
                warn(subs.front().second->line, where(*subs.front().second) + " belongs to no object; ignored");
        for (const auto *sections : {&name_sections_, &value_sections_, &denotation_sections_})
            for (const auto &[index, s] : *sections) {
                const Object *o = sheet_.object(index);
                if (!object_sections_.count(index))
                    warn(s->line, where(*s) + " belongs to no object; ignored");
                else if (o && o->compact_sub_obj == 0)
                    warn(s->line, where(*s) + " ignored: object " + hex4(index) + " has no CompactSubObj");
            }
    }

    // ---- Objects ------------------------------------------------------------

    // An object no list names is taken when it reads without an error; when
    // it does not, its errors become warnings and it is left out (a stray
    // section must not refuse a file that is otherwise whole).
    void build_object(uint16_t index, const IniSection &s, const Listed *listed) {
        const std::size_t errors_before = errors_.size(), warnings_before = sheet_.warnings_.size();
        std::optional<Object> o = object(index, s);
        if (o) {
            if (listed) {
                o->list = std::string(listed->list);
            } else {
                o->list = std::string(list_of_index(index));
                o->listed = false;
                warn(s.line, where(s) + " describes an object that no object list names; taken as in [" + o->list + "]");
            }
            sheet_.objects_.push_back(std::move(*o));
            return;
        }
        if (listed) return;
        std::vector<Diagnostic> problems(errors_.begin() + static_cast<std::ptrdiff_t>(errors_before), errors_.end());
        errors_.resize(errors_before);
        sheet_.warnings_.resize(std::min(warnings_before, sheet_.warnings_.size()));
        for (Diagnostic &d : problems)
            warn(d.line, "object " + hex4(index) + ", which no object list names, is left out: " + d.problem);
    }

    std::optional<Object> object(uint16_t index, const IniSection &s) {
        const std::size_t errors_before = errors_.size();
        Object o;
        o.index = index;
        o.line = s.line;
        if (const IniKey *k = required(s, "ParameterName")) o.name = text(k->value);
        bool type_given = false;
        if (const IniKey *k = given(s, "ObjectType")) {
            if (const auto type = number(*k, 0, 0xFF)) {
                if (!known_object_type(*type))
                    error(k->line, "ObjectType " + excerpt(without_comment(k->value)) +
                                       " is not one of NULL 0x0, DOMAIN 0x2, DEFTYPE 0x5, DEFSTRUCT 0x6, VAR 0x7, "
                                       "ARRAY 0x8, RECORD 0x9");
                o.type = static_cast<ObjectType>(*type);
                type_given = true;
            }
        }
        const IniKey *data_type = given(s, "DataType");
        if (data_type) {
            if (auto v = number(*data_type, 0, 0xFFFF)) o.data_type = static_cast<uint16_t>(*v);
        }
        if (const IniKey *k = given(s, "ObjFlags")) {
            if (auto v = number(*k, 0, 0xFFFFFFFF)) o.obj_flags = static_cast<uint32_t>(*v);
        }
        const IniKey *compact = given(s, "CompactSubObj");
        unsigned compact_count = 0;
        if (compact) {
            if (auto v = number(*compact, 0, 255)) compact_count = static_cast<unsigned>(*v);
        }
        const IniKey *sub_number = given(s, "SubNumber");
        std::optional<uint64_t> sub_count; // only a count: the sections decide
        if (sub_number) {
            std::string problem;
            sub_count = parse_number(*sub_number, 0, 256, problem);
            if (!sub_count) warn(sub_number->line, problem + "; ignored");
        }
        auto subs = sub_sections_.find(index);
        const bool has_sub_sections = subs != sub_sections_.end();
        const IniSection *first_sub = has_sub_sections ? subs->second.front().second : nullptr;
        if (errors_.size() > errors_before) return std::nullopt;

        // Without ObjectType an object is a VAR, unless what it holds says
        // otherwise.
        if (!type_given && compact_count != 0) {
            o.type = ObjectType::array;
            warn(s.line, where(s) + " has no ObjectType but CompactSubObj=" + std::to_string(compact_count) +
                             "; taken as ARRAY 0x8");
        } else if (!type_given && has_sub_sections && (sub_number || !data_type)) {
            o.type = ObjectType::record;
            warn(s.line, where(s) + " has no ObjectType but sub-object sections; taken as RECORD 0x9");
        }
        const std::string kind = std::string(object_type_name(o.type)) + " object " + hex4(index);

        if (o.single_entry() || o.type == ObjectType::null_object) {
            if (has_sub_sections)
                warn(first_sub->line, where(*first_sub) + ": " + kind + " has no sub-objects; its sub-object sections "
                                                                        "are ignored");
            if (sub_count && *sub_count != 0)
                warn(sub_number->line, "SubNumber=" + std::to_string(*sub_count) + " of " + kind + " ignored");
            if (compact_count != 0)
                warn(compact->line, "CompactSubObj=" + std::to_string(compact_count) + " of " + kind + " ignored");
            if (o.single_entry()) {
                auto e = entry(s, index, 0, o.type == ObjectType::domain);
                if (!e) return std::nullopt;
                o.subs.push_back(std::move(*e));
            }
            return o;
        }

        if (compact_count != 0) {
            o.compact_sub_obj = static_cast<uint8_t>(compact_count);
            if (!build_compact(o, s)) return std::nullopt;
        }
        if (has_sub_sections) {
            const std::size_t found = subs->second.size();
            if (compact_count != 0)
                warn(first_sub->line, std::to_string(found) + " sub-object section" + (found == 1 ? "" : "s") + " [" +
                                          section_index_text(index) + "subN] describe" + (found == 1 ? "s" : "") +
                                          " sub-objects of " + kind + " beside CompactSubObj=" +
                                          std::to_string(compact_count) + "; the sections are taken");
            else if (!sub_count)
                warn(s.line, kind + " has no SubNumber; its " + std::to_string(found) + " sub-object sections are taken");
            else if (*sub_count != found)
                warn(sub_number->line, "SubNumber=" + std::to_string(*sub_count) + " but " + std::to_string(found) +
                                           " sub-object sections [" + section_index_text(index) + "subN] describe " +
                                           hex4(index) + "; the sections are taken");
            bool complete = true;
            for (const auto &[sub_index, section] : subs->second) {
                const uint8_t sub = sub_index;
                auto e = sub_entry(*section, index, sub);
                if (!e) {
                    complete = false;
                    continue;
                }
                auto same = std::find_if(o.subs.begin(), o.subs.end(), [&](const SubObject &x) { return x.sub == sub; });
                if (same != o.subs.end()) *same = std::move(*e);
                else o.subs.push_back(std::move(*e));
            }
            if (!complete) return std::nullopt;
            if (compact_count != 0)
                std::sort(o.subs.begin(), o.subs.end(), [](const SubObject &a, const SubObject &b) { return a.sub < b.sub; });
        } else if (compact_count == 0) {
            if (sub_count && *sub_count != 0)
                warn(sub_number->line, "SubNumber=" + std::to_string(*sub_count) + " but no sub-object section [" +
                                           section_index_text(index) + "subN] describes " + hex4(index) +
                                           "; it has no sub-objects");
            else
                warn(s.line, kind + " has no sub-objects (no CompactSubObj and no sub-object section)");
        }
        return o;
    }

    // CompactSubObj=n (ARRAY or RECORD): sub-index 0 holds n; 1..n share the
    // object section's description, with names from [xxxxName] and DCF
    // values from [xxxxValue] (key 0 there: sub-index 0).
    bool build_compact(Object &o, const IniSection &s) {
        const unsigned n = o.compact_sub_obj;
        auto shared = entry(s, o.index, 1, false);
        if (!shared) return false;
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
        for (unsigned sub = 1; sub <= n; ++sub) {
            SubObject e = *shared;
            e.sub = static_cast<uint8_t>(sub);
            e.name = names[sub] ? text(names[sub]->value) : o.name + " " + std::to_string(sub);
            o.subs.push_back(std::move(e));
        }
        bool complete = true;
        for (unsigned sub = 0; sub <= n; ++sub) {
            SubObject &e = o.subs[sub];
            if (sub == 0 && names[0]) e.name = text(names[0]->value);
            if (values[sub]) {
                e.parameter_value = value(*values[sub], *e.type, "ParameterValue", complete);
                if (e.parameter_value) check_value(e, *e.parameter_value);
            }
            if (denotations[sub]) e.denotation = text(denotations[sub]->value);
        }
        return complete;
    }

    // Keys 0..n of a [xxxxName], [xxxxValue] or [xxxxDenotation] section
    // (NrOfEntries says how many there are; the keys present win).
    std::vector<const IniKey *> numbered(const std::map<uint16_t, const IniSection *> &sections, uint16_t index,
                                         unsigned n) {
        std::vector<const IniKey *> keys(n + 1, nullptr);
        auto it = sections.find(index);
        if (it == sections.end()) return keys;
        const IniSection &s = *it->second;
        unsigned present = 0;
        for (const IniKey &k : s.keys) {
            if (!all_digits(k.name)) continue;
            std::string problem;
            auto sub = parse_integer(k.name, false, problem);
            if (!sub || sub->constant.magnitude > n) {
                warn(k.line, where(s) + ": sub-index " + excerpt(k.name) + " beyond CompactSubObj=" + std::to_string(n) +
                                 "; ignored");
                continue;
            }
            const IniKey *&slot = keys[sub->constant.magnitude];
            if (slot) {
                warn(k.line, where(s) + ": sub-index " + std::to_string(sub->constant.magnitude) +
                                 " appears twice (first at line " + std::to_string(slot->line) + "); the first is taken");
                continue;
            }
            slot = &k;
            ++present;
        }
        if (const IniKey *k = given(s, "NrOfEntries")) {
            std::string problem;
            const auto stated = parse_number(*k, 0, 256, problem);
            if (!stated) warn(k->line, problem + "; the entries present are taken");
            else if (*stated != present)
                warn(k->line, "NrOfEntries=" + std::to_string(*stated) + " but " + where(s) + " has " +
                                  std::to_string(present) + (present == 1 ? " entry" : " entries") +
                                  "; the entries present are taken");
        }
        return keys;
    }

    // A value of a key for its type; nothing when not given, and `ok`
    // cleared (with an error) when it cannot be read.
    std::optional<Value> value(const IniKey &k, const BasicType &type, std::string_view what, bool &ok) {
        std::string_view written = k.value; // VISIBLE_STRING: the file's bytes as they are
        std::string converted;
        if (type.kind == TypeKind::unicode_string) {
            converted = text(written);
            written = converted;
        } else if (type.kind != TypeKind::visible_string) {
            written = without_comment(written);
        }
        if (written.empty() && type.numeric()) return std::nullopt; // empty: not given
        const std::string label = std::string(what) + "=" + excerpt(written);
        if (type.kind == TypeKind::domain && !written.empty() && written.front() == '@') {
            const std::string_view bytes = written.substr(1);
            warn(k.line, label + " of a DOMAIN taken as the " + std::to_string(bytes.size()) + " bytes of the text after '@'");
            return Value::of_bytes(written, k.line, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        }
        if (type.kind == TypeKind::domain && odd_zero(written)) {
            warn(k.line, label + " of a DOMAIN taken as empty");
            return Value::of_bytes(written, k.line, {});
        }
        std::string problem;
        auto v = Value::parse(type, written, k.line, problem);
        if (!v) {
            error(k.line, std::string(what) + ": " + problem);
            ok = false;
        }
        return v;
    }

    // A sub-object's section: a VAR, or a DOMAIN (ObjectType=0x2).
    std::optional<SubObject> sub_entry(const IniSection &s, uint16_t index, uint8_t sub) {
        bool domain = false;
        if (const IniKey *k = given(s, "ObjectType")) {
            const auto type = number(*k, 0, 0xFF);
            if (!type) return std::nullopt;
            if (*type == 0x2) domain = true;
            else if (*type != 0x7)
                warn(k->line, "ObjectType " + excerpt(without_comment(k->value)) + " of a sub-object taken as VAR 0x7");
        }
        return entry(s, index, sub, domain);
    }

    // One entry from the keys of a section; nothing when it cannot be read
    // (its errors kept).
    std::optional<SubObject> entry(const IniSection &s, uint16_t index, uint8_t sub, bool domain_object) {
        const std::size_t errors_before = errors_.size();
        SubObject e;
        e.index = index;
        e.sub = sub;
        e.line = s.line;
        if (const IniKey *k = required(s, "ParameterName")) e.name = text(k->value);

        const IniKey *type_key = given(s, "DataType");
        if (!type_key && !domain_object) error(s.line, where(s) + " has no DataType");
        if (type_key) {
            if (const auto code = number(*type_key, 0, 0xFFFF)) {
                e.type = basic_type(static_cast<uint16_t>(*code));
                if (!e.type)
                    error(type_key->line, "DataType " + hex4(static_cast<unsigned>(*code)) +
                                              " is not a basic data type (BOOLEAN 0x0001 .. UNSIGNED64 0x001B)");
            }
        } else if (domain_object) {
            e.type = basic_type(0x000F);
        }
        if (const IniKey *access = required(s, "AccessType")) {
            const auto a = access_from(without_comment(access->value));
            if (!a) error(access->line, "AccessType " + excerpt(access->value) + " is not one of ro, wo, rw, rwr, rww, const");
            else e.access = *a;
        }
        if (const IniKey *k = given(s, "PDOMapping")) {
            if (const auto v = number(*k, 0, 1)) e.pdo_mapping = *v != 0;
        }
        if (const IniKey *k = given(s, "ObjFlags")) {
            if (const auto v = number(*k, 0, 0xFFFFFFFF)) e.obj_flags = static_cast<uint32_t>(*v);
        }
        if (const IniKey *k = key(s, "Denotation")) e.denotation = text(k->value);
        bool ok = true;
        if (e.type) {
            if (const IniKey *k = key(s, "DefaultValue")) e.default_value = value(*k, *e.type, "DefaultValue", ok);
            if (const IniKey *k = key(s, "ParameterValue")) e.parameter_value = value(*k, *e.type, "ParameterValue", ok);
            for (auto [name, limit] : {std::pair{"LowLimit", &e.low_limit}, std::pair{"HighLimit", &e.high_limit}}) {
                const IniKey *k = given(s, name);
                if (!k) continue;
                if (!e.type->numeric()) {
                    warn(k->line, std::string(name) + " ignored: " + std::string(e.type->name) + " has no order");
                    continue;
                }
                *limit = value(*k, *e.type, name, ok);
            }
        }
        for (const IniKey &k : s.keys)
            if (!one_of(entry_keys, k.name)) e.other_keys.emplace_back(text(k.name), text(k.value));
        if (!ok || errors_.size() > errors_before) return std::nullopt;
        check_limits(e);
        return e;
    }

    // Values outside the limits are kept (a device may hold them); they are
    // worth a warning.
    static int order(const SubObject &e, const Value &a, const Value &b) {
        constexpr uint8_t node = 1;
        return compare_values(*e.type, a.bytes(node), b.bytes(node)).value_or(0);
    }
    void check_limits(const SubObject &e) {
        if (e.low_limit && e.high_limit && order(e, *e.low_limit, *e.high_limit) > 0)
            warn(e.high_limit->line(), "HighLimit " + e.high_limit->text() + " is below LowLimit " + e.low_limit->text());
        for (const auto *v : {&e.default_value, &e.parameter_value})
            if (*v) check_value(e, **v);
    }
    void check_value(const SubObject &e, const Value &v) {
        if (e.low_limit && order(e, v, *e.low_limit) < 0)
            warn(v.line(), v.text() + " is below LowLimit " + e.low_limit->text());
        if (e.high_limit && order(e, v, *e.high_limit) > 0)
            warn(v.line(), v.text() + " is above HighLimit " + e.high_limit->text());
    }

    // ---- Other sections -----------------------------------------------------

    // A missing DummyNNNN key means that type is not supported.
    void read_dummy_usage() {
        const IniSection *s = section_named("dummyusage");
        if (!s) return;
        for (uint16_t type = 1; type < 8; ++type) {
            char name[16];
            std::snprintf(name, sizeof name, "Dummy%04X", type);
            if (const IniKey *k = given(*s, name)) {
                if (const auto v = number(*k, 0, 1)) sheet_.dummies_[type] = *v != 0;
            }
        }
    }

    // A NodeID that is no node id does not keep the file from being used for
    // the node it is given for.
    void read_commissioning() {
        const IniSection *s = section_named("devicecomissioning");
        if (!s) return;
        if (const IniKey *k = given(*s, "NodeID")) {
            std::string problem;
            if (const auto id = parse_number(*k, 1, 127, problem)) sheet_.node_id_ = static_cast<uint8_t>(*id);
            else warn(k->line, problem + "; ignored (the node id must be given where the file is used)");
        }
    }

    // Empty numbers of [DeviceInfo] are absent; unreadable ones too, with a
    // warning.
    void read_device_info() {
        const IniSection *s = section_named("deviceinfo");
        if (!s) return;
        for (std::string_view name : device_info_numbers) {
            const IniKey *k = given(*s, name);
            if (!k) continue;
            std::string problem;
            if (!parse_number(*k, 0, UINT64_MAX, problem)) warn(k->line, "[DeviceInfo] " + problem + "; taken as absent");
        }
    }

    // Line1..LineN as present; Lines= only counts them.
    void read_comments() {
        const IniSection *s = section_named("comments");
        if (!s) return;
        std::map<uint64_t, const IniKey *> lines;
        for (const IniKey &k : s->keys) {
            if (k.name.size() <= 4 || !iequals(k.name.substr(0, 4), "line") || !all_digits(k.name.substr(4))) continue;
            std::string problem;
            if (auto n = parse_integer(k.name.substr(4), false, problem)) lines.emplace(n->constant.magnitude, &k);
        }
        for (const auto &[n, k] : lines) sheet_.comments_.push_back(text(k->value));
        if (const IniKey *k = given(*s, "Lines")) {
            std::string problem;
            const auto count = parse_number(*k, 0, UINT32_MAX, problem);
            if (!count) warn(k->line, problem + "; the lines present are taken");
            else if (*count != lines.size())
                warn(k->line, "Lines=" + std::to_string(*count) + " but [Comments] has " + std::to_string(lines.size()) +
                                  (lines.size() == 1 ? " line" : " lines") + "; the lines present are taken");
        }
    }

    const IniDocument &doc_;
    std::string_view text_;
    bool windows1252_ = false;
    DataSheet sheet_;
    std::vector<Diagnostic> errors_;
    std::size_t dropped_errors_ = 0, dropped_warnings_ = 0;
    std::map<uint16_t, const IniSection *> object_sections_;
    std::map<uint16_t, std::vector<std::pair<uint8_t, const IniSection *>>> sub_sections_;
    std::map<uint16_t, const IniSection *> name_sections_, value_sections_, denotation_sections_;
    std::map<uint16_t, Listed> listed_;
    std::set<const IniKey *> reported_twice_;
};

ReadResult read_text(std::string_view text, std::string file) {
    IniProblems problems;
    const IniDocument doc = parse_ini(text, problems);
    if (problems.not_text) { // no text file: one error, nothing more to say
        ReadResult result;
        result.error = {std::move(file), problems.errors.back().line, problems.errors.back().problem};
        result.errors = {result.error};
        return result;
    }
    SheetBuilder builder(doc, std::move(file), text);
    builder.take(problems);
    return builder.build();
}

ReadResult read_file(const std::string &path) {
    constexpr long max_size = 64L << 20;
    ReadResult result;
    auto file_error = [&](std::string problem) {
        result.error = {path, 0, std::move(problem)};
        result.errors = {result.error};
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
