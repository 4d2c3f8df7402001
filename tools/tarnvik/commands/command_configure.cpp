// configure: a node set up from a device configuration file (DCF). Every
// writable entry with a ParameterValue is written by SDO in the file's
// order; a PDO whose parameters change is disabled (bit 31 of its COB-ID
// entry) before the first change and enabled after the last, and a mapping
// is switched off (sub-index 0 = 0) while its entries change, as CiA 301
// devices require. --verify reads the values back.
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "decoding/canopen_ids.h"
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

// One PDO of the node: its number from 0 and its direction.
struct Pdo {
    bool transmit;
    unsigned number;
    bool operator<(const Pdo &other) const {
        return transmit != other.transmit ? transmit < other.transmit : number < other.number;
    }
    uint16_t communication() const {
        return static_cast<uint16_t>((transmit ? canopen::kTxPdoCommunication : canopen::kRxPdoCommunication) + number);
    }
    std::string name() const { return (transmit ? "TPDO" : "RPDO") + std::to_string(number + 1); }
};

// The PDO whose communication or mapping parameters `index` holds.
struct PdoParameter {
    Pdo pdo;
    bool mapping;
};

std::optional<PdoParameter> pdo_parameter(uint16_t index) {
    struct Base {
        uint16_t index;
        bool transmit, mapping;
    };
    static constexpr Base kBases[] = {{canopen::kRxPdoCommunication, false, false},
                                      {canopen::kRxPdoMapping, false, true},
                                      {canopen::kTxPdoCommunication, true, false},
                                      {canopen::kTxPdoMapping, true, true}};
    for (const Base &base : kBases)
        if (index >= base.index && index < base.index + canopen::kPdoParameterRange)
            return PdoParameter{{base.transmit, static_cast<unsigned>(index - base.index)}, base.mapping};
    return std::nullopt;
}

// A value of the file to write: the entry and its bytes for the node.
struct FileValue {
    const eds::SubObject *entry;
    std::vector<uint8_t> bytes;
};

enum class StepKind {
    Write,        // a value of the file
    Disable,      // the PDO's COB-ID entry with bit 31 set
    MappingOff,   // the mapping's sub-index 0 set to 0
    MappingCount, // the mapping's count: the file's, or the one it had
    Enable        // the PDO's COB-ID entry: the file's, or the one it had
};

struct Step {
    StepKind kind;
    uint16_t index;
    uint8_t sub;
    const FileValue *value;  // the file's value, or null
    Pdo pdo{};
};

