// read and write: one object of a node, by SDO through the master.
#include <fstream>
#include <iterator>

#include "commands.h"
#include "exit_status.h"
#include "output.h"
#include "sdo_transfer.h"
#include "session.h"
#include "value_types.h"

namespace cli {
namespace {

// Moves one object entry between a node and the command line, a file or a JSON record. Both
// commands check their words and options first, so a usage error ends them before the node is
// contacted; then they add the node to the session, transfer and report. The type token decides
// how text becomes bytes and back, and whether a file may stand in for the text.
BlockUse block_use(const Context &context) {
    const bool block = context.args.has("block"), no_block = context.args.has("no-block");
    if (block && no_block) UsageError("--block and --no-block exclude each other");
    return block ? BlockUse::Always : no_block ? BlockUse::Never : BlockUse::Auto;
}

// File contents cross the bus byte for byte. A us value is UTF-8 in the tool but UTF-16LE on the
// bus, so it is refused here along with numbers and times.
bool takes_files(const ValueType &type) {
    return type.kind == TypeKind::VisibleString || type.kind == TypeKind::OctetString || type.kind == TypeKind::Domain;
}

// A lone "@" is no file word, so write takes it as the value itself, while "@a" names the file a.
bool is_file_word(const std::string &word) { return word.size() > 1 && word[0] == '@'; }

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) UsageError("cannot read the file '" + path + "'");
    // The extra parentheses keep this from being parsed as a function declaration. An empty file
    // gives an empty vector.
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) UsageError("cannot read the file '" + path + "'");
    return data;
}

void write_file(const std::string &path, const std::vector<uint8_t> &data) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) file.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!file) Fail(Exit::Failed, "cannot write the file '" + path + "'");
}

JsonObject object_record(uint8_t node, uint16_t index, uint8_t sub, const std::optional<ValueType> &type) {
    JsonObject object;
    object.Number("node", node).Number("index", index).Number("sub", sub);
    // Add takes finished JSON, so a read without a type gives a bare null, not the string "null".
    object.Add("type", type ? JsonString(type->token) : "null");
    return object;
}

} // namespace

void RunRead(Context &context) {
    ExpectWords(context, 3, 5);
    const uint8_t node = ParseNodeId(context.words[0]);
    const uint16_t index = ParseIndex(context.words[1]);
    const uint8_t sub = ParseSubIndex(context.words[2]);
    std::optional<ValueType> type;
    if (context.words.size() >= 4) type = ParseType(context.words[3]);
    std::string file;
    if (context.words.size() == 5) {
        // The type is set here: five words include the fourth, which was parsed above.
        if (!takes_files(*type)) UsageError("only vs, os and d values can go to a file");
        if (!is_file_word(context.words[4])) UsageError("bad file '" + context.words[4] + "': write @FILE");
        file = context.words[4].substr(1);
    }
    const BlockUse block = block_use(context);
    context.session().AddNode(node);
    const std::vector<uint8_t> data =
        UploadObject(context.session(), node, index, sub, block, type && type->kind == TypeKind::Domain);
    // A fixed-size type must match exactly: u16 on an object of 4 bytes fails instead of showing
    // half of it.
    if (type && !SizeFits(*type, data.size()))
        Fail(Exit::Failed, "node " + std::to_string(node) + " " + Hex(index, 4).substr(2) + "." + Hex(sub, 2).substr(2) +
                               ": the object holds " + std::to_string(data.size()) + " bytes, " + type->token +
                               " has " + std::to_string(type->size));
    JsonObject object = object_record(node, index, sub, type);
    object.Number("size", data.size());
    if (!file.empty()) {
        // The file is opened only after the upload and the size check, so a failed read leaves an
        // existing file as it was.
        write_file(file, data);
        object.Text("file", file);
        if (context.out.json()) context.out.Record("", object);
        return;
    }
    object.Add("value", JsonValue(type, data));
    object.Text("data", HexString(data));
    context.out.Record(FormatValue(type, data), object);
}

void RunWrite(Context &context) {
    ExpectWords(context, 5, 5);
    const uint8_t node = ParseNodeId(context.words[0]);
    const uint16_t index = ParseIndex(context.words[1]);
    const uint8_t sub = ParseSubIndex(context.words[2]);
    const ValueType type = ParseType(context.words[3]);
    const std::string &value = context.words[4];
    std::vector<uint8_t> data;
    if (is_file_word(value)) {
        if (!takes_files(type)) UsageError("only vs, os and d values can come from a file");
        data = read_file(value.substr(1));
    } else {
        data = ParseValue(type, value);
    }
    const BlockUse block = block_use(context);
    context.session().AddNode(node);
    DownloadObject(context.session(), node, index, sub, data, block);
    JsonObject object = object_record(node, index, sub, type);
    object.Number("size", data.size());
    // In text mode a successful write prints nothing.
    if (context.out.json()) context.out.Record("", object);
}

} // namespace cli
