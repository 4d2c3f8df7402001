// eds: data sheets (EDS/DCF) without a bus. check lists every warning and
// error of each file as FILE:LINE: warning|error: problem; show prints the
// objects of a file as a table.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "command_line/exit_status.h"
#include "command_line/output.h"
#include "commands/commands.h"
#include "session/data_sheets.h"

namespace cli {
namespace {

struct Said {
    const eds::Diagnostic *diagnostic;
    const char *severity;
};

// Errors and warnings together in line order, those of the file as a
// whole last.
std::vector<Said> in_line_order(const eds::ReadResult &result) {
    std::vector<Said> all;
    for (const eds::Diagnostic &d : result.errors) all.push_back({&d, "error"});
    for (const eds::Diagnostic &d : result.warnings) all.push_back({&d, "warning"});
    auto key = [](const Said &s) { return s.diagnostic->line == 0 ? UINT32_MAX : s.diagnostic->line; };
    std::stable_sort(all.begin(), all.end(), [&](const Said &a, const Said &b) { return key(a) < key(b); });
    return all;
}

std::string count_text(size_t n, const char *what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

void check(Context &context) {
    if (context.words.size() < 2) UsageError("missing arguments: eds check FILE...");
    size_t refused = 0;
    for (size_t i = 1; i < context.words.size(); ++i) {
        const std::string &path = context.words[i];
        const eds::ReadResult result = eds::read_file(path);
        for (const Said &said : in_line_order(result)) {
            const eds::Diagnostic &d = *said.diagnostic;
            const std::string where = d.line ? d.file + ":" + std::to_string(d.line) : d.file;
            JsonObject object;
            object.Text("file", d.file).Number("line", d.line).Text("severity", said.severity).Text("problem", d.problem);
            context.out.Record(where + ": " + said.severity + ": " + d.problem, object);
        }
        JsonObject summary;
        summary.Text("file", path).Bool("loads", result.sheet.has_value());
        std::string text = path + ": ";
        if (result.sheet) {
            summary.Number("objects", result.sheet->objects().size());
            text += "loads: " + count_text(result.sheet->objects().size(), "object") + ", ";
        } else {
            ++refused;
            text += "cannot be read: " + count_text(result.errors.size(), "error") + ", ";
        }
        summary.Number("errors", result.errors.size()).Number("warnings", result.warnings.size());
        context.out.Record(text + count_text(result.warnings.size(), "warning"), summary);
    }
    if (refused)
        Fail(Exit::Failed, std::to_string(refused) + " of " + std::to_string(context.words.size() - 1) +
                               (context.words.size() == 2 ? " data sheet cannot be read" : " data sheets cannot be read"));
}

// A value in a table cell: long ones (domains, texts) cut short.
std::string cell(const std::string &text) {
    constexpr size_t kMaxCell = 40;
    return text.size() <= kMaxCell ? text : text.substr(0, kMaxCell - 3) + "...";
}

// One row of the table: an entry, or the heading of an ARRAY or RECORD.
struct Row {
    std::string index, sub, name, type, access, value_default, value, pdo;
};

void show(Context &context) {
    ExpectWords(context, 2, 3);
    const auto sheet = context.sheets.Read(context.words[1], context.out);
    std::vector<const eds::Object *> objects;
    const eds::SubObject *only = nullptr;
    if (context.words.size() == 3) {
        std::string problem;
        const auto found = sheet->lookup(context.words[2], problem);
        if (!found) DataSheetError(problem);
        objects.push_back(found->object);
        if (found->entry && !found->object->single_entry()) only = found->entry;
    } else {
        for (const eds::Object &o : sheet->objects()) objects.push_back(&o);
    }
    bool any_value = false;
    for (const eds::Object *o : objects)
        for (const eds::SubObject &e : o->subs) any_value = any_value || e.parameter_value.has_value();

    std::vector<Row> rows = {{"INDEX", "SUB", "NAME", "TYPE", "ACCESS", "DEFAULT", "VALUE", "PDO"}};
    for (const eds::Object *o : objects) {
        const std::string index = Hex(o->index, 4);
        if (!o->single_entry() && !only)
            rows.push_back({index, "", o->name, std::string(eds::object_type_name(o->type)), "", "", "", ""});
        for (const eds::SubObject &e : o->subs) {
            if (only && &e != only) continue;
            const std::string default_text = e.default_value ? cell(e.default_value->text()) : "";
            const std::string value_text = e.parameter_value ? cell(e.parameter_value->text()) : "";
            rows.push_back({index, o->single_entry() ? "" : std::to_string(e.sub), e.name, std::string(e.type->name),
                            std::string(eds::access_name(e.access)), default_text, value_text,
                            e.pdo_mapping ? "yes" : "no"});
            JsonObject object;
            object.Number("index", e.index).Number("sub", e.sub).Text("name", e.name).Text("object", o->name);
            object.Text("object_type", std::string(eds::object_type_name(o->type)));
            object.Text("type", std::string(e.type->name)).Number("data_type", e.type->code);
            object.Text("access", std::string(eds::access_name(e.access))).Bool("pdo_mapping", e.pdo_mapping);
            if (e.default_value) object.Text("default", e.default_value->text());
            if (e.parameter_value) object.Text("value", e.parameter_value->text());
            if (e.low_limit) object.Text("low_limit", e.low_limit->text());
            if (e.high_limit) object.Text("high_limit", e.high_limit->text());
            if (context.out.json()) context.out.Record("", object);
        }
    }
    if (context.out.json()) return;
    // Columns as wide as their widest cell; VALUE only for a DCF's values.
    size_t width[8] = {};
    auto cells = [&](const Row &r) {
        return std::vector<const std::string *>{&r.index, &r.sub, &r.name, &r.type, &r.access, &r.value_default,
                                                &r.value, &r.pdo};
    };
    for (const Row &r : rows) {
        const auto c = cells(r);
        for (size_t i = 0; i < c.size(); ++i) width[i] = std::max(width[i], c[i]->size());
    }
    for (const Row &r : rows) {
        std::string line;
        const auto c = cells(r);
        for (size_t i = 0; i < c.size(); ++i) {
            if (i == 6 && !any_value) continue;
            if (!line.empty()) line += "  ";
            line += *c[i];
            if (i + 1 < c.size()) line += std::string(width[i] - c[i]->size(), ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        context.out.TextLine(line);
    }
}

} // namespace

void RunEds(Context &context) {
    if (context.words.empty()) UsageError("missing arguments: eds check FILE... | eds show FILE [OBJECT]");
    if (context.words[0] == "check") return check(context);
    if (context.words[0] == "show") return show(context);
    UsageError("unknown eds command '" + context.words[0] + "': check or show");
}

} // namespace cli
