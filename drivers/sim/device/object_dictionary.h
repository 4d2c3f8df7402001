// A device's object dictionary: entries by index and sub-index, each with a
// CiA 301 data type, an access right, a PDO-mappable flag, its value and the
// value it returns to on reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace zsim::device {

// CiA 301 data type codes.
enum class DataType : uint16_t {
    boolean = 0x01,
    integer8 = 0x02,
    integer16 = 0x03,
    integer32 = 0x04,
    unsigned8 = 0x05,
    unsigned16 = 0x06,
    unsigned32 = 0x07,
    real32 = 0x08,
    visible_string = 0x09,
    octet_string = 0x0A,
    unicode_string = 0x0B,
    time_of_day = 0x0C,
    time_difference = 0x0D,
    domain = 0x0F,
    integer24 = 0x10,
    real64 = 0x11,
    integer40 = 0x12,
    integer48 = 0x13,
    integer56 = 0x14,
    integer64 = 0x15,
    unsigned24 = 0x16,
    unsigned40 = 0x18,
    unsigned48 = 0x19,
    unsigned56 = 0x1A,
    unsigned64 = 0x1B,
};

// Size in bytes of a fixed-size type; 0 for strings and domains.
std::size_t fixed_size(DataType type);
// Whether the type code is one the dictionary knows.
bool known_type(uint16_t code);

enum class Access : uint8_t { ro, wo, rw, constant };

inline bool readable(Access a) { return a != Access::wo; }
inline bool writable(Access a) { return a == Access::wo || a == Access::rw; }

struct Entry {
    DataType type = DataType::unsigned8;
    Access access = Access::rw;
    bool mappable = false;
    std::vector<uint8_t> value;
    std::vector<uint8_t> initial;
    std::size_t capacity = 0; // largest value a string or domain takes; the size of fixed types
    // Bounds that SDO writes of a numeric entry must keep (little-endian,
    // the entry's size); none when empty.
    std::vector<uint8_t> low_limit;
    std::vector<uint8_t> high_limit;

    bool variable_size() const { return fixed_size(type) == 0; }
};

// Whether an index lies in the communication profile area, which a reset of
// communication restores.
inline bool communication_area(uint16_t index) { return index >= 0x1000 && index <= 0x1FFF; }

class ObjectDictionary {
public:
    // Adds or replaces an entry; value and initial value both become `value`.
    // For a fixed-size type, `value` is cut or zero-padded to the type's size;
    // `capacity` matters only for strings and domains (at least value's size).
    void define(uint16_t index, uint8_t sub, DataType type, Access access, std::vector<uint8_t> value,
                bool mappable = false, std::size_t capacity = 0);
    // Shorthand for fixed-size numeric entries.
    void define_number(uint16_t index, uint8_t sub, DataType type, Access access, uint64_t value,
                       bool mappable = false);
    // Removes one entry; true if it was there.
    bool remove(uint16_t index, uint8_t sub);
    // Removes every sub-index of an object; true if any was there.
    bool remove_object(uint16_t index);

    bool has_object(uint16_t index) const;
    const Entry *find(uint16_t index, uint8_t sub) const;
    Entry *find(uint16_t index, uint8_t sub);

    // 0, or the abort code that an access to a missing entry gets
    // (object missing, or sub-index missing).
    uint32_t locate(uint16_t index, uint8_t sub) const;

    // Stores a value without looking at access rights; the size must suit the
    // entry (abort code otherwise: length mismatch for fixed types, length too
    // high beyond a string's or domain's capacity).
    uint32_t store(uint16_t index, uint8_t sub, std::span<const uint8_t> value);
    // Whether a value of `size` bytes suits the entry (0 or an abort code).
    uint32_t check_size(const Entry &entry, std::size_t size) const;
    // Sets the bounds of a numeric entry (either may be empty: no bound).
    void set_limits(uint16_t index, uint8_t sub, std::vector<uint8_t> low, std::vector<uint8_t> high);
    // Whether a value of the entry's size keeps its bounds (0, or the abort
    // code for a value too high or too low).
    static uint32_t check_limits(const Entry &entry, std::span<const uint8_t> value);

    // The numeric value of an entry, little-endian, or `fallback` when absent.
    uint64_t number(uint16_t index, uint8_t sub, uint64_t fallback = 0) const;
    // Stores a number into an existing fixed-size entry (cut to its size).
    void set_number(uint16_t index, uint8_t sub, uint64_t value);

    // Back to the initial values: all entries, or the communication area.
    void reset_all();
    void reset_communication();

    const std::map<uint32_t, Entry> &entries() const { return entries_; }

private:
    static uint32_t key(uint16_t index, uint8_t sub) { return (uint32_t{index} << 8) | sub; }
    std::map<uint32_t, Entry> entries_;
};

} // namespace zsim::device