// The writes of the file in the order they are made.
std::vector<Step> plan(const std::vector<FileValue> &values) {
    // Where the changes of each PDO and of each mapping's entries end, and
    // the file's COB-ID and mapping count, which are written at those ends.
    std::map<Pdo, size_t> last_of_pdo;
    std::map<uint16_t, size_t> last_mapping_entry;
    std::map<Pdo, const FileValue *> cob_id_of;
    std::map<uint16_t, const FileValue *> count_of;
    for (size_t i = 0; i < values.size(); ++i) {
        const eds::SubObject &entry = *values[i].entry;
        const auto parameter = pdo_parameter(entry.index);
        if (!parameter) continue;
        last_of_pdo[parameter->pdo] = i;
        if (!parameter->mapping && entry.sub == canopen::kPdoCobIdSub) cob_id_of[parameter->pdo] = &values[i];
        if (parameter->mapping && entry.sub == 0) count_of[entry.index] = &values[i];
        if (parameter->mapping && entry.sub > 0) last_mapping_entry[entry.index] = i;
    }
    std::vector<Step> steps;
    std::set<Pdo> disabled;
    std::set<uint16_t> mapping_off;
    for (size_t i = 0; i < values.size(); ++i) {
        const FileValue &value = values[i];
        const eds::SubObject &entry = *value.entry;
        const auto parameter = pdo_parameter(entry.index);
        if (!parameter) {
            steps.push_back({StepKind::Write, entry.index, entry.sub, &value});
            continue;
        }
        const Pdo pdo = parameter->pdo;
        if (disabled.insert(pdo).second)
            steps.push_back({StepKind::Disable, pdo.communication(), canopen::kPdoCobIdSub, nullptr, pdo});
        const bool mapping_entries = parameter->mapping && last_mapping_entry.count(entry.index);
        if (parameter->mapping && entry.sub > 0) {
            if (mapping_off.insert(entry.index).second)
                steps.push_back({StepKind::MappingOff, entry.index, 0, count_of[entry.index], pdo});
            steps.push_back({StepKind::Write, entry.index, entry.sub, &value, pdo});
            if (last_mapping_entry[entry.index] == i)
                steps.push_back({StepKind::MappingCount, entry.index, 0, count_of[entry.index], pdo});
        } else if (!(mapping_entries && entry.sub == 0) &&
                   !(!parameter->mapping && entry.sub == canopen::kPdoCobIdSub)) {
            steps.push_back({StepKind::Write, entry.index, entry.sub, &value, pdo});
        }
        if (last_of_pdo[pdo] == i)
            steps.push_back({StepKind::Enable, pdo.communication(), canopen::kPdoCobIdSub, cob_id_of[pdo], pdo});
    }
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
    constexpr uint16_t kCommunicationProfile = 0x1000, kManufacturerArea = 0x2000;
    if (index >= kCommunicationProfile && index < kManufacturerArea && type.kind == eds::TypeKind::unsigned_integer &&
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
                // Stopped: the PDOs disabled so far stay so.
                std::string left;
                for (const auto &[pdo, cob_id] : disabled_) left += (left.empty() ? "" : ", ") + pdo.name();
                if (left.empty()) throw;
                Fail(failure.status(), failure.what() + std::string("; left disabled: ") + left);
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

    void write(uint16_t index, uint8_t sub, const eds::BasicType &type, const std::vector<uint8_t> &bytes,
               const char *step, const std::string &note) {
        const std::string name = name_of(index, sub);
        DownloadObject(session_, node_, index, sub, bytes, BlockUse::Auto, name.empty() ? "" : "\"" + name + "\"");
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
        case StepKind::Write:
            write(step.index, step.sub, *step.value->entry->type, step.value->bytes, "write", "");
            return;
        case StepKind::Disable: {
            // A COB-ID entry the file makes unwritable cannot be switched.
            if (const eds::SubObject *entry = sheet_.entry(step.index, step.sub); entry && !eds::writable(entry->access))
                return;
            const auto cob_id = read_number(step.index, step.sub);
            if (!cob_id) return;  // no such PDO: the writes meet the node's abort
            original_cob_id_[step.pdo] = *cob_id;
            if (*cob_id & canopen::kPdoInvalid) return;
            write(step.index, step.sub, type_of(step.index, step.sub, kUnsigned32), le32(*cob_id | canopen::kPdoInvalid),
                  "disable", step.pdo.name() + " disabled");
            disabled_[step.pdo] = *cob_id;
            return;
        }
        case StepKind::MappingOff: {
            if (!step.value)
                if (const auto count = read_number(step.index, 0)) original_count_[step.index] = static_cast<uint8_t>(*count);
            write(step.index, 0, type_of(step.index, 0, kUnsigned8), {0}, "mapping off", "mapping off");
            return;
        }
        case StepKind::MappingCount: {
            if (step.value) {
                write(step.index, 0, *step.value->entry->type, step.value->bytes, "write", "mapping on");
            } else if (const auto found = original_count_.find(step.index); found != original_count_.end()) {
                write(step.index, 0, type_of(step.index, 0, kUnsigned8), {found->second}, "mapping count",
                      "mapping on, count as it was");
            }
            return;
        }
        case StepKind::Enable: {
            const auto original = original_cob_id_.find(step.pdo);
            std::vector<uint8_t> bytes;
            if (step.value) bytes = step.value->bytes;
            else if (disabled_.count(step.pdo)) bytes = le32(original->second);
            else return;  // neither changed nor disabled
            const uint32_t cob_id = static_cast<uint32_t>(LittleEndian(bytes.data(), bytes.size()));
            const bool valid = !(cob_id & canopen::kPdoInvalid);
            const eds::BasicType &type = step.value ? *step.value->entry->type : type_of(step.index, step.sub, kUnsigned32);
            write(step.index, step.sub, type, bytes, step.value ? "write" : "enable",
                  step.pdo.name() + (valid ? " enabled" : " not valid"));
            disabled_.erase(step.pdo);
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
    const auto sheet = ReadDataSheet(context.words[1], context.out);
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
