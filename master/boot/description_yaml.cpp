// The YAML form of a network description, in the shape of the bus
// description files that robot software users write for their CANopen
// masters:
//
//   master:
//     boot_time: 5000          # ms the mandatory nodes have (0: no limit; 10000)
//     start_nodes: true        # the master starts the nodes (false: the application)
//     start_all_nodes: false   # one NMT start to all, once the mandatory nodes are ready
//     heartbeat_multiplier: 3  # consumer time = this x producer time (heartbeat_consumer: true)
//   defaults:                  # keys every node takes unless it gives its own
//     dcf: io.eds
//   nodes:
//     left_io:                 # the node's name
//       node_id: 2
//       mandatory: true
//       boot: true             # checked and configured (false: only started and watched)
//       start: true            # started by the master
//       device_type: 0x000F0191
//       vendor_id: 0x5A44      # product_code, revision_number, serial_number alike
//       dcf: left.dcf          # its values: every writable entry with a ParameterValue
//       sdo:                   # further values, written after the data sheet's
//         - {index: 0x6200, sub_index: 1, value: 0x55}   # type from the data sheet, or type: UNSIGNED8
//       heartbeat_producer: 100   # ms, written to 0x1017 last
//       heartbeat_consumer: true  # or a time in ms
//       guard_time: 100           # node guarding instead (with life_time_factor)
//
// Paths are relative to the description's folder. Numbers are decimal, 0x
// hexadecimal or 0o octal.
#include "master/boot/network_description.h"

#if TARNVIK_HAVE_YAML
#include <yaml.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "eds/data_sheet.h"

namespace tarnvik::boot {

#if !TARNVIK_HAVE_YAML

bool YamlDescriptionsSupported() { return false; }

DescriptionResult ReadYamlDescriptionText(std::string_view, const std::string &path) {
    return {std::nullopt,
            path + ": this build reads network descriptions as master DCFs only (it has no YAML library); "
                   "describe the network in a master DCF (0x1F80, 0x1F81, 0x1F84..0x1F89, 0x1F22)",
            {}};
}

#else

namespace {

struct Pair;

struct Node {
    enum class Kind { Scalar, Sequence, Mapping } kind = Kind::Scalar;
    std::string text;  // scalars
    bool quoted = false;
    unsigned line = 0;
    std::vector<Node> items;  // sequences
    std::vector<Pair> pairs;  // mappings, in file order

    const Node *get(const std::string &key) const;
};

struct Pair {
    std::string key;
    Node value;
};

const Node *Node::get(const std::string &key) const {
    for (const Pair &pair : pairs)
        if (pair.key == key) return &pair.value;
    return nullptr;
}

// A problem of the file: where and what.
struct Problem {
    unsigned line;
    std::string text;
};

constexpr int kMaxDepth = 32;
// Aliases make a small file a large tree: past this many nodes it is refused.
constexpr std::size_t kMaxNodes = 100000;

bool convert(yaml_document_t &document, yaml_node_t *source, Node &out, int depth, std::size_t &count,
             Problem &problem) {
    out.line = static_cast<unsigned>(source->start_mark.line) + 1;
    if (depth > kMaxDepth) {
        problem = {out.line, "nested too deeply"};
        return false;
    }
    if (++count > kMaxNodes) {
        problem = {out.line, "more than " + std::to_string(kMaxNodes) + " values (aliases repeated too often?)"};
        return false;
    }
    switch (source->type) {
    case YAML_SCALAR_NODE:
        out.kind = Node::Kind::Scalar;
        out.text.assign(reinterpret_cast<const char *>(source->data.scalar.value), source->data.scalar.length);
        out.quoted = source->data.scalar.style != YAML_PLAIN_SCALAR_STYLE;
        return true;
    case YAML_SEQUENCE_NODE:
        out.kind = Node::Kind::Sequence;
        for (yaml_node_item_t *item = source->data.sequence.items.start; item < source->data.sequence.items.top; ++item) {
            Node child;
            if (!convert(document, yaml_document_get_node(&document, *item), child, depth + 1, count, problem))
                return false;
            out.items.push_back(std::move(child));
        }
        return true;
    case YAML_MAPPING_NODE:
        out.kind = Node::Kind::Mapping;
        for (yaml_node_pair_t *pair = source->data.mapping.pairs.start; pair < source->data.mapping.pairs.top; ++pair) {
            yaml_node_t *key = yaml_document_get_node(&document, pair->key);
            if (key->type != YAML_SCALAR_NODE) {
                problem = {static_cast<unsigned>(key->start_mark.line) + 1, "a key that is not a plain word"};
                return false;
            }
            std::string name(reinterpret_cast<const char *>(key->data.scalar.value), key->data.scalar.length);
            for (const Pair &seen : out.pairs)
                if (seen.key == name) {
                    problem = {static_cast<unsigned>(key->start_mark.line) + 1, "'" + name + "' given twice"};
                    return false;
                }
            Node value;
            if (!convert(document, yaml_document_get_node(&document, pair->value), value, depth + 1, count, problem))
                return false;
            out.pairs.push_back({std::move(name), std::move(value)});
        }
        return true;
    default:
        problem = {out.line, "an empty document"};
        return false;
    }
}

// Loads the text's first document.
bool load(std::string_view text, Node &root, Problem &problem) {
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char *>(text.data()), text.size());
    yaml_document_t document;
    bool ok = yaml_parser_load(&parser, &document) != 0;
    if (!ok) {
        problem = {static_cast<unsigned>(parser.problem_mark.line) + 1,
                   std::string(parser.problem ? parser.problem : "not YAML") +
                       (parser.context ? std::string(" ") + parser.context : std::string())};
    } else {
        yaml_node_t *top = yaml_document_get_root_node(&document);
        if (top == nullptr) {
            problem = {1, "empty: a network description names its nodes under 'nodes'"};
            ok = false;
        } else {
            std::size_t count = 0;
            ok = convert(document, top, root, 0, count, problem);
        }
        yaml_document_delete(&document);
    }
    yaml_parser_delete(&parser);
    return ok;
}

class Reader {
public:
    explicit Reader(std::string path) : path_(std::move(path)) {
        const std::size_t slash = path_.find_last_of("/\\");
        folder_ = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
    }

