// read and write: one object of a node, by SDO through the master, by index
// and sub-index or, with the node's data sheet, by name.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "commands/commands.h"
#include "session/data_sheets.h"
#include "command_line/entry_type.h"
#include "command_line/exit_status.h"
#include "command_line/output.h"
#include "session/sdo_transfer.h"
#include "session/session.h"
#include "command_line/value_types.h"

namespace cli {
namespace {

BlockUse block_use(const Context &context) {
    const bool block = context.args.has("block"), no_block = context.args.has("no-block");
    if (block && no_block) UsageError("--block and --no-block exclude each other");
    return block ? BlockUse::Always : no_block ? BlockUse::Never : BlockUse::Auto;
}

bool is_file_word(const std::string &word) { return word.size() > 1 && word[0] == '@'; }

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) UsageError("cannot read the file '" + path + "'");
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) UsageError("cannot read the file '" + path + "'");
    return data;
}

void write_file(const std::string &path, const std::vector<uint8_t> &data) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) file.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!file) Fail(Exit::Failed, "cannot write the file '" + path + "'");
}

// What a read or write addresses: one entry, or (reading) an ARRAY or
// RECORD of the data sheet as a whole.
struct Address {
    uint16_t index = 0;
    uint8_t sub = 0;
    std::optional<EntryType> type;       // given, or the data sheet's
    std::string name;                    // the data sheet's name of the entry
    const eds::Object *whole = nullptr;  // an ARRAY or RECORD named as a whole
};

// INDEX SUB: the data sheet, if it describes the entry, gives type and name.
Address numeric_address(const eds::DataSheet *sheet, const std::string &index_word, const std::string &sub_word) {
    Address address;
    address.index = ParseIndex(index_word);
    address.sub = ParseSubIndex(sub_word);
    if (sheet)
        if (const eds::SubObject *entry = sheet->entry(address.index, address.sub)) {
            address.type.emplace(*entry->type);
            address.name = entry->name;
        }
    return address;
}

// A name or a reference ("0x1017", "0x1018sub4", "0x1018.4") of the node's data sheet.
Address named_address(const eds::DataSheet *sheet, uint8_t node, const std::string &word, const char *missing) {
    if (!sheet)
        UsageError(std::string("missing arguments: ") + missing + " (or --eds " + std::to_string(node) +
                   "=FILE to name objects)");
    std::string problem;
    const auto reference = sheet->lookup(word, problem);
    if (!reference) DataSheetError(problem);
    Address address;
    address.index = reference->object->index;
    if (!reference->entry) {
        address.whole = reference->object;
        address.name = reference->object->name;
        return address;
    }
    address.sub = reference->entry->sub;
    address.type.emplace(*reference->entry->type);
    address.name = reference->entry->name;
    return address;
}

JsonObject object_record(uint8_t node, const Address &address) {
    JsonObject object;
    object.Number("node", node).Number("index", address.index).Number("sub", address.sub);
    if (!address.name.empty()) object.Text("name", address.name);
    object.Add("type", address.type ? JsonString(address.type->name()) : "null");
    return object;
}

std::string quoted(const std::string &name) { return name.empty() ? name : "\"" + name + "\""; }

std::vector<uint8_t> upload(Context &context, uint8_t node, const Address &address, BlockUse block) {
    const std::vector<uint8_t> data = UploadObject(context.session(), node, address.index, address.sub, block,
                                                   address.type && address.type->domain(), quoted(address.name));
    if (address.type && !address.type->fits(data.size()))
        Fail(Exit::Failed, "node " + std::to_string(node) + " " + EntryText(address.index, address.sub) +
                               ": the object holds " + std::to_string(data.size()) + " bytes, " +
                               address.type->name() + " has " + std::to_string(address.type->size()));
    return data;
}

