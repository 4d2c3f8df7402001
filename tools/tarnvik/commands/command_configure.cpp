// configure: a node set up from a device configuration file (DCF). Every
// writable entry with a ParameterValue is written by SDO in the file's
// order; a PDO whose parameters change is disabled (bit 31 of its COB-ID
// entry) before the first change and enabled after the last, and a mapping
// is switched off (sub-index 0 = 0) while its entries change, as CiA 301
// devices require. When the node refuses a write, every PDO whose change was
// under way gets back what it held, so it is the old PDO or the new one,
// never a mix. --verify reads the values back.
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "canopen/configuration_order.h"
#include "canopen/frame.h"
#include "canopen/objects.h"
#include "commands/commands.h"
#include "session/data_sheets.h"
#include "command_line/entry_type.h"
#include "command_line/exit_status.h"
#include "command_line/output.h"
#include "session/sdo_transfer.h"
#include "session/session.h"
#include "tarnvik/tarnvik.h"
#include "command_line/value_types.h"

namespace cli {
namespace {

constexpr uint16_t kUnsigned8 = 0x05, kUnsigned32 = 0x07;  // data type codes

using canopen::configuration::ConfigurationStepKind;
using canopen::configuration::Pdo;

// A value of the file to write: the entry and its bytes for the node.
struct FileValue {
    const eds::SubObject *entry;
    std::vector<uint8_t> bytes;
};

// A step of the plan with the file's value it writes, or none.
struct Step {
    ConfigurationStepKind kind;
    uint16_t index;
    uint8_t sub;
    const FileValue *value;
    Pdo pdo{};
};

// The writes of the file in the order they are made.
std::vector<Step> plan(const std::vector<FileValue> &values) {
    std::vector<canopen::configuration::ConfigurationEntry> entries;
    for (const FileValue &value : values) entries.push_back({value.entry->index, value.entry->sub});
    std::vector<Step> steps;
    for (const canopen::configuration::ConfigurationStep &step : canopen::configuration::PlanConfiguration(entries))
        steps.push_back({step.kind, step.index, step.sub, step.value ? &values[*step.value] : nullptr, step.pdo});
    return steps;
}

std::vector<FileValue> values_to_write(const eds::DataSheet &sheet, uint8_t node) {
    std::vector<FileValue> values;
    for (const eds::Object &object : sheet.objects())
        for (const eds::SubObject &entry : object.subs) {
            const uint32_t flags = entry.obj_flags | object.obj_flags;
            if (entry.parameter_value && eds::writable(entry.access) && !(flags & eds::obj_flag_refuse_write_on_download))
                values.push_back({&entry, entry.parameter_value->bytes(node)});
        }
    return values;
}

std::vector<uint8_t> le32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// Values as written: 32-bit unsigned entries of the communication profile
// (COB-IDs, mapping entries) in hex, everything else as read and write show it.
std::string value_text(uint16_t index, const eds::BasicType &type, const std::vector<uint8_t> &bytes) {
    if (index >= canopen::object::kDeviceType && index < canopen::object::kManufacturerArea && type.kind == eds::TypeKind::unsigned_integer &&
        type.size == 4 && bytes.size() == 4)
        return Hex(LittleEndian(bytes.data(), 4), 8);
    return EntryType(type).Format(bytes);
}

class Configuration {
public:
    Configuration(Context &context, uint8_t node, const eds::DataSheet &sheet)
        : context_(context), session_(context.session()), node_(node), sheet_(sheet) {}

    void Run(const std::vector<Step> &steps) {
        for (const Step &step : steps) {
            try {
                run(step);
            } catch (const Failure &failure) {
                // Stopped: the PDOs whose change was under way get back what
                // they held, newest write first.
                std::string restored, left;
                for (const auto &[pdo, writes] : replaced_) {
                    if (!under_way_.count(pdo)) continue;
                    const bool whole = put_back(writes);
                    (whole ? restored : left) += ((whole ? restored : left).empty() ? "" : ", ") + pdo.name();
                }
                std::string what = failure.what();
                if (!restored.empty()) what += "; put back as they were: " + restored;
                if (!left.empty()) what += "; could not be put back: " + left;
                Fail(failure.status(), what);
            }
        }
    }

    size_t written() const { return written_; }

private:
    const eds::BasicType &type_of(uint16_t index, uint8_t sub, uint16_t fallback) const {
        if (const eds::SubObject *entry = sheet_.entry(index, sub)) return *entry->type;
        return *eds::basic_type(fallback);
    }