    DescriptionResult Read(std::string_view text) {
        DescriptionResult result;
        Node root;
        Problem problem;
        if (!load(text, root, problem) || !read(root, result, problem)) {
            result.Description.reset();
            result.Error = problem.line == 0 ? path_ + ": " + problem.text
                                             : path_ + ":" + std::to_string(problem.line) + ": " + problem.text;
        }
        return result;
    }

private:
    struct Failed {
        Problem problem;
    };
    [[noreturn]] static void fail(unsigned line, std::string text) { throw Failed{{line, std::move(text)}}; }

    static const Node &mapping(const Node &node, const std::string &what) {
        if (node.kind != Node::Kind::Mapping) fail(node.line, what + " is not a mapping of keys");
        return node;
    }
    static const std::string &scalar(const Node &node, const std::string &key) {
        if (node.kind != Node::Kind::Scalar) fail(node.line, key + ": a single value expected");
        return node.text;
    }
    static uint64_t number(const Node &node, const std::string &key, uint64_t max) {
        const std::string &text = scalar(node, key);
        std::string digits = text;
        digits.erase(std::remove(digits.begin(), digits.end(), '_'), digits.end());
        int base = 10;
        std::size_t start = 0;
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) base = 16, start = 2;
        else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'o' || digits[1] == 'O')) base = 8, start = 2;
        else if (digits.size() > 1 && digits[0] == '0') base = 8, start = 1;
        errno = 0;
        char *end = nullptr;
        const char *begin = digits.c_str() + start;
        const unsigned long long value = std::strtoull(begin, &end, base);
        if (digits.empty() || *begin == '\0' || *begin == '-' || *begin == '+' || *end != '\0' || errno != 0)
            fail(node.line, key + ": '" + text + "' is not a whole number");
        if (value > max) fail(node.line, key + ": " + text + " is above " + std::to_string(max));
        return value;
    }
    static bool boolean(const Node &node, const std::string &key) {
        std::string text = scalar(node, key);
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        if (text == "true" || text == "yes" || text == "on") return true;
        if (text == "false" || text == "no" || text == "off") return false;
        fail(node.line, key + ": '" + node.text + "' is not true or false");
    }
    static bool is_boolean(const Node &node) {
        if (node.kind != Node::Kind::Scalar || node.quoted) return false;
        std::string text = node.text;
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text == "true" || text == "false" || text == "yes" || text == "no" || text == "on" || text == "off";
    }

    void unknown_keys(const Node &node, const std::set<std::string> &known, const std::string &where,
                      DescriptionResult &result) {
        for (const Pair &pair : node.pairs)
            if (!known.count(pair.key))
                result.Warnings.push_back(path_ + ":" + std::to_string(pair.value.line) + ": " + where + " key '" +
                                          pair.key + "' is not one the boot knows: ignored");
    }

    bool read(const Node &root, DescriptionResult &result, Problem &problem) {
        try {
            mapping(root, "the description");
            NetworkDescription description;
            double multiplier = 3.0;
            unknown_keys(root, {"master", "defaults", "nodes", "options"}, "top-level", result);
            if (const Node *master = root.get("master")) {
                mapping(*master, "master");
                unknown_keys(*master,
                             {"boot_time", "start_nodes", "start_all_nodes", "heartbeat_multiplier", "node_id",
                              "baudrate"},
                             "master", result);
                if (const Node *v = master->get("boot_time"))
                    description.BootTimeMs = static_cast<uint32_t>(number(*v, "boot_time", 0xFFFFFFFFu));
                if (const Node *v = master->get("start_nodes")) description.MasterStartsNodes = boolean(*v, "start_nodes");
                if (const Node *v = master->get("start_all_nodes"))
                    description.StartAllAtOnce = boolean(*v, "start_all_nodes");
                if (const Node *v = master->get("heartbeat_multiplier")) {
                    const std::string &text = scalar(*v, "heartbeat_multiplier");
                    char *end = nullptr;
                    multiplier = std::strtod(text.c_str(), &end);
                    if (text.empty() || *end != '\0' || !(multiplier >= 1.0) || multiplier > 100.0)
                        fail(v->line, "heartbeat_multiplier: '" + text + "' is not a number from 1 to 100");
                }
            }
            const Node *defaults = root.get("defaults");
            if (defaults) mapping(*defaults, "defaults");
            const Node *nodes = root.get("nodes");
            if (nodes == nullptr) fail(root.line, "no 'nodes': a network description names its nodes under 'nodes'");
            mapping(*nodes, "nodes");
            std::set<uint8_t> ids;
            for (const Pair &pair : nodes->pairs) {
                const std::string &name = pair.key;
                const Node &node = pair.value;
                mapping(node, "node '" + name + "'");
                NodeDescription described = read_node(name, node, defaults, multiplier, result);
                if (!ids.insert(described.NodeId).second)
                    fail(node.line, "node '" + name + "': node id " + std::to_string(described.NodeId) +
                                        " is another node's too");
                description.Nodes.push_back(std::move(described));
            }
            std::sort(description.Nodes.begin(), description.Nodes.end(),
                      [](const NodeDescription &a, const NodeDescription &b) { return a.NodeId < b.NodeId; });
            result.Description = std::move(description);
            return true;
        } catch (const Failed &failed) {
            problem = failed.problem;
            return false;
        }
    }

    NodeDescription read_node(const std::string &name, const Node &node, const Node *defaults, double multiplier,
                              DescriptionResult &result) {
        static const std::set<std::string> kKeys = {
            "node_id",     "mandatory",       "boot",          "start",           "device_type",
            "vendor_id",   "product_code",    "revision_number", "serial_number", "dcf",
            "sdo",         "heartbeat_producer", "heartbeat_consumer", "guard_time", "life_time_factor",
            "driver",      "package",         "reset_communication"};
        unknown_keys(node, kKeys, "node '" + name + "':", result);
        const auto get = [&](const std::string &key) -> const Node * {
            if (const Node *own = node.get(key)) return own;
            return defaults ? defaults->get(key) : nullptr;
        };
        NodeDescription described;
        described.Name = name;
        const Node *id = node.get("node_id");
        if (id == nullptr) fail(node.line, "node '" + name + "' has no node_id");
        const uint64_t id_value = number(*id, "node_id", 127);
        if (id_value == 0) fail(id->line, "node_id: 0 is no node's id (1..127)");
        described.NodeId = static_cast<uint8_t>(id_value);
        if (const Node *v = get("mandatory")) described.Mandatory = boolean(*v, "mandatory");
        if (const Node *v = get("boot")) described.Configure = boolean(*v, "boot");
        if (const Node *v = get("start")) described.Start = boolean(*v, "start");
        const std::pair<const char *, std::optional<uint32_t> *> expected[] = {
            {"device_type", &described.Expected.DeviceType}, {"vendor_id", &described.Expected.Vendor},
            {"product_code", &described.Expected.Product},   {"revision_number", &described.Expected.Revision},
            {"serial_number", &described.Expected.Serial}};
        for (const auto &[key, field] : expected)
            if (const Node *v = get(key)) {
                // 0 leaves the part open, as in a master DCF.
                const auto value = static_cast<uint32_t>(number(*v, key, 0xFFFFFFFFu));
                if (value != 0) *field = value;
            }

        std::unique_ptr<eds::DataSheet> sheet;
        if (const Node *v = get("dcf")) {
            const std::string &file = scalar(*v, "dcf");
            const std::string full = !file.empty() && (file[0] == '/' || (file.size() > 1 && file[1] == ':'))
                                         ? file
                                         : folder_ + file;
            eds::ReadResult read = eds::read_file(full);
            if (!read.sheet) fail(v->line, "dcf of node '" + name + "': " + read.error.text());
            for (const eds::Diagnostic &warning : read.sheet->warnings()) result.Warnings.push_back(warning.text());
            sheet = std::make_unique<eds::DataSheet>(std::move(*read.sheet));
            for (const eds::Object &object : sheet->objects())
                for (const eds::SubObject &entry : object.subs) {
                    const uint32_t flags = entry.obj_flags | object.obj_flags;
                    if (entry.parameter_value && eds::writable(entry.access) &&
                        !(flags & eds::obj_flag_refuse_write_on_download))
                        described.Configuration.push_back(
                            {entry.index, entry.sub, entry.parameter_value->bytes(described.NodeId)});
                }
        }
        if (const Node *sdo = get("sdo")) {
            if (sdo->kind != Node::Kind::Sequence) fail(sdo->line, "sdo: a list of {index, sub_index, value} expected");
            for (const Node &item : sdo->items) described.Configuration.push_back(sdo_value(item, sheet.get(), described.NodeId));
        }
        uint16_t producer = 0;
        if (const Node *v = get("heartbeat_producer")) {
            producer = static_cast<uint16_t>(number(*v, "heartbeat_producer", 0xFFFF));
            described.Configuration.push_back(
                {0x1017, 0, {static_cast<uint8_t>(producer), static_cast<uint8_t>(producer >> 8)}});
        }
        if (const Node *v = get("heartbeat_consumer")) {
            if (is_boolean(*v)) {
                if (boolean(*v, "heartbeat_consumer")) {
                    if (producer == 0)
                        fail(v->line, "heartbeat_consumer: true needs the node's heartbeat_producer time");
                    const double time = std::ceil(producer * multiplier);
                    described.HeartbeatConsumerMs = static_cast<uint16_t>(std::min(time, 65535.0));
                }
            } else {
                described.HeartbeatConsumerMs = static_cast<uint16_t>(number(*v, "heartbeat_consumer", 0xFFFF));
            }
        }
        if (const Node *v = get("guard_time")) described.GuardTimeMs = static_cast<uint16_t>(number(*v, "guard_time", 0xFFFF));
        if (const Node *v = get("life_time_factor"))
            described.LifeTimeFactor = static_cast<uint8_t>(number(*v, "life_time_factor", 0xFF));
        if (described.HeartbeatConsumerMs != 0 && described.GuardTimeMs != 0) {
            result.Warnings.push_back(path_ + ":" + std::to_string(node.line) + ": node '" + name +
                                      "' has a heartbeat consumer time and a guard time: watched by its heartbeat");
            described.GuardTimeMs = 0;
            described.LifeTimeFactor = 0;
        }
        return described;
    }

    ConfigurationValue sdo_value(const Node &item, const eds::DataSheet *sheet, uint8_t node_id) {
        mapping(item, "an sdo entry");
        const Node *index = item.get("index");
        const Node *sub = item.get("sub_index");
        const Node *value = item.get("value");
        if (!index || !value) fail(item.line, "an sdo entry needs index and value (sub_index 0 if left out)");
        ConfigurationValue out;
        out.Index = static_cast<uint16_t>(number(*index, "index", 0xFFFF));
        out.Sub = sub ? static_cast<uint8_t>(number(*sub, "sub_index", 0xFF)) : 0;
        const eds::BasicType *type = nullptr;
        if (const Node *named = item.get("type")) {
            const std::string &text = scalar(*named, "type");
            for (uint16_t code = 1; code <= 0x1B && !type; ++code)
                if (const eds::BasicType *candidate = eds::basic_type(code))
                    if (candidate->name == text) type = candidate;
            if (!type) fail(named->line, "type: '" + text + "' is not a CiA 301 basic type (UNSIGNED8, INTEGER16 ...)");
        } else if (sheet) {
            if (const eds::SubObject *entry = sheet->entry(out.Index, out.Sub)) type = entry->type;
        }
        char where[16];
        std::snprintf(where, sizeof where, "0x%04X:%02X", out.Index, out.Sub);
        if (!type) fail(item.line, std::string(where) + " has no type: give the node a dcf that describes it, or a type");
        std::string problem;
        const auto bytes = eds::encode_value(*type, scalar(*value, "value"), node_id, problem);
        if (!bytes) fail(value->line, std::string(where) + ": " + problem);
        out.Bytes = *bytes;
        return out;
    }

    std::string path_;
    std::string folder_;
};

} // namespace

bool YamlDescriptionsSupported() { return true; }

DescriptionResult ReadYamlDescriptionText(std::string_view text, const std::string &file) { return Reader(file).Read(text); }

#endif

} // namespace tarnvik::boot
