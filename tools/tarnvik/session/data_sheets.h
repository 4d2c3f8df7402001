// The data sheets (EDS/DCF) the tool knows nodes by: --eds NODES=FILE, and
// the files of the devices simulated from data sheets (--sim-node
// NODES=FILE), so that commands name objects and take their types from the
// file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "eds/data_sheet.h"

namespace cli {

class Arguments;
class Output;

class DataSheets {
public:
    void Set(uint8_t node, std::shared_ptr<const eds::DataSheet> sheet) { sheets_[node] = std::move(sheet); }
    // The node's data sheet, or null.
    const eds::DataSheet *Of(uint8_t node) const;

    // Reads a data sheet. Its warnings go to standard error as notes, each
    // once in a run (a shell may read a file again); a file that cannot be
    // read is a usage failure: every error a note "file:line: problem", the
    // last one the failure's message. Safe from any thread.
    std::shared_ptr<const eds::DataSheet> Read(const std::string &path, Output &out) const;

private:
    std::map<uint8_t, std::shared_ptr<const eds::DataSheet>> sheets_;
    mutable std::mutex mutex_;
    mutable std::set<std::string> warned_;
};

// A device simulated from a data sheet.
struct SimFileNode {
    uint8_t id;
    std::string path;
};

// The --eds and --sim-node options of a command line: the data sheets by
// node (a --sim-node file also names its node's objects, unless --eds gives
// another file for it) and the devices to simulate. Each file is read once.
// `sim_ids` are the --sim-nodes devices, which a --sim-node id must not repeat.
void LoadDataSheetOptions(const Arguments &args, const std::vector<uint8_t> &sim_ids, Output &out, DataSheets &sheets,
                          std::vector<SimFileNode> &sim_files);

} // namespace cli
