// Electronic data sheets (EDS) and device configuration files (DCF): what a
// CANopen device's object dictionary holds, read from the text file that
// describes it.
//
// A data sheet names its objects in [MandatoryObjects], [OptionalObjects]
// and [ManufacturerObjects]; each object has a section [1018] and, for an
// ARRAY or RECORD, sub-object sections [1018sub1] (sub-index in hex), or one
// description for sub-indices 1..n (CompactSubObj=n, with names in
// [1018Name] and DCF values in [1018Value]). Values are decimal, 0x hex or
// leading-0 octal numbers, may add the node id ($NODEID+0x180), and are
// resolved for a node only when asked for. Section and key names are
// compared without regard to case; sections and keys the reader does not
// know are kept or ignored, never an error.
//
// The reader takes what a file means. Where a file is inconsistent but its
// meaning is clear, it loads with a warning that names the line and what was
// assumed: the sections present win over the counts that describe them
// (SupportedObjects, SubNumber, NrOfEntries, Lines); every object section
// belongs to the dictionary, whether a list names it or not, and a listed
// object without a section is left out; CompactSubObj describes RECORD
// objects too; DOMAIN values may also be written 0 (empty) or @TEXT (the
// text's bytes); a sub-object may be a DOMAIN (ObjectType=0x2); a DCF's
// NodeID outside 1..127 is ignored (the node id is given where the file is
// used); TIME_OF_DAY and TIME_DIFFERENCE may be written "DAYS MILLISECONDS";
// a missing DummyNNNN key means not supported; empty numbers are absent; a
// number may be followed by a ';' or '#' comment; text that is not UTF-8 is
// read as Windows-1252 (names and texts are served as UTF-8; VISIBLE_STRING
// values keep the file's bytes).
//
// Reading never throws and never stops at the first problem: it gives the
// data sheet, or every error of the file (what has no sensible reading: a
// value that cannot be read for its type, a section given twice, no object
// at all), each naming the file, the line and the problem.
//
// Threads: reading has no shared state; a DataSheet is a plain value, safe
// to read from several threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eds/data_types.h"

namespace eds {

enum class ObjectType : uint8_t {
    null_object = 0x0,
    domain = 0x2,
    deftype = 0x5,
    defstruct = 0x6,
    var = 0x7,
    array = 0x8,
    record = 0x9,
};
std::string_view object_type_name(ObjectType type); // "VAR", "ARRAY", ...

enum class Access : uint8_t { ro, wo, rw, rwr, rww, constant };
std::string_view access_name(Access access); // as a data sheet writes it: "ro" ... "const"

inline bool readable(Access a) { return a != Access::wo; }
inline bool writable(Access a) { return a == Access::wo || a == Access::rw || a == Access::rwr || a == Access::rww; }

// ObjFlags bits.
inline constexpr uint32_t obj_flag_refuse_write_on_download = 0x1;
inline constexpr uint32_t obj_flag_refuse_read_on_scan = 0x2;

struct Diagnostic {
    std::string file;
    unsigned line = 0; // 0: the file as a whole
    std::string problem;

    // "file:line: problem" ("file: problem" without a line).
    std::string text() const;
};

// One entry of the dictionary: a VAR, DOMAIN or DEFTYPE object (sub-index
// 0), or a sub-object of an ARRAY, RECORD or DEFSTRUCT.
struct SubObject {
    uint16_t index = 0;
    uint8_t sub = 0;
    std::string name;
    const BasicType *type = nullptr; // never null in a data sheet that was read
    Access access = Access::ro;
    bool pdo_mapping = false;
    std::optional<Value> default_value;   // absent when not given (or empty for a number)
    std::optional<Value> parameter_value; // DCF
    std::optional<Value> low_limit;       // numeric types only
    std::optional<Value> high_limit;
    uint32_t obj_flags = 0;
    std::string denotation; // DCF
    unsigned line = 0;      // header of the section that describes it
    // The keys of its section that the reader does not interpret
    // (StorageLocation, a maker's own), as written (text as UTF-8).
    std::vector<std::pair<std::string, std::string>> other_keys;

    // One of other_keys (name compared without regard to case), or nothing.
    std::optional<std::string_view> other_key(std::string_view name) const;