// Every readable entry of an ARRAY or RECORD, in the data sheet's order.
void read_whole(Context &context, uint8_t node, const eds::Object &object, BlockUse block) {
    for (const eds::SubObject &entry : object.subs) {
        if (!eds::readable(entry.access)) continue;
        Address address;
        address.index = entry.index;
        address.sub = entry.sub;
        address.type.emplace(*entry.type);
        address.name = entry.name;
        const std::vector<uint8_t> data = upload(context, node, address, block);
        JsonObject record = object_record(node, address);
        record.Number("size", data.size()).Add("value", address.type->Json(data)).Text("data", HexString(data));
        context.out.Record(EntryText(entry.index, entry.sub) + "  " + entry.name + " = " + address.type->Format(data),
                           record);
    }
}

} // namespace

void RunRead(Context &context) {
    ExpectWords(context, 2, 5);
    const uint8_t node = ParseNodeId(context.words[0]);
    const eds::DataSheet *sheet = context.sheets.Of(node);
    const auto &words = context.words;
    Address address;
    std::string file_word;
    if (words.size() == 2 || (words.size() == 3 && is_file_word(words[2]))) {
        address = named_address(sheet, node, words[1], "SUB");
        if (words.size() == 3) file_word = words[2];
    } else {
        address = numeric_address(sheet, words[1], words[2]);
        if (words.size() >= 4) {
            if (words.size() == 4 && is_file_word(words[3]) && address.type) file_word = words[3];
            else address.type.emplace(ParseType(words[3]));
        }
        if (words.size() == 5) file_word = words[4];
    }
    std::string file;
    if (!file_word.empty()) {
        if (address.whole) UsageError("a whole " + std::string(eds::object_type_name(address.whole->type)) +
                                      " cannot go to a file: name one of its entries");
        if (!address.type || !address.type->takes_files()) UsageError("only vs, os and d values can go to a file");
        if (!is_file_word(file_word)) UsageError("bad file '" + file_word + "': write @FILE");
        file = file_word.substr(1);
    }
    const BlockUse block = block_use(context);
    context.session().AddNode(node);
    if (address.whole) return read_whole(context, node, *address.whole, block);

    const std::vector<uint8_t> data = upload(context, node, address, block);
    JsonObject object = object_record(node, address);
    object.Number("size", data.size());
    if (!file.empty()) {
        write_file(file, data);
        object.Text("file", file);
        if (context.out.json()) context.out.Record("", object);
        return;
    }
    object.Add("value", address.type ? address.type->Json(data) : JsonValue(std::nullopt, data));
    object.Text("data", HexString(data));
    context.out.Record(address.type ? address.type->Format(data) : FormatValue(std::nullopt, data), object);
}

void RunWrite(Context &context) {
    ExpectWords(context, 3, 5);
    const uint8_t node = ParseNodeId(context.words[0]);
    const eds::DataSheet *sheet = context.sheets.Of(node);
    const auto &words = context.words;
    Address address;
    if (words.size() == 3) {
        address = named_address(sheet, node, words[1], "SUB TYPE VALUE");
        if (address.whole)
            UsageError("\"" + address.name + "\" is " + std::string(eds::object_type_name(address.whole->type)) +
                       " " + Hex(address.index, 4) + ": write one of its entries (" + Hex(address.index, 4) + "sub1, ...)");
    } else {
        address = numeric_address(sheet, words[1], words[2]);
        if (words.size() == 5) address.type.emplace(ParseType(words[3]));
        else if (FindType(words[3]))
            UsageError("missing arguments: VALUE after the type " + words[3]);
        else if (!address.type)
            UsageError(sheet ? "missing arguments: TYPE VALUE (" + Hex(address.index, 4) + "sub" +
                                   std::to_string(address.sub) + " is not in " + sheet->file() + ")"
                             : std::string("missing arguments"));
    }
    const std::string &value = words.back();
    std::vector<uint8_t> data;
    if (is_file_word(value)) {
        if (!address.type->takes_files()) UsageError("only vs, os and d values can come from a file");
        data = read_file(value.substr(1));
    } else {
        data = address.type->Parse(value, node);
    }
    const BlockUse block = block_use(context);
    context.session().AddNode(node);
    DownloadObject(context.session(), node, address.index, address.sub, data, block, quoted(address.name));
    JsonObject object = object_record(node, address);
    object.Number("size", data.size());
    if (context.out.json()) context.out.Record("", object);
}

} // namespace cli
