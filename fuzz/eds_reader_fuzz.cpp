// The data sheet reader on arbitrary text: it gives a sheet or errors that
// name the file and lines of the text, never crashes; a sheet it gives is
// consistent (lookups find every object, values have their type's size and
// read back from their text) and becomes a simulated device's dictionary
// holding the same values.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "eds/data_sheet.h"
#include "sheet_dictionary.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void check_entry(const eds::SubObject &e, const zsim::device::ObjectDictionary &od, uint8_t node) {
    check(e.type != nullptr);
    const std::vector<uint8_t> bytes = e.initial_bytes(node);
    if (!e.type->variable_size()) check(bytes.size() == e.type->size);
    // The text form of the value reads back to the same bytes.
    std::string problem;
    const auto back = eds::encode_value(*e.type, eds::format_value(*e.type, bytes), node, problem);
    check(back && *back == bytes);
    if (e.type->numeric()) {
        const auto order = eds::compare_values(*e.type, bytes, bytes);
        check(!order || *order == 0);
    }
    const zsim::device::Entry *entry = od.find(e.index, e.sub);
    check(entry != nullptr && entry->value == bytes);
    check(entry->capacity >= bytes.size());
}

} // namespace

// Every diagnostic names the file and a line the text has, in line order
// (those of the whole file, line 0, last).
void check_diagnostics(const std::vector<eds::Diagnostic> &list, unsigned lines) {
    check(list.size() <= eds::max_diagnostics + 1);
    unsigned previous = 1;
    for (const eds::Diagnostic &d : list) {
        check(d.file == "fuzz.eds" && !d.problem.empty() && d.line <= lines);
        check(d.line == 0 || (previous != 0 && d.line >= previous));
        previous = d.line;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const eds::ReadResult r = eds::read_text(text, "fuzz.eds");
    // As many lines as line ends, and one more (find is memchr, not a byte
    // loop the fuzzer instruments).
    unsigned lines = 1;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) ++lines;
    check_diagnostics(r.errors, lines);
    check_diagnostics(r.warnings, lines);
    if (!r.sheet) {
        check(!r.errors.empty() && r.error.text() == r.errors.front().text());
        check(r.error.text().starts_with("fuzz.eds"));
        return 0;
    }
    check(r.errors.empty() && r.warnings.size() == r.sheet->warnings().size());
    const eds::DataSheet &sheet = *r.sheet;
    const uint8_t node = size ? static_cast<uint8_t>(1 + data[0] % 127) : 1;
    const zsim::device::ObjectDictionary od = zsim::device::dictionary_from_sheet(sheet, node);
    unsigned previous_line = 0;
    std::size_t searched = 0; // names are looked up for the first objects only: each look walks them all
    for (const eds::Object &o : sheet.objects()) {
        check(o.line > previous_line); // file order
        previous_line = o.line;
        check(sheet.object(o.index) == &o);
        check(o.single_entry() ? o.subs.size() == 1 : true);
        for (const eds::SubObject &e : o.subs) {
            check(e.index == o.index && sheet.entry(o.index, e.sub) == &e);
            check_entry(e, od, node);
        }
        if (searched++ < 16) {
            const auto named = sheet.find_by_name(o.name);
            check(std::any_of(named.begin(), named.end(),
                              [&](const eds::EntryReference &ref) { return ref.object == &o; }));
        }
        std::string problem;
        const auto found = sheet.lookup(std::to_string(o.index), problem);
        check(found && found->object == &o);
    }
    return 0;
}