    std::string name_of(uint16_t index, uint8_t sub) const {
        const eds::SubObject *entry = sheet_.entry(index, sub);
        return entry ? entry->name : "";
    }

    std::optional<uint32_t> read_number(uint16_t index, uint8_t sub) {
        uint32_t abort_code = 0;
        const uint32_t value = ReadNumber(session_, node_, index, sub, &abort_code);
        if (abort_code) return std::nullopt;
        return value;
    }

    // What a write of a PDO parameter replaced: written back when the
    // configuration stops before the PDO is valid again.
    struct Replaced {
        uint16_t index;
        uint8_t sub;
        std::vector<uint8_t> bytes;
    };

    bool put_back(const std::vector<Replaced> &writes) {
        bool whole = true;
        for (auto write = writes.rbegin(); write != writes.rend(); ++write) {
            try {
                DownloadObject(session_, node_, write->index, write->sub, write->bytes, BlockUse::Never, "");
            } catch (const Failure &) {
                whole = false;
            }
        }
        return whole;
    }

    void write(uint16_t index, uint8_t sub, const eds::BasicType &type, const std::vector<uint8_t> &bytes,
               const char *step, const std::string &note) {
        const std::string name = name_of(index, sub);
        if (const auto parameter = canopen::configuration::PdoParameterOf(index)) {
            // PDO parameters are numbers of up to 4 bytes.
            under_way_.insert(parameter->pdo);
            if (const auto held = read_number(index, sub)) {
                std::vector<uint8_t> old = le32(*held);
                old.resize(std::min<size_t>(4, std::max<size_t>(1, type.size ? type.size : bytes.size())));
                pending_ = Replaced{index, sub, old};
            }
        }
        DownloadObject(session_, node_, index, sub, bytes, BlockUse::Auto, name.empty() ? "" : "\"" + name + "\"");
        if (pending_) {
            replaced_[canopen::configuration::PdoParameterOf(index)->pdo].push_back(*pending_);
            pending_.reset();
        }
        ++written_;
        std::string line = EntryText(index, sub) + "  " + (name.empty() ? "" : name + " ") + "= " +
                           value_text(index, type, bytes);
        if (!note.empty()) line += "  (" + note + ")";
        JsonObject object;
        object.Number("node", node_).Number("index", index).Number("sub", sub);
        if (!name.empty()) object.Text("name", name);
        const EntryType entry_type(type);
        object.Text("type", entry_type.name()).Add("value", entry_type.Json(bytes)).Text("data", HexString(bytes));
        object.Text("step", step);
        context_.out.Record(line, object);
    }

    void run(const Step &step) {
        switch (step.kind) {
        case ConfigurationStepKind::Write:
            write(step.index, step.sub, *step.value->entry->type, step.value->bytes, "write", "");
            return;
        case ConfigurationStepKind::Disable: {
            // A COB-ID entry the file makes unwritable cannot be switched.
            if (const eds::SubObject *entry = sheet_.entry(step.index, step.sub); entry && !eds::writable(entry->access))
                return;
            const auto cob_id = read_number(step.index, step.sub);
            if (!cob_id) return;  // no such PDO: the writes meet the node's abort
            original_cob_id_[step.pdo] = *cob_id;
            if (*cob_id & canopen::kCobIdInvalid) return;
            write(step.index, step.sub, type_of(step.index, step.sub, kUnsigned32), le32(*cob_id | canopen::kCobIdInvalid),
                  "disable", step.pdo.name() + " disabled");
            disabled_[step.pdo] = *cob_id;
            return;
        }
        case ConfigurationStepKind::MappingOff: {
            if (!step.value)
                if (const auto count = read_number(step.index, 0)) original_count_[step.index] = static_cast<uint8_t>(*count);
            write(step.index, 0, type_of(step.index, 0, kUnsigned8), {0}, "mapping off", "mapping off");
            return;
        }
        case ConfigurationStepKind::MappingCount: {
            if (step.value) {
                write(step.index, 0, *step.value->entry->type, step.value->bytes, "write", "mapping on");
            } else if (const auto found = original_count_.find(step.index); found != original_count_.end()) {
                write(step.index, 0, type_of(step.index, 0, kUnsigned8), {found->second}, "mapping count",
                      "mapping on, count as it was");
            }
            return;
        }
        case ConfigurationStepKind::Enable: {
            const auto original = original_cob_id_.find(step.pdo);
            std::vector<uint8_t> bytes;
            if (step.value) bytes = step.value->bytes;
            else if (disabled_.count(step.pdo)) bytes = le32(original->second);
            else return;  // neither changed nor disabled
            const uint32_t cob_id = static_cast<uint32_t>(LittleEndian(bytes.data(), bytes.size()));
            const bool valid = !(cob_id & canopen::kCobIdInvalid);
            const eds::BasicType &type = step.value ? *step.value->entry->type : type_of(step.index, step.sub, kUnsigned32);
            write(step.index, step.sub, type, bytes, step.value ? "write" : "enable",
                  step.pdo.name() + (valid ? " enabled" : " not valid"));
            disabled_.erase(step.pdo);
            under_way_.erase(step.pdo);  // its change is complete
            return;
        }
        }
    }

