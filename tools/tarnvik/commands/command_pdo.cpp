// pdo: a node's PDOs listed and mapped, PDOs sent, and received PDOs shown
// decoded by their mapping.
#include <cstdio>
#include <map>
#include <optional>

#include "commands/commands.h"
#include "session/data_sheets.h"
#include "command_line/exit_status.h"
#include "command_line/output.h"
#include "commands/pdo_parameters.h"
#include "session/session.h"
#include "tarnvik/tarnvik.h"
#include "command_line/value_types.h"

namespace cli {
namespace {

constexpr uint8_t kReceive = 0, kTransmit = 1;  // RxTxType of the master's PDO services
constexpr uint32_t kPollMs = 5;

// The data sheet's name of a mapped object (empty when it has none).
std::string mapped_name(const eds::DataSheet *sheet, const MappedObject &object) {
    if (!sheet) return "";
    if (const eds::SubObject *entry = sheet->entry(object.index, object.sub)) return entry->name;
    // A dummy entry: data type 1..7 at index = type, filling bits of the PDO.
    if (object.sub == 0 && sheet->dummy_usage(object.index))
        if (const eds::BasicType *type = eds::basic_type(object.index)) return "dummy " + std::string(type->name);
    return "";
}

// [{"index":24576,"sub":1,"bits":8},...], with "name" from the data sheet.
std::string mapping_array(const std::vector<MappedObject> &mapping, const eds::DataSheet *sheet = nullptr) {
    std::string list = "[";
    for (const MappedObject &object : mapping) {
        JsonObject item;
        item.Number("index", object.index).Number("sub", object.sub).Number("bits", object.bits);
        const std::string name = mapped_name(sheet, object);
        if (!name.empty()) item.Text("name", name);
        list += (list.size() > 1 ? "," : "") + item.str();
    }
    return list + "]";
}

void list_pdos(Context &context, uint8_t node) {
    const eds::DataSheet *sheet = context.sheets.Of(node);
    Session &session = context.session();
    session.AddNode(node);
    for (bool transmit : {false, true}) {
        for (const PdoParameters &pdo : ReadPdos(session, node, transmit, true)) {
            std::string line = pdo.name() + "  " + Hex(pdo.cob_id(), pdo.cob_id() > 0x7FF ? 8 : 3) + "  " +
                               (pdo.valid() ? "valid" : "not valid");
            if (!pdo.remote_allowed()) line += ", no remote request";
            if (pdo.type) line += ", type " + std::to_string(*pdo.type) + " (" + TransmissionTypeText(*pdo.type, transmit) + ")";
            if (pdo.inhibit) {
                char inhibit[32];
                std::snprintf(inhibit, sizeof inhibit, ", inhibit %.1f ms", *pdo.inhibit / 10.0);
                line += inhibit;
            }
            if (pdo.event_ms) line += ", event timer " + std::to_string(*pdo.event_ms) + " ms";
            line += ", mapped:";
            if (pdo.mapping.empty()) line += " none";
            for (const MappedObject &object : pdo.mapping) {
                line += " " + MappedObjectText(object);
                const std::string name = mapped_name(sheet, object);
                if (!name.empty()) line += " (" + name + ")";
            }

            JsonObject object;
            object.Number("node", node).Text("pdo", pdo.name()).Text("direction", transmit ? "tx" : "rx");
            object.Number("number", pdo.number).Number("cob_id", pdo.cob_id()).Bool("valid", pdo.valid());
            object.Bool("remote_allowed", pdo.remote_allowed());
            object.Add("type", pdo.type ? std::to_string(*pdo.type) : "null");
            object.Add("inhibit_100us", pdo.inhibit ? std::to_string(*pdo.inhibit) : "null");
            object.Add("event_timer_ms", pdo.event_ms ? std::to_string(*pdo.event_ms) : "null");
            object.Add("mapping", mapping_array(pdo.mapping, sheet));
            context.out.Record(line, object);
        }
    }
}

uint8_t parse_direction(const std::string &word) {
    if (word == "rx" || word == "rpdo") return kReceive;
    if (word == "tx" || word == "tpdo") return kTransmit;
    UsageError("bad direction '" + word + "': rx (a receive PDO of the node) or tx (a transmit PDO)");
}

// "0x6000:1:8" (index, sub-index, bits) or the mapping entry "0x60000108".
MappedObject parse_mapped(const std::string &word) {
    const size_t first = word.find(':');
    if (first == std::string::npos) {
        if (word.size() != 10 || word.compare(0, 2, "0x") != 0)
            UsageError("bad mapped object '" + word + "': INDEX:SUB:BITS or a mapping entry 0xIIIISSBB");
        const uint64_t entry = ParseUnsigned(word, 0xFFFFFFFFu, "mapping entry");
        return {static_cast<uint16_t>(entry >> 16), static_cast<uint8_t>(entry >> 8), static_cast<uint8_t>(entry)};
    }
    const size_t second = word.find(':', first + 1);
    if (second == std::string::npos) UsageError("bad mapped object '" + word + "': INDEX:SUB:BITS");
    const MappedObject object{ParseIndex(word.substr(0, first)), ParseSubIndex(word.substr(first + 1, second - first - 1)),
                              static_cast<uint8_t>(ParseUnsigned(word.substr(second + 1), 64, "bit length"))};
    if (object.bits == 0) UsageError("bad mapped object '" + word + "': a bit length of 1..64");
    return object;
}

void map_pdo(Context &context, uint8_t node) {
    ExpectWords(context, 5, 12);
    const uint8_t direction = parse_direction(context.words[2]);
    const uint32_t cob_id = ParseCobId(context.words[3]);
    if (cob_id == 0) UsageError("bad COB-ID '0'");
    std::vector<MappedObject> objects;
    unsigned bits = 0;
    for (size_t i = 4; i < context.words.size(); ++i) {
        objects.push_back(parse_mapped(context.words[i]));
        bits += objects.back().bits;
    }
    if (objects.size() > 8) UsageError("at most 8 objects per PDO");
    if (bits > 64) UsageError("the objects take " + std::to_string(bits) + " bits; a PDO carries 64");
    const auto option = [&](const char *name, uint64_t max, uint64_t fallback) {
        const auto text = context.args.value(name);
        return text ? ParseUnsigned(*text, max, std::string("--") + name) : fallback;
    };
    const uint8_t type = static_cast<uint8_t>(option("type", 255, 255));
    const uint16_t inhibit = static_cast<uint16_t>(option("inhibit", 0xFFFF, 0));
    const uint16_t event = static_cast<uint16_t>(option("event", 0xFFFF, 0));

    Session &session = context.session();
    session.AddNode(node);
    const std::string what = "PDO " + Hex(cob_id, 3) + " of node " + std::to_string(node);
    // Each call below changes the node's PDO in the CiA 301 order (not valid
    // around the change) and puts back its own writes when the node refuses
    // one; a refusal in a later call puts back the PDO as it was before the
    // command.
    std::optional<PdoParameters> before;
    for (const PdoParameters &pdo : ReadPdos(session, node, direction == kTransmit, true))
        if (pdo.cob_id() == cob_id) before = pdo;
    const auto map = [&](const std::vector<MappedObject> &mapping) {
        for (size_t i = 0; i < mapping.size(); ++i) {
            const uint8_t entry[4] = {mapping[i].bits, mapping[i].sub, static_cast<uint8_t>(mapping[i].index & 0xFF),
                                      static_cast<uint8_t>(mapping[i].index >> 8)};
            Check(DOV_MappingPDO(session.pa(), node, direction, cob_id, static_cast<uint8_t>(i + 1), entry),
                  "mapping " + MappedObjectText(mapping[i]) + " into " + what);
        }
    };
    try {
        map(objects);
        Check(DOV_InstallPDO(session.pa(), node, direction, cob_id, type, inhibit, event,
                             static_cast<uint8_t>(objects.size())),
              "installing " + what);
    } catch (const Failure &failure) {
        try {
            if (before && before->valid()) {
                map(before->mapping);
                Check(DOV_InstallPDO(session.pa(), node, direction, cob_id, before->type.value_or(type),
                                     before->inhibit.value_or(0), before->event_ms.value_or(0),
                                     static_cast<uint8_t>(before->mapping.size())),
                      "putting back " + what);
            } else {
                (void)DOV_RemovePDO(session.pa(), node, cob_id);  // 78 when it was never installed
            }
        } catch (const Failure &) {
            Fail(failure.status(), failure.what() + std::string("; ") + what + " could not be put back as it was");
        }
        Fail(failure.status(), failure.what() + std::string("; ") + what +
                                   (before && before->valid() ? " put back as it was" : " not installed"));
    }
    if (context.out.json()) {
        JsonObject object;
        object.Number("node", node).Text("direction", direction == kTransmit ? "tx" : "rx").Number("cob_id", cob_id);
        object.Number("type", type).Number("inhibit_100us", inhibit).Number("event_timer_ms", event);
        object.Add("mapping", mapping_array(objects));
        context.out.Record("", object);
    }
}

void remove_pdo(Context &context, uint8_t node) {
    ExpectWords(context, 3, 3);
    const uint32_t cob_id = ParseCobId(context.words[2]);
    Session &session = context.session();
    session.AddNode(node);
    Check(DOV_RemovePDO(session.pa(), node, cob_id), "removing PDO " + Hex(cob_id, 3) + " of node " + std::to_string(node));
}

void send_pdo(Context &context) {
    ExpectWords(context, 3, 3);
    const uint32_t cob_id = ParseCobId(context.words[1]);
    const auto data = ParseHex(context.words[2]);
    if (!data || data->size() > 8) UsageError("bad PDO data '" + context.words[2] + "': up to 8 hex pairs");
    uint8_t node = 0;
    if (auto text = context.args.value("node")) {
        node = ParseNodeId(*text);
    } else {
        // The predefined connection set: receive PDOs 1..4 at 0x200/0x300/0x400/0x500 + node.
        const uint32_t function = cob_id & 0x780;
        if (cob_id <= 0x7FF && (cob_id & 0x7F) != 0 &&
            (function == 0x200 || function == 0x300 || function == 0x400 || function == 0x500))
            node = static_cast<uint8_t>(cob_id & 0x7F);
        else
            UsageError("COB-ID " + Hex(cob_id, 3) + " is not a default PDO identifier: name its node with --node");
    }
    Session &session = context.session();
    session.AddNode(node, true);
    Check(DOV_WritePDO(session.pa(), cob_id, data->data(), 0, static_cast<uint8_t>(data->size())),
          "sending PDO " + Hex(cob_id, 3) + " (node " + std::to_string(node) + ")");
}

struct WatchedPdo {
    uint8_t node;
    PdoParameters pdo;
};

void watch_pdos(Context &context) {
    ForDeadline(context);  // a bad --for fails before anything is done
    const uint64_t limit = CountLimit(context);
    uint64_t shown = 0;
    Session &session = context.session();
    std::vector<DOV_Msg> seen;  // while the nodes were looked for
    const std::vector<uint8_t> nodes = NodesOfWords(context, 1, &seen);
    std::map<uint32_t, WatchedPdo> watched;
    for (uint8_t node : nodes) {
        session.AddNode(node, true);
        for (bool transmit : {true, false})
            for (const PdoParameters &pdo : ReadPdos(session, node, transmit, false))
                if (pdo.valid()) watched.emplace(pdo.cob_id(), WatchedPdo{node, pdo});
    }
    if (watched.empty()) Fail(Exit::NoAnswer, "no valid PDO to watch");
    const Deadline deadline = ForDeadline(context);
    if (session.show_progress())
        context.out.Error("PDOs of " + std::to_string(nodes.size()) + " node" + (nodes.size() > 1 ? "s" : "") +
                          (context.args.has("for") ? "" : ", Ctrl-C stops") + "\n");
    const auto show = [&](const DOV_Msg &frame) {
        const auto found = watched.find(frame.CobId);
        if (found == watched.end()) return;  // SYNC and TIME share the queue
        const WatchedPdo &pdo = found->second;
        const uint8_t dlc = frame.Dlc > 8 ? 8 : frame.Dlc;
        std::string line = pdo.pdo.name() + " node " + std::to_string(pdo.node) + " " +
                           Hex(frame.CobId, frame.CobId > 0x7FF ? 8 : 3) + " [" + std::to_string(dlc) + "] " +
                           (frame.Rtr ? "remote request" : HexString(frame.Data, dlc));
        std::string values = "{";
        for (const MappedValue &value : DecodeByMapping(frame, pdo.pdo.mapping)) {
            char name[16];
            std::snprintf(name, sizeof name, "%04X.%02X", value.object.index, value.object.sub);
            const std::string shown = value.present ? Hex(value.value, (value.object.bits + 3) / 4) : "?";
            line += std::string(" ") + name + "=" + shown;
            values += (values.size() > 1 ? "," : "") + JsonString(name) + ":" +
                      (value.present ? std::to_string(value.value) : "null");
        }
        JsonObject object;
        object.Number("node", pdo.node).Text("pdo", pdo.pdo.name()).Number("cob_id", frame.CobId);
        object.Text("data", HexString(frame.Data, dlc)).Add("values", values + "}");
        context.out.Record(line, object);
        ++shown;
    };
    // The PDOs that came while the nodes were looked for, first.
    for (const DOV_Msg &frame : seen)
        if (limit == 0 || shown < limit) show(frame);
    while (!deadline.passed() && !Interrupted() && (limit == 0 || shown < limit)) {
        DOV_Msg frame{};
        const uint16_t code = DOV_ResponsePDO(session.pa(), &frame);
        if (code == DOV_ERR_NO_PDO_FRAME) {
            // A lost adapter ends the watch, or with --reconnect is awaited;
            // the nodes (and so their PDOs) are then added again.
            if (session.RecoverAdapter(deadline))
                for (uint8_t node : nodes) session.AddNode(node, true);
            SleepUnlessInterrupted(deadline.left_ms(kPollMs));
            continue;
        }
        Check(code, "reading PDOs");
        show(frame);
    }
}

} // namespace

void RunPdo(Context &context) {
    ExpectWords(context, 1, 12);
    const std::string &first = context.words[0];
    if (first == "send") return send_pdo(context);
    if (first == "watch") return watch_pdos(context);
    const uint8_t node = ParseNodeId(first);
    ExpectWords(context, 2, 12);
    const std::string &action = context.words[1];
    if (action == "list") {
        ExpectWords(context, 2, 2);
        return list_pdos(context, node);
    }
    if (action == "map") return map_pdo(context, node);
    if (action == "remove") return remove_pdo(context, node);
    UsageError("bad pdo command '" + action + "': pdo NODE list|map|remove, pdo send, pdo watch");
}

} // namespace cli