    // ParameterValue, else DefaultValue, else null.
    const Value *configured() const;
    // What a device holds at start: ParameterValue, else DefaultValue, else
    // zeros (fixed-size types) or nothing (strings and domains).
    std::vector<uint8_t> initial_bytes(uint8_t node_id) const;
};

struct Object {
    uint16_t index = 0;
    std::string name;
    ObjectType type = ObjectType::var;
    uint16_t data_type = 0;      // DataType of the object's own section (0: not given)
    uint32_t obj_flags = 0;
    uint8_t compact_sub_obj = 0; // CompactSubObj=n, else 0
    std::string list;            // the list that names it: "MandatoryObjects", ...
    bool listed = true;          // false: no list names it; `list` is the one its index belongs to
    unsigned line = 0;
    // VAR, DOMAIN, DEFTYPE: one entry, sub-index 0. ARRAY, RECORD,
    // DEFSTRUCT: in file order (compact: 0..n). NULL: none.
    std::vector<SubObject> subs;

    const SubObject *sub(uint8_t sub_index) const;
    bool single_entry() const {
        return type == ObjectType::var || type == ObjectType::domain || type == ObjectType::deftype;
    }
};

// What a user's name or number designates: an entry, or (for an ARRAY or
// RECORD named as a whole) its object with `entry` null.
struct EntryReference {
    const Object *object = nullptr;
    const SubObject *entry = nullptr;
};

class DataSheet {
public:
    const std::string &file() const { return file_; }

    // Every object, in the order of their sections in the file.
    const std::vector<Object> &objects() const { return objects_; }
    const Object *object(uint16_t index) const;
    const SubObject *entry(uint16_t index, uint8_t sub) const;

    // Objects and sub-objects with this name (case and blanks at the ends
    // ignored), in file order, each object before its sub-objects.
    std::vector<EntryReference> find_by_name(std::string_view name) const;
    // One entry as a user writes it: "0x1017", "0x1018sub4", "0x1018.4",
    // "0x1018:4" (numbers as in the file), or a name that only one object or
    // sub-object has. Nothing, and the reason in `problem`, otherwise.
    std::optional<EntryReference> lookup(std::string_view reference, std::string &problem) const;

    // A key of a section that describes no object ([FileInfo], [DeviceInfo],
    // [DeviceComissioning], [Comments], or one the reader does not know).
    std::optional<std::string_view> info(std::string_view section, std::string_view key) const;
    // Such a key as a whole number (decimal, 0x hex, leading-0 octal):
    // nothing when absent, empty or not a number.
    std::optional<uint64_t> info_number(std::string_view section, std::string_view key) const;
    // The lines of [Comments] (Line1, Line2, ... as present, in order).
    const std::vector<std::string> &comments() const { return comments_; }
    // NodeID of a DCF's [DeviceComissioning] section (1..127).
    std::optional<uint8_t> node_id() const { return node_id_; }
    // Whether [DummyUsage] lets data type 1..7 be mapped as a dummy.
    bool dummy_usage(uint16_t data_type) const { return data_type < 8 && dummies_[data_type]; }

    const std::vector<Diagnostic> &warnings() const { return warnings_; }

private:
    friend class SheetBuilder;
    struct InfoKey {
        std::string name;
        std::string value;
    };
    std::string file_;
    std::vector<Object> objects_;
    std::map<uint16_t, std::size_t> by_index_;
    std::map<std::string, std::vector<InfoKey>> info_; // lower-case section name
    std::optional<uint8_t> node_id_;
    std::vector<std::string> comments_;
    bool dummies_[8] = {};
    std::vector<Diagnostic> warnings_;
};

struct ReadResult {
    std::optional<DataSheet> sheet; // when the file has no error
    Diagnostic error;               // when there is no sheet: the first of `errors`
    std::vector<Diagnostic> errors; // every error, in line order
    // Every warning, in line order (those of the file as a whole last); a
    // sheet that was read holds the same.
    std::vector<Diagnostic> warnings;
};

// At most this many errors and as many warnings are kept, the last of each
// saying how many more there were.
inline constexpr std::size_t max_diagnostics = 1000;

// Reads a data sheet from its text; `file` names it in messages.
ReadResult read_text(std::string_view text, std::string file);
// Reads the data sheet at `path` (at most 64 MiB).
ReadResult read_file(const std::string &path);

} // namespace eds