    Context &context_;
    Session &session_;
    uint8_t node_;
    const eds::DataSheet &sheet_;
    std::map<Pdo, uint32_t> original_cob_id_;
    std::map<Pdo, uint32_t> disabled_;  // by this configuration, not yet enabled again
    std::map<uint16_t, uint8_t> original_count_;
    std::set<Pdo> under_way_;                   // PDOs changed and not yet valid again
    std::map<Pdo, std::vector<Replaced>> replaced_;
    std::optional<Replaced> pending_;           // of the write being made
    size_t written_ = 0;
};

// Reads every written value back; the differences are listed and fail the
// command at the end.
void verify(Context &context, uint8_t node, const std::vector<FileValue> &values) {
    Session &session = context.session();
    session.AddNode(node, true);
    size_t checked = 0, differing = 0, unreadable = 0;
    for (const FileValue &value : values) {
        const eds::SubObject &entry = *value.entry;
        if (!eds::readable(entry.access)) {
            ++unreadable;
            continue;
        }
        ++checked;
        const std::string where = EntryText(entry.index, entry.sub) + "  " + entry.name;
        JsonObject object;
        object.Number("node", node).Number("index", entry.index).Number("sub", entry.sub).Text("name", entry.name);
        object.Text("verify", "differs").Text("expected", HexString(value.bytes));
        std::vector<uint8_t> held;
        try {
            held = UploadObject(session, node, entry.index, entry.sub, BlockUse::Auto,
                                entry.type->kind == eds::TypeKind::domain, "\"" + entry.name + "\"");
        } catch (const Failure &failure) {
            if (failure.status() != Exit::Abort) throw;
            ++differing;
            context.out.Record(where + ": not read back: " + failure.what(), object.Text("error", failure.what()));
            continue;
        }
        if (held == value.bytes) continue;
        ++differing;
        const bool fits = entry.type->size == 0 || held.size() == entry.type->size;
        const std::string held_text = fits ? value_text(entry.index, *entry.type, held) : HexString(held) + " (" +
                                                                                std::to_string(held.size()) + " bytes)";
        context.out.Record(where + ": wrote " + value_text(entry.index, *entry.type, value.bytes) + ", the node holds " + held_text,
                           object.Text("held", HexString(held)));
    }
    if (differing)
        Fail(Exit::Failed, "verify: " + std::to_string(differing) + " of " + std::to_string(checked) +
                               " values differ on node " + std::to_string(node));
    std::string line = "verified " + std::to_string(checked) + " values";
    if (unreadable) line += " (" + std::to_string(unreadable) + " write-only not read back)";
    JsonObject object;
    object.Number("node", node).Number("verified", checked).Number("write_only", unreadable);
    context.out.Record(line, object);
}

} // namespace

void RunConfigure(Context &context) {
    ExpectWords(context, 2, 2);
    const uint8_t node = ParseNodeId(context.words[0]);
    const auto sheet = context.sheets.Read(context.words[1], context.out);
    if (sheet->node_id() && *sheet->node_id() != node)
        context.out.Note(sheet->file() + " is for node " + std::to_string(*sheet->node_id()) + "; configuring node " +
                         std::to_string(node));
    const std::vector<FileValue> values = values_to_write(*sheet, node);
    if (values.empty()) {
        context.out.TextLine("nothing to write: no writable entry of " + sheet->file() + " has a ParameterValue");
        return;
    }
    const std::vector<Step> steps = plan(values);
    Session &session = context.session();
    session.AddNode(node, true);
    Configuration configuration(context, node, *sheet);
    // The master learns the node's identifiers anew when it is next used.
    const auto forget = [&] {
        DOV_RemoveNode(session.pa(), node);
        session.ForgetNode(node);
    };
    try {
        configuration.Run(steps);
    } catch (const Failure &) {
        forget();
        throw;
    }
    forget();
    context.out.TextLine("wrote " + std::to_string(configuration.written()) + " values to node " + std::to_string(node) +
                         " from " + sheet->file());
    if (context.args.has("verify")) verify(context, node, values);
}

} // namespace cli
