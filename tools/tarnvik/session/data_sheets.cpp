#include "session/data_sheets.h"

#include <algorithm>
#include <cctype>

#include "command_line/arguments.h"
#include "command_line/exit_status.h"
#include "command_line/output.h"

namespace cli {
namespace {

// "NODES=FILE": the node list and the file; "FILE" alone when the text
// before the first '=' is no node list (or there is no '=').
struct NodesAndFile {
    std::string nodes;  // empty when not given
    std::string path;
};

NodesAndFile split_assignment(const std::string &text) {
    const size_t equals = text.find('=');
    if (equals != std::string::npos && equals > 0) {
        const std::string head = text.substr(0, equals);
        const bool node_list = std::all_of(head.begin(), head.end(), [](unsigned char c) {
            return std::isxdigit(c) || c == 'x' || c == 'X' || c == ',' || c == '-';
        });
        if (node_list) return {head, text.substr(equals + 1)};
    }
    return {"", text};
}

// Each file of the options read once, for all the nodes it names.
class SheetCache {
public:
    SheetCache(const DataSheets &sheets, Output &out) : sheets_(sheets), out_(out) {}
    std::shared_ptr<const eds::DataSheet> Get(const std::string &path) {
        auto &sheet = read_[path];
        if (!sheet) sheet = sheets_.Read(path, out_);
        return sheet;
    }

private:
    const DataSheets &sheets_;
    Output &out_;
    std::map<std::string, std::shared_ptr<const eds::DataSheet>> read_;
};

} // namespace

std::shared_ptr<const eds::DataSheet> DataSheets::Read(const std::string &path, Output &out) const {
    if (path.empty()) UsageError("missing data sheet file name");
    eds::ReadResult result = eds::read_file(path);
    if (!result.sheet) {
        for (std::size_t i = 0; i + 1 < result.errors.size(); ++i) out.Note(result.errors[i].text());
        DataSheetError(result.errors.empty() ? result.error.text() : result.errors.back().text());
    }
    {
        std::lock_guard lock(mutex_);
        for (const eds::Diagnostic &warning : result.sheet->warnings())
            if (warned_.insert(warning.text()).second) out.Note("warning: " + warning.text());
    }
    return std::make_shared<const eds::DataSheet>(std::move(*result.sheet));
}

const eds::DataSheet *DataSheets::Of(uint8_t node) const {
    const auto found = sheets_.find(node);
    return found == sheets_.end() ? nullptr : found->second.get();
}

void LoadDataSheetOptions(const Arguments &args, const std::vector<uint8_t> &sim_ids, Output &out, DataSheets &sheets,
                          std::vector<SimFileNode> &sim_files) {
    SheetCache cache(sheets, out);
    std::map<uint8_t, bool> named_by_eds;
    for (const std::string &text : args.values("eds")) {
        const NodesAndFile assignment = split_assignment(text);
        if (assignment.nodes.empty()) UsageError("bad --eds '" + text + "': write NODE=FILE, e.g. --eds 5=drive.eds");
        const std::vector<uint8_t> nodes = ParseNodeList(assignment.nodes, "--eds node list");
        const auto sheet = cache.Get(assignment.path);
        for (uint8_t node : nodes) {
            sheets.Set(node, sheet);
            named_by_eds[node] = true;
        }
    }
    std::vector<bool> simulated(128, false);
    for (uint8_t id : sim_ids) simulated[id] = true;
    for (const std::string &text : args.values("sim-node")) {
        const NodesAndFile assignment = split_assignment(text);
        const auto sheet = cache.Get(assignment.path);
        std::vector<uint8_t> nodes;
        if (assignment.nodes.empty() || assignment.nodes == "0") {
            // A DCF says which node it configures.
            if (!sheet->node_id())
                DataSheetError("--sim-node " + text + ": " + assignment.path +
                           " gives no NodeID ([DeviceComissioning]); write --sim-node NODE=" + assignment.path);
            nodes.push_back(*sheet->node_id());
        } else {
            nodes = ParseNodeList(assignment.nodes, "--sim-node node list");
        }
        for (uint8_t node : nodes) {
            if (simulated[node]) UsageError("node " + std::to_string(node) + " is simulated twice");
            simulated[node] = true;
            sim_files.push_back({node, assignment.path});
            if (!named_by_eds.count(node)) sheets.Set(node, sheet);
        }
    }
}

} // namespace cli
